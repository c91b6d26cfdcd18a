import { describe, expect, it } from "vitest";
import { coreBuilt, coreLibrary } from "../../../lib/organizer/coreCli.test-support";
import { mix, release, track } from "../../../lib/organizer/fixtures.test-support";
import { measureLoudness } from "./loudness";
import { measureChannels } from "./measure";
import { mixFieldsFromMeasurement, PEAK_FLOOR_DB } from "./mixFields";
import { oversamplingFactor, truePeakPhases } from "./truePeak";
import { compactSummary, decodeWaveform, encodeWaveform, meter, reduceToBars } from "./waveformText";
import { readWavHeader } from "./wavHeader";

const sine = (seconds: number, fs: number, freq = 997, amplitude = 1) =>
  Float32Array.from({ length: Math.round(seconds * fs) }, (_, i) => amplitude * Math.sin((2 * Math.PI * freq * i) / fs));

describe("loudness of a full-scale 997 Hz sine at 48 kHz", () => {
  const tone = sine(10, 48000);

  it("measures -3.01 LUFS in one channel", () => {
    expect(measureChannels([tone], 48000).integratedLufs).toBeCloseTo(-3.01, 2);
  });

  it("measures 0.00 LUFS in stereo, with no range, full correlation and no imbalance", () => {
    const m = measureChannels([tone, tone], 48000);
    expect(m.integratedLufs).toBeCloseTo(0, 2);
    expect(m.dynamicRangeLu).toBeCloseTo(0, 2);
    expect(m.stereoCorrelation).toBeCloseTo(1, 6);
    expect(m.stereoBalanceDb).toBeCloseTo(0, 6);
    expect(m.maxMomentaryLufs).toBeCloseTo(0, 1);
    expect(m.maxShortTermLufs).toBeCloseTo(0, 1);
    expect(m.maxMomentaryTimeSec).toBeGreaterThanOrEqual(0);
  });
});

// Tones whose integrated loudness is known without a reference program: a 997 Hz sine in both
// channels reads its level in dBFS as LUFS. Quieter parts that the gates must leave out would pull
// the figure down if they were counted.
describe("gated loudness of generated tones", () => {
  const tones = (parts: [seconds: number, dbfs: number][]) => {
    const fs = 48000;
    const pieces = parts.map(([seconds, dbfs]) => sine(seconds, fs, 997, 10 ** (dbfs / 20)));
    const samples = new Float32Array(pieces.reduce((n, p) => n + p.length, 0));
    pieces.reduce((at, p) => (samples.set(p, at), at + p.length), 0);
    return measureLoudness([samples, samples], samples.length, fs).integratedLufs;
  };

  it.each([
    ["a steady −23 dBFS tone", [[20, -23]], -23],
    ["−36 dBFS ends left out by the relative gate", [[10, -36], [30, -23], [10, -36]], -23],
    ["a −75 dBFS tail left out by the absolute gate", [[6, -60], [30, -75]], -60],
  ] as [string, [number, number][], number][])(
    "%s",
    (_, parts, lufs) => {
      // Within 0.2 LU: the 400 ms blocks across a change of level count a little of both.
      expect(Math.abs(tones(parts)! - lufs)).toBeLessThan(0.2);
    },
    60_000,
  );
});

describe("true peak", () => {
  it.each([
    [44100, 4, 3, 16],
    [48000, 4, 4, 12],
    [96000, 2, 1, 16],
    [192000, 1, 0, 0],
  ])("at %d Hz oversamples %dx with %d phases of %d taps", (fs, factor, phases, taps) => {
    expect(oversamplingFactor(fs)).toBe(factor);
    const p = truePeakPhases(fs);
    expect(p.taps.length).toBe(phases);
    p.taps.forEach((t) => {
      expect(t.length).toBe(taps);
      // The windowed-sinc phases are normalised to unity gain; the BS.1770 ones are used as published.
      if (taps === 16) expect(t.reduce((s, v) => s + v, 0)).toBeCloseTo(1, 12);
    });
  });

  it("finds the peak between samples and equals the sample peak without oversampling", () => {
    // A quarter-rate sine sampled at 45 degrees never hits its crest: samples peak at 0.707.
    const fs = 44100;
    const between = Float32Array.from({ length: 4410 }, (_, i) => Math.sin((Math.PI / 2) * i + Math.PI / 4));
    const m = measureChannels([between], fs);
    expect(m.samplePeakDb).toBeCloseTo(-3.01, 1);
    expect(m.truePeakDb).toBeGreaterThan(-0.5);
    const flat = measureChannels([between], 192000);
    expect(flat.truePeakDb).toBe(flat.samplePeakDb);
  });
});

describe("channel layouts and short files", () => {
  it("leaves the low-frequency channel of six out of loudness but not out of the peaks", () => {
    const fs = 48000;
    const quiet = sine(1, fs, 997, 0.1);
    const loud = sine(1, fs, 997, 1);
    const withLoudLfe = measureChannels([quiet, quiet, quiet, loud, quiet, quiet], fs);
    const withQuietLfe = measureChannels([quiet, quiet, quiet, quiet, quiet, quiet], fs);
    expect(withLoudLfe.integratedLufs).toBeCloseTo(withQuietLfe.integratedLufs!, 6);
    expect(withLoudLfe.samplePeakDb).toBeCloseTo(0, 3);
    expect(withLoudLfe.clippedSampleCount).toBeGreaterThan(0);
  });

  it("gives a 0.35 s file a length, peaks and waveform but no loudness", () => {
    const m = measureChannels([sine(0.35, 44100, 440, 0.5)], 44100);
    expect(m.durationSec).toBeCloseTo(0.35, 5);
    expect(m.peaks).toHaveLength(480);
    expect(m.waveformPoints).toBe(15435);
    expect(decodeWaveform(m.waveformChannels[0], m.waveformPoints).rms).toHaveLength(15435);
    for (const key of ["integratedLufs", "dynamicRangeLu", "maxMomentaryLufs", "maxShortTermLufs"] as const) {
      expect(m[key]).toBeNull();
    }
  });

  it("stores digital silence with the peak floor and nothing else made up", () => {
    const m = measureChannels([new Float32Array(48000 * 4), new Float32Array(48000 * 4)], 48000);
    expect(m.truePeakDb).toBe(Number.NEGATIVE_INFINITY);
    const fields = mixFieldsFromMeasurement(m);
    expect(fields).toMatchObject({
      peakDb: PEAK_FLOOR_DB,
      samplePeakDb: null,
      integratedLufs: null,
      maxMomentaryLufs: null,
      dcOffsetDb: null,
      stereoCorrelation: null,
      stereoBalanceDb: null,
      leadingSilenceSec: 4,
      trailingSilenceSec: 4,
      peakKind: "true",
      analysisVersion: 5,
    });
    expect(JSON.parse(JSON.stringify(fields)).peakDb).toBe(-200);
  });

  it("measures silence at the ends, DC offset and balance", () => {
    const fs = 1000;
    const left = new Float32Array(1000).fill(0.5);
    left.fill(0, 0, 100);
    left.fill(0, 950);
    const right = left.map((v) => v / 2);
    const m = measureChannels([left, right], fs);
    expect(m.leadingSilenceSec).toBeCloseTo(0.1, 6);
    expect(m.trailingSilenceSec).toBeCloseTo(0.05, 6);
    expect(m.dcOffsetDb).toBeCloseTo(20 * Math.log10(0.425), 4);
    expect(m.stereoBalanceDb).toBeCloseTo(10 * Math.log10(4), 4);
  });
});

// Minimal RIFF images: a format chunk after an unrelated chunk of odd size.
function wav(format: number, bits: number, valid: number | null, rate = 44100): Uint8Array {
  const fmtSize = valid === null ? 16 : 40;
  const bytes = new Uint8Array(12 + 9 + 1 + 8 + fmtSize + 8);
  const view = new DataView(bytes.buffer);
  const put = (at: number, text: string) => [...text].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
  put(0, "RIFF");
  put(8, "WAVE");
  put(12, "LIST");
  view.setUint32(16, 1, true);
  put(22, "fmt ");
  view.setUint32(26, fmtSize, true);
  view.setUint16(30, format, true);
  view.setUint32(34, rate, true);
  view.setUint16(44, bits, true);
  if (valid !== null) view.setUint16(48, valid, true);
  return bytes;
}

describe("WAV header", () => {
  it.each([
    ["integer PCM", wav(1, 16, null), 16, 44100],
    ["float", wav(3, 32, null, 96000), 32, 96000],
    ["extensible with 24 valid bits in 32", wav(65534, 32, 24), 24, 44100],
    ["extensible without valid bits", wav(65534, 32, 0), 32, 44100],
    ["a compressed format", wav(2, 4, null), null, 44100],
  ])("%s", (_label, bytes, bitDepth, sampleRate) => {
    expect(readWavHeader(bytes)).toEqual({ bitDepth, sampleRate });
  });

  it("tells nothing for AIFF or a truncated file", () => {
    const aiff = new Uint8Array(64);
    aiff.set([..."FORM"].map((c) => c.charCodeAt(0)));
    expect(readWavHeader(aiff)).toEqual({ bitDepth: null, sampleRate: null });
    expect(readWavHeader(wav(1, 16, null).slice(0, 30))).toEqual({ bitDepth: null, sampleRate: null });
  });
});

describe("stored waveform", () => {
  it("round-trips both point widths and refuses a length that fits neither", () => {
    const env = { min: [-1, -0.5, 0], max: [1, 0.5, 0.002], rms: [0, 0.25, 1] };
    const back = decodeWaveform(encodeWaveform(env), 3);
    back.min.forEach((v, i) => expect(v).toBeCloseTo(env.min[i], 2));
    back.rms!.forEach((v, i) => expect(v).toBeCloseTo(env.rms[i], 2));
    expect(decodeWaveform(encodeWaveform({ min: env.min, max: env.max }), 3).rms).toBeUndefined();
    expect(decodeWaveform(encodeWaveform(env), 4)).toEqual({ min: [], max: [] });
    expect(decodeWaveform(encodeWaveform(env), 0)).toEqual({ min: [], max: [] });
    expect(decodeWaveform("%%%", 1)).toEqual({ min: [], max: [] });
  });

  it.each([
    [1, undefined, 1],
    [1.4, undefined, 1],
    [0.8, 10 ** (-21 / 20), 0.5],
    [0.8, 10 ** (-50 / 20), 0],
    [0.8, 0, 0],
  ])("meter of peak %d and RMS %d is %d", (peak, rms, level) => expect(meter(peak, rms)).toBeCloseTo(level, 6));

  it("reduces points to bars with peak and capped RMS", () => {
    const a = { min: [-0.2, -0.9, 0, 0], max: [0.1, 0.3, 0.5, 0.4], rms: [0.1, 0.3, 0.9, 0.2] };
    const b = { min: [0, 0, 0, -1.5], max: [0, 0, 0, 0], rms: [0.1, 0.1, 0.1, 0.1] };
    const bars = reduceToBars([a, b], 0, 4, 2);
    expect(bars[0].peak).toBeCloseTo(0.9);
    expect(bars[0].rms).toBeCloseTo(Math.sqrt((0.01 + 0.09 + 0.01 + 0.01) / 4));
    expect(bars[1]).toEqual({ peak: 1, rms: expect.closeTo(Math.sqrt((0.81 + 0.04 + 0.01 + 0.01) / 4), 6) });
    expect(reduceToBars([a, { min: [0], max: [0] }], 0, 4, 1)[0].rms).toBeUndefined();
  });

  it("summarises a mix for the page from its waveform, else from its peaks", () => {
    const points = 65536;
    const channel = encodeWaveform({ min: new Array(points).fill(-0.5), max: new Array(points).fill(0.5), rms: new Array(points).fill(0.25) });
    const full = compactSummary({ waveformChannels: [channel, channel], waveformPoints: points });
    expect(full.kind).toBe("peak-rms");
    const bytes = Uint8Array.from(atob(full.data), (c) => c.charCodeAt(0));
    expect(bytes.length).toBe(2048);
    // 0.5 is stored as byte 191, which reads back as 0.498.
    expect([bytes[0], bytes[1]]).toEqual([127, 64]);
    const fromPeaks = compactSummary({ peaks: [0.5, Number.NaN, 2, -1], waveformChannels: ["bad"], waveformPoints: 9 });
    expect(fromPeaks.kind).toBe("peak");
    expect([...atob(fromPeaks.data)].map((c) => c.charCodeAt(0))).toEqual([128, 0, 255, 0, 0, 0]);
    expect(compactSummary({})).toEqual({ kind: "peak", data: "" });
  });
});

describe.skipIf(!coreBuilt)("a silent mix in the core", () => {
  it("saves and lists back with the peak floor", () => {
    const core = coreLibrary();
    try {
      // Short, so the record fits one command-line argument.
      const measured = mixFieldsFromMeasurement(measureChannels([new Float32Array(8000)], 8000));
      const project = release("silent", [track("t", [mix("m", measured)])]);
      expect(core.invoke("save_organizer_project", { project }).ok).toBe(true);
      const [listed] = JSON.parse(core.invoke("list_organizer_projects", {}).out);
      expect(listed.tracks[0].bounces[0]).toMatchObject({ peakDb: -200, samplePeakDb: null, integratedLufs: null });
    } finally {
      core.remove();
    }
  });
});

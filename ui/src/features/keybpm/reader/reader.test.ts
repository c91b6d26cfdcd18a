import { describe, expect, it } from "vitest";
import { keyFromFileName, tempoFromFileName } from "./filename";
import { decideKey, loadKeyModel, logSpectrogram, type StoredKeyModel } from "./keyModel";
import { BANDS, runKeyModel, type KeyModel } from "./keyNetwork";
import { loadNetworkKernel } from "./simdNetwork";
import { KEY_MODELS } from "./keyModelWeights";
import { analysisStretch } from "./decode";
import { readSampleWithModel } from "./reader";
import { fft } from "./spectrum";
import fixture from "./spectrogram.fixture.json";

const RATE = 22050;

function synth(seconds: number, at: (t: number) => number): Float32Array {
  const out = new Float32Array(Math.round(seconds * RATE));
  for (let n = 0; n < out.length; n++) out[n] = at(n / RATE);
  return out;
}
const sine = (hz: number, amp = 0.5) => (t: number) => amp * Math.sin(2 * Math.PI * hz * t);
// Short decaying noise bursts at each beat: a click track.
function clicks(seconds: number, bpm: number): Float32Array {
  const out = new Float32Array(Math.round(seconds * RATE));
  let seed = 7;
  const noise = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff) * 2 - 1;
  const period = (60 / bpm) * RATE;
  for (let beat = 0; beat * period < out.length; beat++) {
    const start = Math.round(beat * period);
    for (let n = 0; n < 600 && start + n < out.length; n++) out[start + n] = 0.8 * noise() * Math.exp(-n / 120);
  }
  return out;
}

// A seeded noise source (mulberry32): the generator above repeats itself too soon for seconds of noise.
function noiseSource(start: number) {
  let state = start;
  return () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return (((t ^ (t >>> 14)) >>> 0) / 4294967296) * 2 - 1;
  };
}
// A kick: a click, then a sine falling from 165 to 45 Hz.
function kick(amp: number): (t: number) => number {
  const click = noiseSource(5);
  return (t) => (t < 0 ? 0 : amp * ((t < 0.005 ? click() * (1 - t / 0.005) : 0) + Math.sin(2 * Math.PI * (45 * t + 3.6 * (1 - Math.exp(-t / 0.03)))) * Math.exp(-t / 0.3)));
}
const saw = (hz: number) => (t: number) => 2 * ((hz * t) % 1) - 1;
const drone = (t: number) => 0.2 * (saw(110)(t) + saw(110.7)(t) + saw(164.9)(t)) * (0.8 + 0.2 * Math.sin(2 * Math.PI * 0.3 * t));
const everyBeat = (bpm: number, hit: (t: number) => number) => (t: number) => hit(t % (60 / bpm));

describe("names", () => {
  it.each([
    ["Drum Loop 128 BPM.wav", { kind: "tempo", bpm: 128, source: "filename" }],
    ["bass Am 140.aif", { kind: "tempo", bpm: 140, source: "filename" }],
    ["bpm95 groove.wav", { kind: "tempo", bpm: 95, source: "filename" }],
    ["pad 300.wav", null],
    ["snare_2024.wav", null],
    ["kick_C#.wav", null],
  ])("tempo of %s", (name, expected) => {
    expect(tempoFromFileName(name)).toEqual(expected);
  });

  it.each([
    ["kick_C#.wav", { kind: "root", tonic: 1, source: "filename" }],
    ["kick_C.wav", null],
    ["key_C", { kind: "root", tonic: 0, source: "filename" }],
    ["bass Am 140.aif", { kind: "key", tonic: 9, mode: "minor", source: "filename", second: null }],
    ["lead_a_min", { kind: "key", tonic: 9, mode: "minor", source: "filename", second: null }],
    ["pad Eb maj.wav", { kind: "key", tonic: 3, mode: "major", source: "filename", second: null }],
    ["lead_F♯m.wav", { kind: "key", tonic: 6, mode: "minor", source: "filename", second: null }],
    ["i am here.wav", null],
    ["vox_CB.wav", null],
    ["vox_CB_Dm.wav", { kind: "key", tonic: 2, mode: "minor", source: "filename", second: null }],
    ["bell C m.wav", null],
  ])("key of %s", (name, expected) => {
    expect(keyFromFileName(name)).toEqual(expected);
  });
});

describe("reading audio", () => {
  it.each([
    ["short.wav", synth(0.5, sine(220)), { tempo: { kind: "none", reason: "one-shot" } }],
    ["silence.wav", synth(3, () => 0), { tempo: { kind: "none", reason: "one-shot" }, key: { kind: "none", reason: "silent" } }],
    ["sine.wav", synth(3, sine(220)), { key: { kind: "note", tonic: 9, source: "audio" } }],
    ["clicks.wav", clicks(6, 120), { key: { kind: "none", reason: "drums" } }],
  ])("%s", (name, samples, expected) => {
    const reading = readSampleWithModel(samples, RATE, samples.length / RATE, name);
    expect(reading).toMatchObject(expected);
  });

  // One-shots and sounds without onsets have no tempo, whatever their name says; loops keep theirs.
  const hiss = noiseSource(9);
  const burst = noiseSource(13);
  const echoes = kick(0.8);
  const kicksAt97 = everyBeat(97, kick(0.8));
  const quietKicks = everyBeat(133, kick(0.02));
  it.each([
    // Five echoes 0.3 s apart: onsets enough, but 1.7 s holds no bar at the 99.4 BPM they suggest.
    ["kick with echoes.wav", synth(1.7, (t) => [0, 1, 2, 3, 4, 5].reduce((sum, k) => sum + 0.6 ** k * echoes(t - 0.3 * k), 0)), null],
    ["snare.wav", synth(1.2, (t) => (burst() + Math.sin(2 * Math.PI * 185 * t)) * Math.exp(-t / 0.08)), null],
    ["perc_061.wav", synth(0.1, (t) => burst() * Math.exp(-t / 0.02)), null],
    ["Hit 128 BPM.wav", synth(1, kick(0.8)), null],
    ["sine.wav", synth(8, sine(233)), null],
    ["pad drone.wav", synth(8, drone), null],
    ["noise.wav", synth(6, () => 0.3 * hiss()), null],
    ["Drum Loop 128 BPM.wav", synth(1.85, everyBeat(128, kick(0.8))), { bpm: 128, source: "filename" }],
    ["kick loop.wav", synth(4, everyBeat(120, kick(0.8))), { bpm: 120, source: "loop" }],
    ["kicks over a drone.mp3", synth(6, (t) => kicksAt97(t) + drone(t)), { bpm: 97, source: "audio" }],
    ["quiet kicks in hiss.mp3", synth(6, (t) => quietKicks(t) + 0.001 * hiss()), { bpm: 132.5, source: "audio" }],
  ])("tempo of %s", (name, samples, expected) => {
    const { tempo } = readSampleWithModel(samples, RATE, samples.length / RATE, name);
    expect(tempo).toEqual(expected ? { kind: "tempo", ...expected } : { kind: "none", reason: "one-shot" });
  });

  it("a 0.5 s chord gets a key without a second choice", () => {
    const chord = synth(0.5, (t) => sine(261.63, 0.3)(t) + sine(329.63, 0.3)(t) + sine(392, 0.3)(t) + sine(130.81, 0.3)(t));
    const reading = readSampleWithModel(chord, RATE, 0.5, "chord.wav");
    expect(reading.tempo).toEqual({ kind: "none", reason: "one-shot" });
    expect(reading.key).toMatchObject({ kind: "key", second: null });
  });

  it("an 8-beat loop of 4 s takes 120 from the loop length, and not when it is no loop file", () => {
    const loop = clicks(4, 120);
    expect(readSampleWithModel(loop, RATE, 4, "loop.wav").tempo).toEqual({ kind: "tempo", bpm: 120, source: "loop" });
    const notLoop = readSampleWithModel(clicks(4, 120), RATE, 4, "loop.mp3").tempo;
    expect(notLoop).toMatchObject({ kind: "tempo", source: "audio" });
    if (notLoop.kind === "tempo") expect(Math.abs(notLoop.bpm / 120 - 1)).toBeLessThan(0.025);
  });

  it("a 3-minute file analyses its middle 90 s and reports its full length", () => {
    expect(analysisStretch(180)).toEqual({ offsetSec: 45, lengthSec: 90 });
    expect(analysisStretch(30)).toEqual({ offsetSec: 0, lengthSec: 30 });
    const reading = readSampleWithModel(synth(2, sine(440)), RATE, 180, "song.mp3");
    expect(reading.durationSec).toBe(180);
  });
});

describe("spectrum and model input", () => {
  it("the FFT finds a bin-centred sine in its bin", () => {
    const re = Float64Array.from({ length: 64 }, (_, n) => Math.cos((2 * Math.PI * 5 * n) / 64));
    const im = new Float64Array(64);
    fft(re, im);
    expect(re[5]).toBeCloseTo(32, 9);
    expect(Math.hypot(re[6], im[6])).toBeLessThan(1e-9);
  });

  it("matches the training program's spectrogram of the shared signal", () => {
    const signal = synth(2.5, (t) => 0.3 * Math.sin(2 * Math.PI * 220 * t) + 0.2 * Math.sin(2 * Math.PI * 331.5 * t) + 0.1 * Math.sin(2 * Math.PI * 1234 * t));
    const ours = logSpectrogram(signal, RATE);
    expect(ours.length).toBe(fixture.frames.length);
    let worst = 0;
    ours.forEach((row, t) => row.forEach((v, b) => (worst = Math.max(worst, Math.abs(v - fixture.frames[t][b])))));
    expect(worst).toBeLessThan(1e-4);
  });

  it("refuses audio at another rate", () => {
    expect(() => logSpectrogram(new Float32Array(44100), 44100)).toThrow("logSpectrogram expects 22050 Hz audio, got 44100");
  });
});

describe("key models", () => {
  const tensor = (shape: number[], count: number) => ({ shape, data: btoa(String.fromCharCode(...new Uint8Array(new Float32Array(count).buffer))) });
  const model = (format: number, count: number): StoredKeyModel => ({
    format, config: { channels: 16, layers: 5, hidden: 48 }, mean: 0, std: 1, tensors: { "out.bias": tensor([24], count) },
  });

  it.each([
    [model(3, 24), "key model format 3, this app reads 2"],
    [model(2, 23), "key model tensor holds 23 values, its shape says 24"],
  ])("loading fails with the exact text", (stored, text) => {
    expect(() => loadKeyModel(stored)).toThrow(text);
  });

  it.skipIf(KEY_MODELS.length === 0)("the shipped weights load with about 119,500 values each", () => {
    expect(KEY_MODELS).toHaveLength(2);
    for (const stored of KEY_MODELS) {
      const loaded = loadKeyModel(stored);
      const count = Object.values(loaded.tensors).reduce((s, t) => s + t.values.length, 0);
      expect(count).toBe(119464);
    }
  });

  // The network written out term by term, reading zeros outside the plane, for a small random model.
  it("runs the networks as their plain definition does, borders included, in plain loops and in the SIMD kernel", () => {
    let seed = 11;
    const random = (n: number) => Float32Array.from({ length: n }, () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff) - 0.5);
    const shapes: Record<string, number[]> = {
      "conv0.weight": [2, 1, 5, 5], "conv0.bias": [2], "conv1.weight": [3, 2, 5, 5], "conv1.bias": [3],
      "dense.weight": [4, 3 * BANDS], "dense.bias": [4], "out.weight": [24, 4], "out.bias": [24],
    };
    const tensors = Object.fromEntries(Object.entries(shapes).map(([name, shape]) => [name, { shape, values: random(shape.reduce((a, b) => a * b, 1)) }]));
    const model: KeyModel = { channels: 3, hidden: 4, mean: 0.1, std: 0.9, tensors };
    const frames = 4;
    const spectrogram = Array.from({ length: frames }, () => random(BANDS).map((v) => v + 1));

    let planes = [spectrogram.map((row) => Array.from(row, (v) => (v - model.mean) / model.std))];
    for (const layer of [0, 1]) {
      const [outs, ins] = shapes[`conv${layer}.weight`];
      const w = tensors[`conv${layer}.weight`].values;
      const at = (c: number, t: number, b: number) => (t < 0 || t >= frames || b < 0 || b >= BANDS ? 0 : planes[c][t][b]);
      planes = Array.from({ length: outs }, (_, o) => Array.from({ length: frames }, (_, t) => Array.from({ length: BANDS }, (_, b) => {
        let sum = tensors[`conv${layer}.bias`].values[o];
        for (let i = 0; i < ins; i++) for (let y = 0; y < 5; y++) for (let x = 0; x < 5; x++) sum += w[((o * ins + i) * 5 + y) * 5 + x] * at(i, t + y - 2, b + x - 2);
        return Math.max(0, sum);
      })));
    }
    const hidden = [0, 1, 2, 3].map((h) => {
      let total = 0;
      for (let t = 0; t < frames; t++) {
        let sum = tensors["dense.bias"].values[h];
        for (let c = 0; c < 3; c++) for (let b = 0; b < BANDS; b++) sum += tensors["dense.weight"].values[h * 3 * BANDS + c * BANDS + b] * planes[c][t][b];
        total += Math.max(0, sum);
      }
      return total / frames;
    });
    const scores = Array.from({ length: 24 }, (_, c) => hidden.reduce((sum, v, h) => sum + tensors["out.weight"].values[c * 4 + h] * v, tensors["out.bias"].values[c]));
    const exps = scores.map((v) => Math.exp(v - Math.max(...scores)));
    const expected = exps.map((e) => e / exps.reduce((a, b) => a + b, 0));

    const kernel = loadNetworkKernel();
    expect(kernel).not.toBeNull(); // Node has WebAssembly SIMD: the kernel path must be the one checked
    for (const path of [null, kernel]) {
      const got = runKeyModel(model, spectrogram, path);
      got.forEach((p, c) => expect(p).toBeCloseTo(expected[c], 5));
    }
  });

  const probs = (entries: [number, number][]) => {
    const p = new Array<number>(24).fill(0);
    const rest = (1 - entries.reduce((s, [, v]) => s + v, 0)) / (24 - entries.length);
    p.fill(rest);
    for (const [c, v] of entries) p[c] = v;
    return p;
  };
  it.each([
    ["fifth up as second", probs([[0, 0.5], [7, 0.2]]), { kind: "key", tonic: 0, mode: "major", second: { tonic: 7, mode: "major" } }],
    ["relative minor as second", probs([[0, 0.5], [21, 0.2]]), { kind: "key", tonic: 0, mode: "major", second: { tonic: 9, mode: "minor" } }],
    ["relative major of a minor", probs([[21, 0.5], [0, 0.2]]), { kind: "key", tonic: 9, mode: "minor", second: { tonic: 0, mode: "major" } }],
    ["a non-neighbour is no second", probs([[0, 0.5], [2, 0.3]]), { kind: "key", tonic: 0, second: null }],
    ["a weak neighbour is no second", probs([[0, 0.5], [7, 0.1]]), { kind: "key", tonic: 0, second: null }],
    ["a neighbour lifts the confidence", probs([[0, 0.3], [7, 0.15]]), { kind: "key", tonic: 0, second: { tonic: 7, mode: "major" } }],
    ["low confidence", probs([[0, 0.3], [2, 0.2]]), { kind: "none", reason: "atonal" }],
  ])("decision: %s", (_, p, expected) => {
    expect(decideKey(p)).toMatchObject(expected);
  });
});

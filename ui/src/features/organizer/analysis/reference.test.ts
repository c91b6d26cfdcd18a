/// <reference types="node" />
// Measured against ffmpeg's ebur128 on real files: the same samples (decoded by ffmpeg to 32-bit
// float, at 48 kHz and at the file's own rate), integrated loudness and the loudest momentary and
// short-term windows within 0.1 LU. Skipped without ffmpeg or the real test data.
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, describe, expect, it } from "vitest";
import { ffmpegLoudness, hasFfmpeg, real } from "../../../../../tests/e2e/loudness_reference.mjs";
import { measureChannels } from "./measure";

const FILES = [
  "debian__ardour-data/usr/share/ardour7/media/click-120bpm.flac",
  "taglib__taglib/tests/data/sinewave.flac",
  "debian__sonic-pi-samples/usr/share/sonic-pi/samples/bd_boom.flac",
  "debian__sonic-pi-samples/usr/share/sonic-pi/samples/drum_snare_hard.flac",
  "debian__sound-theme-freedesktop/usr/share/sounds/freedesktop/stereo/complete.oga",
  "debian__alsa-utils/usr/share/sounds/alsa/Front_Center.wav",
  "debian__alsa-utils/usr/share/sounds/alsa/Noise.wav",
];
const SILENT = ["taglib__taglib/tests/data/silence-44-s.flac", "taglib__taglib/tests/data/no-tags.m4a"];

// ffmpeg runs asynchronously: a worker blocked for long misses the runner's own messages.
const run = promisify(execFile);

async function probe(path: string): Promise<{ rate: number; channels: number }> {
  const { stdout } = await run("ffprobe", ["-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate,channels", "-of", "csv=p=0", path], { encoding: "utf8" });
  const [rate, channels] = stdout
    .trim()
    .split(",")
    .map(Number);
  return { rate, channels };
}

async function decode(path: string, rate: number, channels: number): Promise<Float32Array[]> {
  const { stdout: raw } = await run("ffmpeg", ["-v", "error", "-i", path, "-ar", String(rate), "-f", "f32le", "-acodec", "pcm_f32le", "-"], {
    encoding: "buffer",
    maxBuffer: 1 << 30,
  });
  const interleaved = new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4);
  const frames = interleaved.length / channels;
  const out = Array.from({ length: channels }, () => new Float32Array(frames));
  for (let i = 0; i < frames; i++) for (let c = 0; c < channels; c++) out[c][i] = interleaved[i * channels + c];
  return out;
}

const truePeakGaps: string[] = [];
afterAll(() => {
  if (truePeakGaps.length > 0) console.log(`True peak, ours against ffmpeg (dBTP):\n${truePeakGaps.join("\n")}`);
});

const ready = hasFfmpeg && existsSync(real);
// As everywhere else, TAVRIN_REQUIRE_REAL_TESTDATA=1 (CI) turns a missing folder into a failure.
const required = process.env.TAVRIN_REQUIRE_REAL_TESTDATA === "1";

it.runIf(required && !ready)("the real test data and ffmpeg are there", () => {
  expect({ ffmpeg: hasFfmpeg, real_folder: existsSync(real) ? real : `missing: ${real}` }).toEqual({ ffmpeg: true, real_folder: real });
});

describe.skipIf(!ready)("loudness against ffmpeg's ebur128", () => {
  const cases = FILES.flatMap((file) => [
    [file, 48000],
    [file, 0],
  ]) as [string, number][];


  it.each(cases)("%s at %d Hz (0: its own rate)", async (file, wanted) => {
    const path = join(real, file);
    const { rate: own, channels } = await probe(path);
    if (wanted === 0 && own === 48000) return; // the 48 kHz case already measured it
    const rate = wanted || own;
    const ours = measureChannels(await decode(path, rate, channels), rate);
    const theirs = await ffmpegLoudness(path, rate);
    expect(ours.integratedLufs).not.toBeNull();
    expect(Math.abs(ours.integratedLufs! - theirs.integrated)).toBeLessThan(0.1);
    expect(Math.abs(ours.maxMomentaryLufs! - theirs.maxMomentary)).toBeLessThan(0.1);
    if (theirs.maxShortTerm !== null) expect(Math.abs(ours.maxShortTermLufs! - theirs.maxShortTerm)).toBeLessThan(0.1);
    truePeakGaps.push(`  ${file.split("/").pop()} @ ${rate}: ${ours.truePeakDb.toFixed(3)} vs ${theirs.truePeakDb.toFixed(3)}`);
  });

  it.each(SILENT)("%s has no integrated loudness", async (file) => {
    const path = join(real, file);
    const { rate, channels } = await probe(path);
    expect((await ffmpegLoudness(path, rate)).integrated).toBeLessThanOrEqual(-70);
    expect(measureChannels(await decode(path, rate, channels), rate).integratedLufs).toBeNull();
  });
});

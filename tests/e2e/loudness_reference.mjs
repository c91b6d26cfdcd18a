// ffmpeg's ebur128 as the independent reference for mix loudness (the unit suite, the browser, the
// real window and the benchmark), and the real files measured against it. Imports nothing of ours,
// so the interface's unit tests can use it too (types in loudness_reference.d.mts).
import { execFile, spawnSync } from "node:child_process";
import { promisify } from "node:util";

export { real } from "./real_testdata.mjs";
export const MIX_FILES = [
  "debian__ardour-data/usr/share/ardour7/media/click-120bpm.flac",
  "taglib__taglib/tests/data/sinewave.flac",
  "debian__sonic-pi-samples/usr/share/sonic-pi/samples/bd_boom.flac",
  "debian__sonic-pi-samples/usr/share/sonic-pi/samples/drum_snare_hard.flac",
  // complete.oga is measured in the unit suite only: ".oga" is not an audio export the core reads.
  "debian__alsa-utils/usr/share/sounds/alsa/Front_Center.wav",
  "debian__alsa-utils/usr/share/sounds/alsa/Noise.wav",
];
export const hasFfmpeg = spawnSync("ffmpeg", ["-version"]).status === 0;

// Integrated loudness, the loudest momentary and (from 3 s) short-term loudness, and the true peak
// (dBTP), at full precision from ffmpeg's per-frame log; at `rate` when given, else the file's own.
// Asynchronous: a test worker blocked for long misses its runner's messages.
export async function ffmpegLoudness(path, rate) {
  const resample = rate ? `aresample=${rate},` : "";
  const { stderr } = await promisify(execFile)(
    "ffmpeg",
    ["-nostats", "-hide_banner", "-i", path, "-af", `${resample}aformat=sample_fmts=flt,ebur128=metadata=1:peak=true,ametadata=mode=print`, "-f", "null", "-"],
    { encoding: "utf8", maxBuffer: 1 << 28 },
  );
  let time = 0;
  const out = { integrated: -70, maxMomentary: -Infinity, maxShortTerm: null, truePeakDb: -Infinity };
  for (const line of stderr.split("\n")) {
    const frame = line.match(/pts_time:([\d.]+)/);
    if (frame) time = Number(frame[1]);
    const value = line.match(/lavfi\.r128\.(M|S|I|true_peak)=(-?[\d.]+)/);
    if (!value) continue;
    const v = Number(value[2]);
    if (value[1] === "M") out.maxMomentary = Math.max(out.maxMomentary, v);
    if (value[1] === "S" && time >= 3) out.maxShortTerm = Math.max(out.maxShortTerm ?? -Infinity, v);
    if (value[1] === "I") out.integrated = v;
    if (value[1] === "true_peak") out.truePeakDb = Math.max(out.truePeakDb, 20 * Math.log10(v));
  }
  return out;
}

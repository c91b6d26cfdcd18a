// Tempo from audio: an onset envelope, its autocorrelation, and the loop-length check.
import { magnitudeFrames } from "./spectrum";
import type { TempoReading } from "./reading";

const HOP = 256;
const LOOP_EXTENSION = /\.(wav|wave|aif|aiff|flac)$/i;

// An onset's flux must stand out: ONSET_SPREAD robust deviations (1.4826 times the median absolute
// deviation) above the sound's median flux, ONSET_CONTRAST times the mean flux of frames −8…+8, and
// above FLUX_FLOOR (the rounding ripple of a pure tone). Steady sounds (a sine, a drone, noise) have a
// flux of small, even ripples, which the envelope's scaling to its RMS would otherwise turn into
// regular onsets and a tempo.
const ONSET_SPREAD = 4;
const ONSET_CONTRAST = 1.5;
const FLUX_FLOOR = 5;

function median(values: Float64Array): number {
  const sorted = Float64Array.from(values).sort();
  const mid = sorted.length >> 1;
  return sorted.length === 0 ? 0 : sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export type Onsets = { envelope: Float64Array; standsOut: Uint8Array };

export function onsetEnvelope(samples: Float32Array): Onsets {
  const frames = magnitudeFrames(samples, 1024, HOP, 512);
  for (const frame of frames) for (let k = 0; k < frame.length; k++) frame[k] = Math.log1p(100 * frame[k]);
  const count = frames.length;
  const flux = new Float64Array(count);
  for (let u = 1; u < count; u++) {
    let sum = 0;
    const now = frames[u];
    const before = frames[u - 1];
    for (let k = 1; k < 512; k++) {
      const rise = now[k] - before[k];
      if (rise > 0) sum += rise;
    }
    flux[u] = sum;
  }
  const usual = median(flux.subarray(1));
  const spread = 1.4826 * median(flux.subarray(1).map((f) => Math.abs(f - usual)));
  const standsOut = new Uint8Array(count);
  const above = new Float64Array(count);
  for (let u = 0; u < count; u++) {
    const from = Math.max(0, u - 8);
    const to = Math.min(count - 1, u + 8);
    let sum = 0;
    for (let v = from; v <= to; v++) sum += flux[v];
    const around = sum / (to - from + 1);
    above[u] = Math.max(0, flux[u] - around);
    const f = flux[u];
    standsOut[u] = f >= FLUX_FLOOR && f - usual >= ONSET_SPREAD * spread && f >= ONSET_CONTRAST * around ? 1 : 0;
  }
  const kernel = [-2, -1, 0, 1, 2].map((r) => 0.5 + 0.5 * Math.cos((Math.PI * r) / 3));
  const kernelSum = kernel.reduce((a, b) => a + b, 0);
  const envelope = new Float64Array(count);
  let squares = 0;
  for (let u = 0; u < count; u++) {
    let sum = 0;
    for (let r = -2; r <= 2; r++) {
      const v = u + r;
      if (v >= 0 && v < count) sum += kernel[r + 2] * above[v];
    }
    envelope[u] = sum / kernelSum;
    squares += envelope[u] * envelope[u];
  }
  const rms = Math.sqrt(squares / count);
  if (rms > 0) for (let u = 0; u < count; u++) envelope[u] /= rms;
  return { envelope, standsOut };
}

/** Peaks of the envelope above 1, at least 5 frames apart, whose flux stands out within 2 frames
 * (the smoothing can move a peak by as much). */
export function countOnsets({ envelope, standsOut }: Onsets): number {
  const outstanding = (u: number) => {
    for (let v = Math.max(0, u - 2); v <= Math.min(envelope.length - 1, u + 2); v++) if (standsOut[v]) return true;
    return false;
  };
  let onsets = 0;
  let last = -Infinity;
  for (let u = 1; u < envelope.length - 1; u++) {
    const v = envelope[u];
    if (v > 1 && v >= envelope[u - 1] && v > envelope[u + 1] && u - last >= 5 && outstanding(u)) {
      onsets++;
      last = u;
    }
  }
  return onsets;
}

type Estimate = { bpm: number; confidence: number; onsets: number };

export function estimateTempo(samples: Float32Array, rate: number): Estimate | null {
  const onsets = onsetEnvelope(samples);
  const { envelope } = onsets;
  const frames = envelope.length;
  const fps = rate / HOP;
  const maxLag = Math.min(Math.ceil(((fps * 60) / 50) * 4), frames - 1);
  const auto = new Float64Array(maxLag + 2);
  for (let lag = 0; lag <= maxLag + 1; lag++) {
    let sum = 0;
    for (let u = 0; u + lag < frames; u++) sum += envelope[u] * envelope[u + lag];
    auto[lag] = sum / Math.max(1, frames - lag);
  }
  if (!(auto[0] > 0)) return null;
  const at = (lag: number) => {
    if (lag < 0 || lag > auto.length - 1) return 0;
    const below = Math.floor(lag);
    if (below === auto.length - 1) return auto[below];
    const part = lag - below;
    return auto[below] * (1 - part) + auto[below + 1] * part;
  };
  let best = -Infinity;
  let bestTempo = 0;
  for (let step = 500; step <= 2200; step++) {
    const tempo = step / 10;
    const period = (fps * 60) / tempo;
    let score = 0.5 * at(period / 2);
    for (let k = 1; k <= 4; k++) score += at(k * period) / k;
    score *= Math.exp(-0.5 * Math.log2(tempo / 120) ** 2);
    if (score > best) {
      best = score;
      bestTempo = tempo;
    }
  }
  const confidence = at((fps * 60) / bestTempo) / auto[0];
  return { bpm: bestTempo, confidence, onsets: countOnsets(onsets) };
}

const rounded = (bpm: number) => {
  const whole = Math.round(bpm);
  return Math.abs(bpm - whole) <= 0.35 ? whole : Math.round(bpm * 10) / 10;
};

/** Whether a sound of this length holds a bar of four beats at this tempo (within the 2.5 % the
 * loop-length rule allows): a tempo is only told for audio that can carry one. */
export function holdsBar(bpm: number, durationSec: number): boolean {
  return durationSec * 1.025 >= (4 * 60) / bpm;
}

export function tempoFromAudio(samples: Float32Array, rate: number, durationSec: number, fileName: string): TempoReading {
  const oneShot: TempoReading = { kind: "none", reason: "one-shot" };
  if (durationSec < 1 || samples.length < 2048) return oneShot;
  const estimate = estimateTempo(samples, rate);
  if (!estimate || estimate.onsets < 4) return oneShot;
  if (estimate.confidence < 0.15) return { kind: "none", reason: "irregular" };
  if (LOOP_EXTENSION.test(fileName) && durationSec >= 1 && durationSec <= 60) {
    let chosen = 0;
    let distance = Infinity;
    for (const beats of [4, 8, 16, 32, 64]) {
      const tempo = (beats * 60) / durationSec;
      if (tempo < 60 || tempo > 200) continue;
      const d = Math.abs(Math.log2(tempo / estimate.bpm));
      if (d < distance) {
        distance = d;
        chosen = tempo;
      }
    }
    if (distance < Math.log2(1.025)) return { kind: "tempo", bpm: rounded(chosen), source: "loop" };
  }
  if (!holdsBar(estimate.bpm, durationSec)) return oneShot;
  return { kind: "tempo", bpm: rounded(estimate.bpm), source: "audio" };
}

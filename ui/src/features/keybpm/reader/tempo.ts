// Tempo from audio: an onset envelope, its autocorrelation, and the loop-length check.
import { magnitudeFrames } from "./spectrum";
import type { TempoReading } from "./reading";

const HOP = 256;
const LOOP_EXTENSION = /\.(wav|wave|aif|aiff|flac)$/i;

export function onsetEnvelope(samples: Float32Array): Float64Array {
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
  const above = new Float64Array(count);
  for (let u = 0; u < count; u++) {
    const from = Math.max(0, u - 8);
    const to = Math.min(count - 1, u + 8);
    let sum = 0;
    for (let v = from; v <= to; v++) sum += flux[v];
    above[u] = Math.max(0, flux[u] - sum / (to - from + 1));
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
  return envelope;
}

export function countOnsets(envelope: Float64Array): number {
  let onsets = 0;
  let last = -Infinity;
  for (let u = 1; u < envelope.length - 1; u++) {
    const v = envelope[u];
    if (v > 1 && v >= envelope[u - 1] && v > envelope[u + 1] && u - last >= 5) {
      onsets++;
      last = u;
    }
  }
  return onsets;
}

type Estimate = { bpm: number; confidence: number; onsets: number };

export function estimateTempo(samples: Float32Array, rate: number): Estimate | null {
  const envelope = onsetEnvelope(samples);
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
  return { bpm: bestTempo, confidence, onsets: countOnsets(envelope) };
}

const rounded = (bpm: number) => {
  const whole = Math.round(bpm);
  return Math.abs(bpm - whole) <= 0.35 ? whole : Math.round(bpm * 10) / 10;
};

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
  return { kind: "tempo", bpm: rounded(estimate.bpm), source: "audio" };
}

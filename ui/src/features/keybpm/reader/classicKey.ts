// The classic key reader: harmonic part, spectral peaks, tuning, a pitch-class profile and the
// major/minor templates. It also decides whether the sound has a key at all.
import { magnitudeFrames } from "./spectrum";
import type { KeyChoice, KeyReading, Mode } from "./reading";

const SIZE = 8192;
const HOP = 2048;
const EPS = 1e-12;

export const MAJOR_TEMPLATE = [0.748, 0.06, 0.488, 0.082, 0.67, 0.46, 0.096, 0.715, 0.104, 0.366, 0.057, 0.4];
export const MINOR_TEMPLATE = [0.712, 0.084, 0.474, 0.618, 0.049, 0.46, 0.105, 0.747, 0.404, 0.067, 0.133, 0.33];

type Peak = { freq: number; weight: number };

// Sorted windows for the sliding medians: each step removes one value and inserts one, a few moves
// instead of sorting the whole window again. The medians are exactly those of the windows.
function insertSorted(sorted: Float64Array, start: number, count: number, value: number): void {
  let j = start + count - 1;
  while (j >= start && sorted[j] > value) {
    sorted[j + 1] = sorted[j];
    j--;
  }
  sorted[j + 1] = value;
}

function removeSorted(sorted: Float64Array, start: number, count: number, value: number): void {
  const last = start + count - 1;
  let j = start;
  while (j < last && sorted[j] !== value) j++; // bounded: a NaN is never found and the last one goes
  for (; j < last; j++) sorted[j] = sorted[j + 1];
}

function middle(sorted: Float64Array, start: number, count: number): number {
  const mid = start + (count >> 1);
  return count % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** Harmonic magnitudes (median filtering across time vs. frequency) and the harmonic share. Every bin
 * keeps its sorted window of frames −4…+4 while the frames advance; each frame's window of bins −8…+8
 * slides along the frame. */
function harmonicPart(frames: Float32Array[], bins: number): { harmonic: Float32Array[]; share: number } {
  const count = frames.length;
  const harmonic: Float32Array[] = [];
  let harmonicEnergy = 0;
  let energy = 0;
  const acrossTime = new Float64Array(bins * 9);
  let inTime = 0;
  for (let g = 0; g <= Math.min(4, count - 1); g++, inTime++) {
    for (let k = 0; k < bins; k++) insertSorted(acrossTime, k * 9, inTime, frames[g][k]);
  }
  const along = new Float64Array(17);
  for (let f = 0; f < count; f++) {
    if (f >= 5) {
      const leaving = frames[f - 5];
      for (let k = 0; k < bins; k++) removeSorted(acrossTime, k * 9, inTime, leaving[k]);
      inTime--;
    }
    if (f >= 1 && f + 4 < count) {
      const entering = frames[f + 4];
      for (let k = 0; k < bins; k++) insertSorted(acrossTime, k * 9, inTime, entering[k]);
      inTime++;
    }
    const out = new Float32Array(bins);
    const frame = frames[f];
    let inBand = 0;
    for (let j = 0; j <= Math.min(8, bins - 1); j++, inBand++) insertSorted(along, 0, inBand, frame[j]);
    for (let k = 0; k < bins; k++) {
      if (k >= 9) removeSorted(along, 0, inBand--, frame[k - 9]);
      if (k >= 1 && k + 8 < bins) insertSorted(along, 0, inBand++, frame[k + 8]);
      const h = middle(acrossTime, k * 9, inTime);
      const v = middle(along, 0, inBand);
      const m = frame[k];
      const kept = (m * h * h) / (h * h + v * v + EPS);
      out[k] = kept;
      harmonicEnergy += kept * kept;
      energy += m * m;
    }
    harmonic.push(out);
  }
  return { harmonic, share: energy > 0 ? harmonicEnergy / energy : 0 };
}

function framePeaks(frame: Float32Array, lowBin: number, rate: number): Peak[] {
  let max = 0;
  for (let k = 0; k < frame.length; k++) if (frame[k] > max) max = frame[k];
  const peaks: Peak[] = [];
  if (!(max > 0)) return peaks;
  for (let k = Math.max(1, lowBin); k < frame.length - 1; k++) {
    const b = frame[k];
    if (b < 0.05 * max || !(b > frame[k - 1]) || b < frame[k + 1]) continue;
    const la = Math.log(frame[k - 1] + EPS);
    const lb = Math.log(b + EPS);
    const lc = Math.log(frame[k + 1] + EPS);
    const denominator = la - 2 * lb + lc;
    const offset = denominator === 0 ? 0 : (0.5 * (la - lc)) / denominator;
    peaks.push({ freq: ((k + offset) * rate) / SIZE, weight: b });
  }
  return peaks;
}

function tuningCents(peaks: Peak[]): number {
  let x = 0;
  let y = 0;
  for (const { freq, weight } of peaks) {
    const midi = 69 + 12 * Math.log2(freq / 440);
    const cents = (midi - Math.round(midi)) * 100;
    const angle = (cents / 100) * 2 * Math.PI;
    x += weight * Math.cos(angle);
    y += weight * Math.sin(angle);
  }
  if (x === 0 && y === 0) return 0;
  return (Math.atan2(y, x) / (2 * Math.PI)) * 100;
}

function chroma(peaks: Peak[], reference: number): number[] {
  const profile = new Array<number>(12).fill(0);
  for (const { freq, weight } of peaks) {
    const midi = 69 + 12 * Math.log2(freq / reference);
    const nearest = Math.round(midi);
    if (Math.abs(midi - nearest) > 0.35) continue;
    profile[((nearest % 12) + 12) % 12] += Math.sqrt(weight);
  }
  return profile;
}

const CENTS_40 = 2 ** (40 / 1200);

function explains(candidate: number, freq: number): boolean {
  const multiple = Math.round(freq / candidate);
  if (multiple < 1 || multiple > 16) return false;
  const ratio = freq / (candidate * multiple);
  return ratio <= CENTS_40 && ratio >= 1 / CENTS_40;
}

/** The frame's fundamental when one candidate explains its peaks, with the frame's total weight. */
function fundamental(peaks: Peak[]): Peak | null {
  const total = peaks.reduce((sum, p) => sum + p.weight, 0);
  const strongest = Math.max(...peaks.map((p) => p.weight));
  const leading = [...peaks].sort((a, b) => b.weight - a.weight).filter((p) => p.weight >= 0.1 * strongest).slice(0, 4);
  const candidates: { freq: number; explained: number }[] = [];
  for (const peak of leading) {
    for (const divisor of [1, 2, 3]) {
      const freq = peak.freq / divisor;
      if (freq < 50) continue;
      let explained = 0;
      let missesStrong = false;
      for (const p of peaks) {
        if (explains(freq, p.freq)) explained += p.weight;
        else if (p.weight >= 0.25 * strongest) missesStrong = true;
      }
      if (missesStrong) continue;
      const has = (n: number) => peaks.some((p) => Math.abs(Math.log2(p.freq / (freq * n))) * 1200 <= 40);
      if (!(has(1) || (has(2) && has(3)))) continue;
      candidates.push({ freq, explained });
    }
  }
  if (candidates.length === 0) return null;
  const best = Math.max(...candidates.map((c) => c.explained));
  if (best < 0.8 * total) return null;
  const chosen = Math.max(...candidates.filter((c) => c.explained >= 0.97 * best).map((c) => c.freq));
  return { freq: chosen, weight: total };
}

function pearson(a: number[], b: number[]): number {
  const n = a.length;
  const ma = a.reduce((s, v) => s + v, 0) / n;
  const mb = b.reduce((s, v) => s + v, 0) / n;
  let sab = 0;
  let saa = 0;
  let sbb = 0;
  for (let i = 0; i < n; i++) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) ** 2;
    sbb += (b[i] - mb) ** 2;
  }
  if (saa === 0 || sbb === 0) return 0;
  return sab / Math.sqrt(saa * sbb);
}

type Ranked = KeyChoice & { score: number };

/** All 24 keys ranked by correlation with the templates plus the bass term. */
export function rankKeys(profile: number[], bass: number[], bassSum: number): Ranked[] {
  const candidates: Ranked[] = [];
  for (let tonic = 0; tonic < 12; tonic++) {
    const rotated = profile.map((_, i) => profile[(i + tonic) % 12]);
    for (const [mode, template] of [["major", MAJOR_TEMPLATE], ["minor", MINOR_TEMPLATE]] as [Mode, number[]][]) {
      candidates.push({ tonic, mode, score: pearson(rotated, template) });
    }
  }
  candidates.sort((a, b) => b.score - a.score);
  if (bassSum > 0) for (const c of candidates) c.score += (0.4 * bass[c.tonic]) / bassSum;
  candidates.sort((a, b) => b.score - a.score);
  return candidates;
}

export function readClassicKey(samples: Float32Array, rate: number): KeyReading {
  let peak = 0;
  for (let i = 0; i < samples.length; i++) peak = Math.max(peak, Math.abs(samples[i]));
  if (peak < 0.0001) return { kind: "none", reason: "silent" };

  const bins = Math.min(SIZE / 2, Math.ceil((5000 * SIZE) / rate));
  const lowBin = Math.ceil((50 * SIZE) / rate);
  const frames = magnitudeFrames(samples, SIZE, HOP, bins);
  for (const frame of frames) frame.fill(0, 0, Math.min(lowBin, bins));
  const { harmonic, share } = harmonicPart(frames, bins);
  if (share < 0.12) return { kind: "none", reason: "drums" };

  const perFrame = harmonic.map((frame) => framePeaks(frame, lowBin, rate)).filter((p) => p.length > 0);
  if (perFrame.length === 0) return { kind: "none", reason: "atonal" };
  const all = perFrame.flat();
  const reference = 440 * 2 ** (tuningCents(all) / 1200);

  const whole = chroma(all, reference);
  const max = Math.max(...whole);
  const mean = whole.reduce((s, v) => s + v, 0) / 12;
  if (!(max > 0) || max < 1.25 * mean) return { kind: "none", reason: "atonal" };
  if (whole.filter((v) => v >= 0.3 * max).length <= 2) {
    return { kind: "note", tonic: whole.indexOf(max), source: "audio" };
  }

  const fundamentals = perFrame.map(fundamental).filter((f): f is Peak => f !== null);
  const singleLine = fundamentals.length >= 0.6 * perFrame.length;
  const profile = singleLine ? chroma(fundamentals, reference) : whole;
  const bassSet = (singleLine ? fundamentals : all).filter((p) => p.freq <= 220);
  const bass = chroma(bassSet, reference);
  const bassSum = bass.reduce((s, v) => s + v, 0);

  const ranked = rankKeys(profile, bass, bassSum);
  if (ranked[0].score < 0.5) return { kind: "none", reason: "atonal" };
  const [first, second] = ranked;
  return { kind: "key", tonic: first.tonic, mode: first.mode, source: "audio", second: { tonic: second.tonic, mode: second.mode } };
}

// The waveform view's arithmetic: which envelope to draw, views and zoom, the sample detail levels,
// the drawing form, column values, the ruler and the length on screen. No drawing here.
import { decodeWaveform, type Envelope } from "../analysis/waveformText";

export interface EnvelopeSource {
  peaks?: number[];
  waveformChannels?: string[];
  waveformPoints?: number;
  // Older forms: one channel as text, or separate lists of minima and maxima.
  waveform?: string;
  waveformMin?: number[];
  waveformMax?: number[];
}

// The first available: both channels, the older single channel, older minima and maxima, mirrored peaks.
export function storedEnvelope(mix: EnvelopeSource): Envelope[] {
  const points = mix.waveformPoints ?? 0;
  const channels = (mix.waveformChannels ?? []).map((t) => decodeWaveform(t, points)).filter((c) => c.min.length > 0);
  if (channels.length > 0) return channels;
  if (typeof mix.waveform === "string") {
    const single = decodeWaveform(mix.waveform, points);
    if (single.min.length > 0) return [single];
  }
  const { waveformMin: lo, waveformMax: hi } = mix;
  if (Array.isArray(lo) && Array.isArray(hi) && lo.length > 0 && lo.length === hi.length) return [{ min: lo, max: hi }];
  const peaks = (mix.peaks ?? []).filter((p) => Number.isFinite(p));
  return peaks.length > 0 ? [{ min: peaks.map((p) => -p), max: peaks }] : [];
}

export interface View {
  start: number;
  span: number;
}

export const WHOLE: View = { start: 0, span: 1 };

export function minimumSpan(zoomable: boolean, durationSec?: number): number {
  if (!zoomable) return 1;
  if (durationSec && durationSec > 0) return Math.min(1, 0.01 / durationSec);
  return 1 / 1024;
}

export function clampView(view: View, minSpan: number): View {
  const span = Math.min(1, Math.max(minSpan, view.span));
  return { start: Math.min(1 - span, Math.max(0, view.start)), span };
}

export function zoomBy(view: View, factor: number, anchor: number, minSpan: number): View {
  const position = view.start + anchor * view.span;
  const span = Math.max(minSpan, view.span / factor);
  return clampView({ start: position - anchor * span, span }, minSpan);
}

export const panBy = (view: View, d: number, minSpan: number) => clampView({ ...view, start: view.start + d * view.span }, minSpan);
export const centreOn = (view: View, p: number, minSpan: number) => clampView({ ...view, start: p - view.span / 2 }, minSpan);

export function follow(view: View, p: number, minSpan: number): View {
  if (p >= view.start && p <= view.start + view.span) return view;
  return clampView({ ...view, start: p - 0.1 * view.span }, minSpan);
}

export const SLIDER_STEPS = 1000;

export function sliderStep(span: number, minSpan: number): number {
  if (minSpan >= 1 || span >= 1) return 0;
  return Math.round((Math.log(span) / Math.log(minSpan)) * SLIDER_STEPS);
}

export const spanForStep = (step: number, minSpan: number) => Math.exp((Math.log(minSpan) * step) / SLIDER_STEPS);

// Sample detail: blocks of 16, 256 and 4096 samples with min, max and mean square.
export interface Level {
  block: number;
  min: Float32Array;
  max: Float32Array;
  meanSquare: Float32Array;
}

export interface ChannelDetail {
  samples: Float32Array;
  levels: Level[];
}

export function buildLevels(samples: Float32Array): Level[] {
  const first = Math.ceil(samples.length / 16);
  const base: Level = { block: 16, min: new Float32Array(first), max: new Float32Array(first), meanSquare: new Float32Array(first) };
  for (let b = 0; b < first; b++) {
    let lo = Infinity, hi = -Infinity, sq = 0;
    const end = Math.min(samples.length, (b + 1) * 16);
    for (let i = b * 16; i < end; i++) {
      const v = samples[i];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
      sq += v * v;
    }
    base.min[b] = lo;
    base.max[b] = hi;
    base.meanSquare[b] = sq / (end - b * 16);
  }
  const levels = [base];
  while (levels.length < 3) {
    const prev = levels[levels.length - 1];
    const count = Math.ceil(prev.min.length / 16);
    const next: Level = { block: prev.block * 16, min: new Float32Array(count), max: new Float32Array(count), meanSquare: new Float32Array(count) };
    for (let b = 0; b < count; b++) {
      let lo = Infinity, hi = -Infinity, sq = 0;
      const end = Math.min(prev.min.length, (b + 1) * 16);
      for (let i = b * 16; i < end; i++) {
        lo = Math.min(lo, prev.min[i]);
        hi = Math.max(hi, prev.max[i]);
        sq += prev.meanSquare[i];
      }
      next.min[b] = lo;
      next.max[b] = hi;
      next.meanSquare[b] = sq / (end - b * 16);
    }
    levels.push(next);
  }
  return levels;
}

export type Form = "dots" | "line" | "envelope";

export function drawingForm(widthPx: number, samplesOnScreen: number): Form {
  const ratio = widthPx / samplesOnScreen;
  return ratio >= 6 ? "dots" : ratio >= 1 ? "line" : "envelope";
}

// The coarsest level whose block is not larger than the samples per column; none means the samples.
export function levelFor(levels: readonly Level[], samplesPerColumn: number): Level | null {
  let chosen: Level | null = null;
  for (const level of levels) if (level.block <= samplesPerColumn) chosen = level;
  return chosen;
}

export interface Column {
  min: number;
  max: number;
  rms: number;
}

// Min, max and RMS of samples [from, to) from the chosen level or from the samples.
export function columnFromDetail(detail: ChannelDetail, from: number, to: number, level: Level | null): Column {
  let lo = Infinity, hi = -Infinity, sq = 0, count = 0;
  if (level === null) {
    for (let i = Math.max(0, from); i < Math.min(detail.samples.length, to); i++) {
      const v = detail.samples[i];
      lo = Math.min(lo, v);
      hi = Math.max(hi, v);
      sq += v * v;
      count += 1;
    }
  } else {
    const first = Math.max(0, Math.floor(from / level.block));
    const last = Math.min(level.min.length, Math.max(first + 1, Math.ceil(to / level.block)));
    for (let b = first; b < last; b++) {
      lo = Math.min(lo, level.min[b]);
      hi = Math.max(hi, level.max[b]);
      sq += level.meanSquare[b];
      count += 1;
    }
  }
  if (count === 0) return { min: 0, max: 0, rms: 0 };
  return { min: lo, max: hi, rms: Math.sqrt(sq / count) };
}

// The stored envelope under one column: the extremes of its points, or a linear interpolation
// when zoomed further than the stored points.
export function columnFromEnvelope(env: Envelope, fromFrac: number, toFrac: number): Column {
  const n = env.min.length;
  const a = fromFrac * n;
  const b = toFrac * n;
  if (b - a >= 1) {
    let lo = Infinity, hi = -Infinity, sq = 0, count = 0;
    for (let u = Math.max(0, Math.floor(a)); u < Math.min(n, Math.ceil(b)); u++) {
      lo = Math.min(lo, env.min[u]);
      hi = Math.max(hi, env.max[u]);
      if (env.rms) sq += env.rms[u] * env.rms[u];
      count += 1;
    }
    if (count > 0) return { min: lo, max: hi, rms: Math.sqrt(sq / count) };
  }
  const at = Math.min(n - 1, Math.max(0, (a + b) / 2 - 0.5));
  const i = Math.floor(at);
  const j = Math.min(n - 1, i + 1);
  const lerp = (list: number[]) => list[i] + (list[j] - list[i]) * (at - i);
  return { min: lerp(env.min), max: lerp(env.max), rms: env.rms ? lerp(env.rms) : 0 };
}

const TICK_STEPS = [0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600];

export function tickStep(widthPx: number, visibleSeconds: number): number {
  const perSecond = widthPx / visibleSeconds;
  return TICK_STEPS.find((s) => s * perSecond >= 84) ?? 600;
}

export function tickLabel(seconds: number, step: number): string {
  const whole = Math.floor(seconds + 1e-9);
  let label = `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
  if (step < 1) {
    const decimals = Math.min(3, Math.ceil(-Math.log10(step) - 1e-9));
    const fraction = Math.round((seconds - whole) * 10 ** decimals);
    label += `.${String(fraction).padStart(decimals, "0")}`;
  }
  return label;
}

export function ticks(view: View, durationSec: number, widthPx: number): { at: number; label: string }[] {
  const visible = view.span * durationSec;
  const step = tickStep(widthPx, visible);
  const from = view.start * durationSec;
  const out: { at: number; label: string }[] = [];
  for (let k = Math.ceil(from / step - 1e-9); k * step <= from + visible + 1e-9; k++) {
    const seconds = k * step;
    out.push({ at: (seconds - from) / visible, label: tickLabel(seconds, step) });
  }
  return out;
}

export function lengthOnScreen(span: number, durationSec?: number): string {
  if (!durationSec || !(durationSec > 0)) return `${Math.round(1 / span)}x`;
  const seconds = span * durationSec;
  if (seconds >= 60) {
    const total = Math.round(seconds);
    return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
  }
  if (seconds >= 10) return `${Math.floor(seconds)} s`;
  if (seconds >= 1) return `${seconds.toFixed(1)} s`;
  return `${Math.max(1, Math.round(seconds * 1000))} ms`;
}

// One detail for the whole interface: the same key shares one pending load.
export interface DetailEntry {
  key: string;
  pending: Promise<ChannelDetail[]>;
}

let cached: DetailEntry | null = null;

export function loadDetail(key: string, load: () => Promise<ChannelDetail[]>): Promise<ChannelDetail[]> {
  if (cached?.key === key) return cached.pending;
  const entry: DetailEntry = { key, pending: load() };
  cached = entry;
  entry.pending.catch(() => {
    if (cached === entry) cached = null;
  });
  return entry.pending;
}

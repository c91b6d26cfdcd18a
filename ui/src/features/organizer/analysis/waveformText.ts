// The stored waveform's text form (base64 of min, max[, rms] bytes per point), its reduction to bars,
// the meter scale and the compact summary the release page embeds.

export interface Envelope {
  min: number[];
  max: number[];
  rms?: number[];
}

const round3 = (v: number) => Math.round(v * 1000) / 1000;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function base64ToBytes(text: string): Uint8Array | null {
  try {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

export function encodeWaveform(env: Envelope): string {
  const points = env.min.length;
  const width = env.rms ? 3 : 2;
  const bytes = new Uint8Array(points * width);
  for (let u = 0; u < points; u++) {
    bytes[u * width] = Math.round((clamp(env.min[u], -1, 1) + 1) * 127.5);
    bytes[u * width + 1] = Math.round((clamp(env.max[u], -1, 1) + 1) * 127.5);
    if (env.rms) bytes[u * width + 2] = Math.round(clamp(env.rms[u], 0, 1) * 255);
  }
  return bytesToBase64(bytes);
}

export function decodeWaveform(text: string, points: number): Envelope {
  const empty: Envelope = { min: [], max: [] };
  if (!(points >= 1)) return empty;
  const bytes = base64ToBytes(text);
  if (!bytes) return empty;
  const width = bytes.length === points * 3 ? 3 : bytes.length === points * 2 ? 2 : 0;
  if (width === 0) return empty;
  const env: Envelope = { min: new Array(points), max: new Array(points) };
  if (width === 3) env.rms = new Array(points);
  for (let u = 0; u < points; u++) {
    env.min[u] = bytes[u * width] / 127.5 - 1;
    env.max[u] = bytes[u * width + 1] / 127.5 - 1;
    if (env.rms) env.rms[u] = bytes[u * width + 2] / 255;
  }
  return env;
}

// Envelope of one channel: p = min(65536, length) points of min, max and RMS, rounded to 3 decimals.
export function channelEnvelope(samples: Float32Array, maxPoints = 65536): Envelope {
  const len = samples.length;
  const p = Math.min(maxPoints, len);
  const env: Envelope = { min: new Array(p), max: new Array(p), rms: new Array(p) };
  for (let u = 0; u < p; u++) {
    const start = Math.floor((u * len) / p);
    const end = Math.max(start + 1, Math.min(len, Math.floor(((u + 1) * len) / p)));
    let lo = 1, hi = -1, sq = 0;
    for (let i = start; i < end; i++) {
      const v = samples[i];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
      sq += v * v;
    }
    env.min[u] = round3(Math.max(-1, lo));
    env.max[u] = round3(Math.min(1, hi));
    env.rms![u] = round3(Math.min(1, Math.sqrt(sq / (end - start))));
  }
  return env;
}

export interface Bar {
  peak: number;
  rms?: number;
}

export function reduceToBars(channels: readonly Envelope[], start: number, end: number, columns: number): Bar[] {
  const span = Math.max(1, end - start);
  const withRms = channels.length > 0 && channels.every((c) => c.rms !== undefined);
  const bars: Bar[] = [];
  for (let f = 0; f < columns; f++) {
    const from = Math.min(end - 1, start + Math.floor((f * span) / columns));
    const to = Math.max(from + 1, Math.min(end, start + Math.ceil(((f + 1) * span) / columns)));
    let peak = 0, sq = 0, count = 0;
    for (const ch of channels) {
      for (let u = from; u < to; u++) {
        peak = Math.max(peak, Math.abs(ch.min[u] ?? 0), Math.abs(ch.max[u] ?? 0));
        if (withRms) {
          const r = ch.rms![u] ?? 0;
          sq += r * r;
          count += 1;
        }
      }
    }
    peak = Math.min(1, peak);
    bars.push(withRms ? { peak, rms: Math.min(peak, count > 0 ? Math.sqrt(sq / count) : 0) } : { peak });
  }
  return bars;
}

// A 42 dB scale for RMS: -42 dBFS and below show nothing.
export function meter(peak: number, rms?: number | null): number {
  if (rms === undefined || rms === null) return clamp(peak, 0, 1);
  if (!(rms > 0)) return 0;
  return clamp(1 - (20 * Math.log10(rms)) / -42, 0, 1);
}

export interface MixWaveformFields {
  peaks?: number[];
  waveformChannels?: string[];
  waveformPoints?: number;
}

export interface CompactSummary {
  kind: "peak-rms" | "peak";
  data: string;
}

export function compactSummary(mix: MixWaveformFields, maxPoints = 1024): CompactSummary {
  const decoded = (mix.waveformChannels ?? [])
    .map((text) => decodeWaveform(text, mix.waveformPoints ?? 0))
    .filter((c) => c.min.length > 0);
  let channels: Envelope[];
  if (decoded.length > 0 && mix.waveformPoints) {
    channels = decoded;
  } else {
    const peaks = (mix.peaks ?? []).filter((v) => Number.isFinite(v)).map((v) => clamp(v, 0, 1));
    channels = peaks.length > 0 ? [{ min: peaks.map((v) => -v), max: peaks }] : [];
  }
  if (channels.length === 0) return { kind: "peak", data: "" };
  const n = Math.min(...channels.map((c) => c.min.length));
  const bars = reduceToBars(channels, 0, n, Math.min(maxPoints, n));
  const bytes = new Uint8Array(bars.length * 2);
  bars.forEach((bar, i) => {
    bytes[i * 2] = Math.round(bar.peak * 255);
    bytes[i * 2 + 1] = Math.round((bar.rms ?? 0) * 255);
  });
  return { kind: bars[0]?.rms !== undefined ? "peak-rms" : "peak", data: bytesToBase64(bytes) };
}

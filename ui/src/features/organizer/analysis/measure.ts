// Measuring decoded audio: a pure function of the channels and their rate, so it runs anywhere.
import { measureLoudness, type Loudness } from "./loudness";
import { interpolatedPeak, truePeakPhases } from "./truePeak";
import { channelEnvelope, encodeWaveform } from "./waveformText";

export interface Measurement extends Loudness {
  durationSec: number;
  sampleRate: number;
  channelCount: number;
  peaks: number[];
  waveformChannels: string[];
  waveformPoints: number;
  truePeakDb: number;
  samplePeakDb: number;
  clippedSampleCount: number;
  dcOffsetDb: number | null;
  stereoCorrelation: number | null;
  stereoBalanceDb: number | null;
  bitDepth: number | null;
  leadingSilenceSec: number;
  trailingSilenceSec: number;
}

const toDb = (v: number) => 20 * Math.log10(v);
const AUDIBLE = 0.001;

function sampleStatistics(channels: readonly Float32Array[], n: number, fs: number) {
  const stats = {
    samplePeak: 0,
    clippedSampleCount: 0,
    dcOffsetDb: null as number | null,
    stereoCorrelation: null as number | null,
    stereoBalanceDb: null as number | null,
    leadingSilenceSec: 0,
    trailingSilenceSec: 0,
  };
  if (channels.length === 0 || fs <= 0) return stats;
  let first = -1;
  let last = -1;
  let worstMean = 0;
  for (const samples of channels) {
    let sum = 0;
    for (let i = 0; i < n; i++) {
      const v = samples[i];
      const m = v < 0 ? -v : v;
      if (m > stats.samplePeak) stats.samplePeak = m;
      if (m >= 1) stats.clippedSampleCount += 1;
      if (m > AUDIBLE) {
        if (first < 0 || i < first) first = i;
        if (i > last) last = i;
      }
      sum += v;
    }
    if (n > 0) worstMean = Math.max(worstMean, Math.abs(sum / n));
  }
  stats.leadingSilenceSec = first < 0 ? n / fs : first / fs;
  stats.trailingSilenceSec = first < 0 ? n / fs : (n - 1 - last) / fs;
  if (worstMean > 0) stats.dcOffsetDb = toDb(worstMean);
  if (channels.length === 2) {
    const [l, r] = channels;
    let ll = 0, rr = 0, lr = 0;
    for (let i = 0; i < n; i++) {
      ll += l[i] * l[i];
      rr += r[i] * r[i];
      lr += l[i] * r[i];
    }
    const norm = Math.sqrt(ll * rr);
    if (norm !== 0) stats.stereoCorrelation = Math.min(1, Math.max(-1, lr / norm));
    if (ll > 0 && rr > 0) stats.stereoBalanceDb = 10 * Math.log10(ll / rr);
  }
  return stats;
}

function overviewPeaks(channels: readonly Float32Array[], n: number, count: number): number[] {
  if (channels.length === 0 || n === 0) return [];
  const peaks = new Array<number>(count).fill(0);
  for (let s = 0; s < count; s++) {
    const from = Math.floor((s * n) / count);
    const to = Math.floor(((s + 1) * n) / count);
    let peak = 0;
    for (let i = from; i < to; i++) {
      let sum = 0;
      for (const ch of channels) sum += ch[i];
      const m = Math.abs(sum / channels.length);
      if (m > peak) peak = m;
    }
    peaks[s] = peak;
  }
  const top = Math.max(...peaks);
  return top > 0 ? peaks.map((p) => Math.min(1, p / top)) : peaks;
}

export function measureChannels(channels: readonly Float32Array[], fs: number, peakCount = 480): Measurement {
  const n = channels.length > 0 ? Math.min(...channels.map((c) => c.length)) : 0;
  const stats = sampleStatistics(channels, n, fs);
  let truePeak = stats.samplePeak;
  if (fs > 0) {
    const phases = truePeakPhases(fs);
    if (phases.taps.length > 0) for (const ch of channels) truePeak = interpolatedPeak(ch, n, phases, truePeak);
  }
  const envelopes = channels.slice(0, 2).map((ch) => channelEnvelope(ch));
  return {
    durationSec: fs > 0 ? (channels[0]?.length ?? 0) / fs : 0,
    sampleRate: fs,
    channelCount: channels.length,
    peaks: overviewPeaks(channels, n, peakCount),
    waveformChannels: envelopes.map(encodeWaveform),
    waveformPoints: envelopes[0]?.min.length ?? 0,
    ...measureLoudness(channels, n, fs),
    truePeakDb: toDb(truePeak),
    samplePeakDb: toDb(stats.samplePeak),
    clippedSampleCount: stats.clippedSampleCount,
    dcOffsetDb: stats.dcOffsetDb,
    stereoCorrelation: stats.stereoCorrelation,
    stereoBalanceDb: stats.stereoBalanceDb,
    bitDepth: null,
    leadingSilenceSec: stats.leadingSilenceSec,
    trailingSilenceSec: stats.trailingSilenceSec,
  };
}

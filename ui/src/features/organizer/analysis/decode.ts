// Decoding in the web view: one shared audio context for measuring, and a decode at the file's own
// rate for the waveform's sample detail.
import { measureChannels, type Measurement } from "./measure";
import { readWavHeader } from "./wavHeader";

export const NO_WEB_AUDIO = "Web Audio is not available in this environment.";

let shared: AudioContext | null = null;

function sharedContext(): AudioContext {
  if (shared) return shared;
  const Context = globalThis.AudioContext ?? (globalThis as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  if (!Context) throw new Error(NO_WEB_AUDIO);
  shared = new Context();
  return shared;
}

const copy = (bytes: Uint8Array) => bytes.slice().buffer;

export function channelsOf(buffer: AudioBuffer): Float32Array[] {
  return Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
}

export async function decodeShared(bytes: Uint8Array): Promise<AudioBuffer> {
  return sharedContext().decodeAudioData(copy(bytes));
}

export async function measureBytes(bytes: Uint8Array, peakCount = 480): Promise<Measurement> {
  const buffer = await decodeShared(bytes);
  const measurement = measureChannels(channelsOf(buffer), buffer.sampleRate, peakCount);
  const wav = readWavHeader(bytes);
  return { ...measurement, sampleRate: wav.sampleRate ?? buffer.sampleRate, bitDepth: wav.bitDepth };
}

// Decoded at the file's own rate where the web view can render offline at that rate.
export async function decodeForDetail(bytes: Uint8Array, sampleRateHint?: number): Promise<AudioBuffer> {
  const rate = readWavHeader(bytes).sampleRate ?? sampleRateHint;
  const Offline = globalThis.OfflineAudioContext;
  if (rate && rate >= 3000 && rate <= 768000 && Offline) {
    try {
      return await new Offline(1, 1, rate).decodeAudioData(copy(bytes));
    } catch {
      // Falls back to the shared context below.
    }
  }
  return decodeShared(bytes);
}

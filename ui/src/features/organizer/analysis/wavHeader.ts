// Bit depth and sample rate from a WAV file's format chunk; other files tell neither.

export interface WavFacts {
  bitDepth: number | null;
  sampleRate: number | null;
}

const tag = (bytes: Uint8Array, at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));

export function readWavHeader(bytes: Uint8Array): WavFacts {
  const none: WavFacts = { bitDepth: null, sampleRate: null };
  if (bytes.length < 36) return none;
  const head = tag(bytes, 0);
  if ((head !== "RIFF" && head !== "RF64") || tag(bytes, 8) !== "WAVE") return none;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 12;
  while (at + 8 <= bytes.length) {
    const size = view.getUint32(at + 4, true);
    const payload = at + 8;
    if (tag(bytes, at) === "fmt " && size >= 16 && payload + size <= bytes.length) {
      const format = view.getUint16(payload, true);
      const rate = view.getUint32(payload + 4, true);
      let bits = 0;
      if (format === 1 || format === 3) bits = view.getUint16(payload + 14, true);
      if (format === 65534) {
        const valid = size >= 40 ? view.getUint16(payload + 18, true) : 0;
        bits = valid > 0 ? valid : view.getUint16(payload + 14, true);
      }
      return { bitDepth: bits > 0 ? bits : null, sampleRate: rate > 0 ? rate : null };
    }
    const next = payload + size + (size % 2);
    if (next <= at) break;
    at = next;
  }
  return none;
}

// The 16-bit mono WAVs that tools/keymodel renders for the Key & BPM benches.
import { readFileSync } from "node:fs";

export function readWav(path: string): Float32Array {
  const bytes = readFileSync(path);
  let at = 12;
  while (at < bytes.length) {
    const id = bytes.toString("ascii", at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === "data") {
      const out = new Float32Array(size / 2);
      for (let i = 0; i < out.length; i++) out[i] = bytes.readInt16LE(at + 8 + i * 2) / 32768;
      return out;
    }
    at += 8 + size;
  }
  throw new Error(`${path}: no data chunk`);
}

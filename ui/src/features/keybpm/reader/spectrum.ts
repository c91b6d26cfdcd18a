// Short-time magnitude spectrum over a radix-2 FFT of our own: the reader runs in a worker and
// ships no audio library.

type FftTables = { cos: Float64Array; sin: Float64Array; reversed: Uint32Array; window: Float64Array };
const tables = new Map<number, FftTables>();

function tablesFor(size: number): FftTables {
  const known = tables.get(size);
  if (known) return known;
  if (size < 2 || (size & (size - 1)) !== 0) throw new Error(`FFT size ${size} is not a power of two`);
  const half = size / 2;
  const cos = new Float64Array(half);
  const sin = new Float64Array(half);
  for (let i = 0; i < half; i++) {
    cos[i] = Math.cos((2 * Math.PI * i) / size);
    sin[i] = -Math.sin((2 * Math.PI * i) / size);
  }
  const bits = Math.log2(size);
  const reversed = new Uint32Array(size);
  for (let i = 0; i < size; i++) {
    let r = 0;
    for (let b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
    reversed[i] = r;
  }
  const window = new Float64Array(size);
  for (let n = 0; n < size; n++) window[n] = 0.5 - 0.5 * Math.cos((2 * Math.PI * n) / size);
  const made = { cos, sin, reversed, window };
  tables.set(size, made);
  return made;
}

function butterfly(re: Float64Array, im: Float64Array, a: number, b: number, wr: number, wi: number): void {
  const xr = re[b] * wr - im[b] * wi;
  const xi = re[b] * wi + im[b] * wr;
  re[b] = re[a] - xr;
  im[b] = im[a] - xi;
  re[a] += xr;
  im[a] += xi;
}

/** In-place complex FFT of `re`/`im` (length a power of two). */
export function fft(re: Float64Array, im: Float64Array): void {
  const size = re.length;
  const { cos, sin, reversed } = tablesFor(size);
  for (let i = 0; i < size; i++) {
    const j = reversed[i];
    if (j > i) {
      const tr = re[i]; re[i] = re[j]; re[j] = tr;
      const ti = im[i]; im[i] = im[j]; im[j] = ti;
    }
  }
  for (let len = 2; len <= size; len <<= 1) {
    const halfLen = len >> 1;
    const step = size / len;
    if (halfLen < step) {
      // Early stages: few twiddle factors, each read once and applied to all its butterflies.
      for (let k = 0; k < halfLen; k++) {
        const wr = cos[k * step];
        const wi = sin[k * step];
        for (let a = k; a < size; a += len) butterfly(re, im, a, a + halfLen, wr, wi);
      }
    } else {
      // Late stages: long blocks walked in order.
      for (let start = 0; start < size; start += len) {
        for (let k = 0; k < halfLen; k++) butterfly(re, im, start + k, start + k + halfLen, cos[k * step], sin[k * step]);
      }
    }
  }
}

export function frameCount(length: number, size: number, hop: number): number {
  return Math.max(1, Math.floor(Math.max(0, length - size) / hop) + 1);
}

/** Hann-windowed frames of `size` every `hop`, keeping the magnitudes of the first `bins` bins (at most
 * size / 2). The real frame is read as a complex one of half the length (even samples real, odd ones
 * imaginary), transformed, and its spectrum unfolded: half the work of a complex FFT of `size`. */
export function magnitudeFrames(samples: Float32Array, size: number, hop: number, bins: number): Float32Array[] {
  const half = size / 2;
  if (bins > half) throw new Error(`${bins} bins asked of an FFT of ${size}`);
  const { window, cos, sin } = tablesFor(size);
  const count = frameCount(samples.length, size, hop);
  const re = new Float64Array(half);
  const im = new Float64Array(half);
  const frames: Float32Array[] = [];
  for (let f = 0; f < count; f++) {
    const offset = f * hop;
    for (let n = 0; n < half; n++) {
      const at = offset + 2 * n;
      re[n] = at < samples.length ? samples[at] * window[2 * n] : 0;
      im[n] = at + 1 < samples.length ? samples[at + 1] * window[2 * n + 1] : 0;
    }
    fft(re, im);
    const out = new Float32Array(bins);
    for (let k = 0; k < bins; k++) {
      // Z[k] and the conjugate of Z[half − k] give the even samples' spectrum E and the odd ones' O;
      // X[k] = E + w^k · O with w = e^(−2πi / size).
      const mirror = k === 0 ? 0 : half - k;
      const zr = re[k], zi = im[k];
      const cr = re[mirror], ci = -im[mirror];
      const er = 0.5 * (zr + cr), ei = 0.5 * (zi + ci);
      const or = 0.5 * (zi - ci), oi = -0.5 * (zr - cr);
      const xr = er + cos[k] * or - sin[k] * oi;
      const xi = ei + cos[k] * oi + sin[k] * or;
      out[k] = Math.sqrt(xr * xr + xi * xi);
    }
    frames.push(out);
  }
  return frames;
}

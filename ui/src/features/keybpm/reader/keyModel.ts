// The key with the models: a 120-band log spectrogram read by two small convolutional networks
// whose probabilities are averaged, on top of the classic reader.
import { readClassicKey } from "./classicKey";
import { magnitudeFrames } from "./spectrum";
import { ANALYSIS_RATE, type KeyChoice, type KeyReading } from "./reading";

export const KEY_MODEL_FORMAT = 2;
export const BANDS = 120;
const SIZE = 8192;
const HOP = 4410;
const LOWEST_CENTRE = 65.406;

export type StoredTensor = { shape: number[]; data: string };
export type StoredKeyModel = {
  format: number;
  config: { channels: number; layers: number; hidden: number };
  mean: number;
  std: number;
  tensors: Record<string, StoredTensor>;
};

type Tensor = { shape: number[]; values: Float32Array };
export type KeyModel = { channels: number; hidden: number; mean: number; std: number; tensors: Record<string, Tensor> };

const bandCentre = (k: number) => LOWEST_CENTRE * 2 ** (k / 24);

/** Per band, the FFT bins it sums and their weights (triangles normalised to sum 1). */
function bandWeights(rate: number): { bins: number[]; weights: number[] }[] {
  const binHz = rate / SIZE;
  const bands: { bins: number[]; weights: number[] }[] = [];
  for (let k = 0; k < BANDS; k++) {
    const low = bandCentre(k - 1);
    const centre = bandCentre(k);
    const high = bandCentre(k + 1);
    const bins: number[] = [];
    const weights: number[] = [];
    for (let b = Math.ceil(low / binHz); b * binHz <= high; b++) {
      const f = b * binHz;
      if (f <= low || f >= high) continue;
      const w = f <= centre ? (f - low) / (centre - low) : (high - f) / (high - centre);
      bins.push(b);
      weights.push(w);
    }
    const sum = weights.reduce((s, w) => s + w, 0);
    if (bins.length > 0 && sum > 0) {
      bands.push({ bins, weights: weights.map((w) => w / sum) });
    } else {
      const at = centre / binHz;
      const below = Math.floor(at);
      const part = at - below;
      bands.push({ bins: [below, below + 1], weights: [1 - part, part] });
    }
  }
  return bands;
}

/** Frames × 120 values ln(1 + band sum), five frames per second. */
export function logSpectrogram(samples: Float32Array, rate: number): Float32Array[] {
  if (rate !== ANALYSIS_RATE) throw new Error("logSpectrogram expects " + ANALYSIS_RATE + " Hz audio, got " + rate);
  const bands = bandWeights(rate);
  const topBin = Math.max(...bands.map((b) => b.bins[b.bins.length - 1])) + 1;
  return magnitudeFrames(samples, SIZE, HOP, topBin).map((frame) => {
    const row = new Float32Array(BANDS);
    for (let k = 0; k < BANDS; k++) {
      const { bins, weights } = bands[k];
      let sum = 0;
      for (let i = 0; i < bins.length; i++) sum += frame[bins[i]] * weights[i];
      row[k] = Math.log1p(sum);
    }
    return row;
  });
}

function decodeFloats(base64: string): Float32Array {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  const view = new DataView(bytes.buffer);
  const values = new Float32Array(bytes.length >> 2);
  for (let i = 0; i < values.length; i++) values[i] = view.getFloat32(i * 4, true);
  return values;
}

export function loadKeyModel(stored: StoredKeyModel): KeyModel {
  if (stored.format !== KEY_MODEL_FORMAT) {
    throw new Error("key model format " + stored.format + ", this app reads " + KEY_MODEL_FORMAT);
  }
  const tensors: Record<string, Tensor> = {};
  for (const [name, { shape, data }] of Object.entries(stored.tensors)) {
    const values = decodeFloats(data);
    const product = shape.reduce((p, n) => p * n, 1);
    if (values.length !== product) {
      throw new Error("key model tensor holds " + values.length + " values, its shape says " + product);
    }
    tensors[name] = { shape, values };
  }
  return { channels: stored.config.channels, hidden: stored.config.hidden, mean: stored.mean, std: stored.std, tensors };
}

export const weightCount = (model: KeyModel) =>
  Object.values(model.tensors).reduce((sum, t) => sum + t.values.length, 0);

const PADDED_BANDS = BANDS + 4;

/** Planes [channel][frame][band] inside a zero border of 2 frames and 2 bands. */
function withBorder(input: Float32Array, channels: number, frames: number): Float32Array {
  const paddedPlane = (frames + 4) * PADDED_BANDS;
  const out = new Float32Array(channels * paddedPlane);
  for (let c = 0; c < channels; c++) {
    for (let t = 0; t < frames; t++) {
      const from = (c * frames + t) * BANDS;
      out.set(input.subarray(from, from + BANDS), c * paddedPlane + (t + 2) * PADDED_BANDS + 2);
    }
  }
  return out;
}

/** 5×5 same-size convolution over the zero-bordered planes, bias, then ReLU. The five taps of a
 * kernel row are summed together, so each output value is loaded and stored once per row. */
function convolve(input: Float32Array, inChannels: number, frames: number, weight: Float32Array, bias: Float32Array, outChannels: number): Float32Array {
  const plane = frames * BANDS;
  const padded = withBorder(input, inChannels, frames);
  const paddedPlane = (frames + 4) * PADDED_BANDS;
  const output = new Float32Array(outChannels * plane);
  for (let o = 0; o < outChannels; o++) {
    const out = output.subarray(o * plane, (o + 1) * plane);
    out.fill(bias[o]);
    for (let i = 0; i < inChannels; i++) {
      const src = padded.subarray(i * paddedPlane, (i + 1) * paddedPlane);
      for (let ky = 0; ky < 5; ky++) {
        const k = ((o * inChannels + i) * 5 + ky) * 5;
        const w0 = weight[k], w1 = weight[k + 1], w2 = weight[k + 2], w3 = weight[k + 3], w4 = weight[k + 4];
        for (let t = 0; t < frames; t++) {
          const rowOut = t * BANDS;
          const rowIn = (t + ky) * PADDED_BANDS;
          for (let b = 0; b < BANDS; b++) {
            const at = rowIn + b;
            out[rowOut + b] += w0 * src[at] + w1 * src[at + 1] + w2 * src[at + 2] + w3 * src[at + 3] + w4 * src[at + 4];
          }
        }
      }
    }
    for (let p = 0; p < plane; p++) if (out[p] < 0) out[p] = 0;
  }
  return output;
}

/** The model's 24 class probabilities for a spectrogram. */
export function runKeyModel(model: KeyModel, spectrogram: Float32Array[]): number[] {
  const frames = spectrogram.length;
  if (frames === 0) return new Array<number>(24).fill(1 / 24);
  let plane: Float32Array = new Float32Array(frames * BANDS);
  for (let t = 0; t < frames; t++) {
    for (let b = 0; b < BANDS; b++) plane[t * BANDS + b] = (spectrogram[t][b] - model.mean) / model.std;
  }
  let channels = 1;
  for (let layer = 0; ; layer++) {
    const weight = model.tensors[`conv${layer}.weight`];
    if (!weight) break;
    plane = convolve(plane, channels, frames, weight.values, model.tensors[`conv${layer}.bias`].values, weight.shape[0]);
    channels = weight.shape[0];
  }
  const dense = model.tensors["dense.weight"].values;
  const denseBias = model.tensors["dense.bias"].values;
  const hidden = denseBias.length;
  const inputs = channels * BANDS;
  const averaged = new Float64Array(hidden);
  const column = new Float32Array(inputs);
  for (let t = 0; t < frames; t++) {
    for (let c = 0; c < channels; c++) column.set(plane.subarray((c * frames + t) * BANDS, (c * frames + t + 1) * BANDS), c * BANDS);
    for (let h = 0; h < hidden; h++) {
      let sum = denseBias[h];
      const row = h * inputs;
      for (let i = 0; i < inputs; i++) sum += dense[row + i] * column[i];
      if (sum > 0) averaged[h] += sum;
    }
  }
  const out = model.tensors["out.weight"].values;
  const outBias = model.tensors["out.bias"].values;
  const scores: number[] = [];
  for (let c = 0; c < 24; c++) {
    let sum = outBias[c];
    for (let h = 0; h < hidden; h++) sum += out[c * hidden + h] * (averaged[h] / frames);
    scores.push(sum);
  }
  const top = Math.max(...scores);
  const exps = scores.map((s) => Math.exp(s - top));
  const total = exps.reduce((s, v) => s + v, 0);
  return exps.map((e) => e / total);
}

const classKey = (c: number): KeyChoice => ({ tonic: c % 12, mode: c < 12 ? "major" : "minor" });

function isNeighbour(a: KeyChoice, b: KeyChoice): boolean {
  const up = (((b.tonic - a.tonic) % 12) + 12) % 12;
  if (a.mode === b.mode) return up === 5 || up === 7;
  return a.mode === "minor" ? up === 3 : up === 9;
}

/** The decision rules over the averaged probabilities. */
export function decideKey(probabilities: number[]): KeyReading {
  const order = probabilities.map((p, c) => ({ p, c })).sort((a, b) => b.p - a.p);
  const first = classKey(order[0].c);
  const runnerUp = classKey(order[1].c);
  const second = isNeighbour(first, runnerUp) && order[1].p >= order[0].p / 3 ? runnerUp : null;
  const confidence = order[0].p + (second ? order[1].p : 0);
  if (confidence < 0.4) return { kind: "none", reason: "atonal" };
  return { kind: "key", tonic: first.tonic, mode: first.mode, source: "audio", second };
}

export function readKeyWithModels(samples: Float32Array, rate: number, models: () => KeyModel[]): KeyReading {
  const classic = readClassicKey(samples, rate);
  if (classic.kind !== "key") return classic;
  const spectrogram = logSpectrogram(samples, rate);
  if (samples.length < rate || samples.every((s) => s === 0)) return { ...classic, second: null };
  const loaded = models();
  if (loaded.length === 0) return classic; // a build without trained weights keeps the classic reading
  const averaged = new Array<number>(24).fill(0);
  for (const model of loaded) {
    runKeyModel(model, spectrogram).forEach((p, c) => (averaged[c] += p / loaded.length));
  }
  return decideKey(averaged);
}

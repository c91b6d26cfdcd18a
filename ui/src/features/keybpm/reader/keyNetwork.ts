// The key models' networks: five 5×5 convolutions, a dense layer averaged over the frames, 24 outputs.
// The convolutions and the dense layer run in the WebAssembly SIMD kernel where the web view has one,
// else in the plain loops here; both give the same values up to float rounding.
import { loadNetworkKernel, simdHidden, type NetworkKernel } from "./simdNetwork";

export const BANDS = 120;

type Tensor = { shape: number[]; values: Float32Array };
export type KeyModel = { channels: number; hidden: number; mean: number; std: number; tensors: Record<string, Tensor> };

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

/** The dense layer's outputs averaged over the frames, in plain loops. */
function plainHidden(model: KeyModel, input: Float32Array, frames: number): Float64Array {
  let plane = input;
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
  for (let h = 0; h < hidden; h++) averaged[h] /= frames;
  return averaged;
}

/** The model's 24 class probabilities for a spectrogram; `kernel` null runs the plain loops. */
export function runKeyModel(model: KeyModel, spectrogram: Float32Array[], kernel: NetworkKernel | null = loadNetworkKernel()): number[] {
  const frames = spectrogram.length;
  if (frames === 0) return new Array<number>(24).fill(1 / 24);
  const input = new Float32Array(frames * BANDS);
  for (let t = 0; t < frames; t++) {
    for (let b = 0; b < BANDS; b++) input[t * BANDS + b] = (spectrogram[t][b] - model.mean) / model.std;
  }
  const hidden = kernel ? simdHidden(kernel, model, input, frames, BANDS) : plainHidden(model, input, frames);
  const out = model.tensors["out.weight"].values;
  const outBias = model.tensors["out.bias"].values;
  const scores: number[] = [];
  for (let c = 0; c < 24; c++) {
    let sum = outBias[c];
    for (let h = 0; h < hidden.length; h++) sum += out[c * hidden.length + h] * hidden[h];
    scores.push(sum);
  }
  const top = Math.max(...scores);
  const exps = scores.map((s) => Math.exp(s - top));
  const total = exps.reduce((s, v) => s + v, 0);
  return exps.map((e) => e / total);
}

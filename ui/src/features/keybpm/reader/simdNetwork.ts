// The key models' convolutions and dense layer through the WebAssembly SIMD kernel (networkKernel.wat).
// Planes are stored channels-last inside a zero border of 2 frames and 2 bands, with the channels
// padded to a multiple of 16, so a 5×5 window is five contiguous runs and a frame's dense input is one.
import type { KeyModel } from "./keyNetwork";
import { NETWORK_KERNEL_WASM } from "./networkKernel";

type Block16 = (
  input: number, inRow: number, inPixel: number, kernelRows: number, run: number, weights: number, bias: number,
  output: number, outRow: number, outPixel: number, rows: number, cols: number,
) => void;
export type NetworkKernel = { memory: WebAssembly.Memory; block16: Block16 };

const LANES = 16;
const FLOAT = 4;
const PAGE = 65536;
const roundUp = (n: number) => Math.ceil(n / LANES) * LANES;

let kernel: NetworkKernel | null | undefined;

/** The kernel, or null where the web view lacks WebAssembly or its SIMD, or its policy refuses to compile. */
export function loadNetworkKernel(): NetworkKernel | null {
  if (kernel !== undefined) return kernel;
  kernel = null;
  if (typeof WebAssembly !== "object") return kernel;
  try {
    const bytes = Uint8Array.from(atob(NETWORK_KERNEL_WASM), (c) => c.charCodeAt(0));
    if (WebAssembly.validate(bytes)) kernel = new WebAssembly.Instance(new WebAssembly.Module(bytes)).exports as NetworkKernel;
  } catch {
    kernel = null; // the plain loops remain
  }
  return kernel;
}

type Block = { weights: number; bias: number }; // byte offsets in the packed weights
type Layer = { inStride: number; outStride: number; blocks: Block[] };
type Packed = { values: Float32Array; convs: Layer[]; dense: Layer };

const packedModels = new WeakMap<KeyModel, Packed>();

/** The model's weights rearranged for the kernel: per block of 16 outputs, the inputs in the order the
 * kernel walks them, 16 outputs side by side; missing outputs and padded channels get zeros. */
function pack(model: KeyModel, bands: number): Packed {
  const known = packedModels.get(model);
  if (known) return known;
  const chunks: Float32Array[] = [];
  let offset = 0;
  const add = (values: Float32Array) => {
    chunks.push(values);
    const at = offset;
    offset += values.length * FLOAT;
    return at;
  };
  const blocksOf = (outputs: number, bias: Float32Array, inputs: number, weightAt: (o: number, j: number) => number) =>
    Array.from({ length: roundUp(outputs) / LANES }, (_, block) => {
      const weights = new Float32Array(inputs * LANES);
      const biases = new Float32Array(LANES);
      for (let lane = 0; lane < LANES; lane++) {
        const o = block * LANES + lane;
        if (o >= outputs) continue;
        biases[lane] = bias[o];
        for (let j = 0; j < inputs; j++) weights[j * LANES + lane] = weightAt(o, j);
      }
      return { weights: add(weights), bias: add(biases) };
    });

  const convs: Layer[] = [];
  let inStride = 1;
  let channels = 1;
  for (let layer = 0; model.tensors[`conv${layer}.weight`]; layer++) {
    const { shape, values } = model.tensors[`conv${layer}.weight`];
    const [outputs, ins] = shape;
    const stride = inStride;
    // Input j = (ky · 5 + kx) · stride + i.
    const weightAt = (o: number, j: number) => {
      const i = j % stride;
      const tap = (j - i) / stride;
      return i < ins ? values[(o * ins + i) * 25 + tap] : 0;
    };
    convs.push({ inStride, outStride: roundUp(outputs), blocks: blocksOf(outputs, model.tensors[`conv${layer}.bias`].values, 25 * stride, weightAt) });
    inStride = roundUp(outputs);
    channels = outputs;
  }
  const dense = model.tensors["dense.weight"].values;
  const hidden = model.hidden;
  const stride = inStride;
  // Input j = band · stride + channel; the stored rows hold channel · bands + band.
  const denseAt = (h: number, j: number) => {
    const c = j % stride;
    const b = (j - c) / stride;
    return c < channels ? dense[h * channels * bands + c * bands + b] : 0;
  };
  const denseLayer = { inStride, outStride: roundUp(hidden), blocks: blocksOf(hidden, model.tensors["dense.bias"].values, bands * stride, denseAt) };

  const values = new Float32Array(offset / FLOAT);
  let at = 0;
  for (const chunk of chunks) {
    values.set(chunk, at);
    at += chunk.length;
  }
  const packed = { values, convs, dense: denseLayer };
  packedModels.set(model, packed);
  return packed;
}

/** The dense layer's outputs averaged over the frames, for a normalised frames × bands plane. */
export function simdHidden(kernel: NetworkKernel, model: KeyModel, input: Float32Array, frames: number, bands: number): Float64Array {
  const packed = pack(model, bands);
  const width = bands + 4;
  const widest = Math.max(1, ...packed.convs.map((l) => l.outStride));
  const planeBytes = (frames + 4) * width * widest * FLOAT;
  const planeA = packed.values.length * FLOAT;
  const planeB = planeA + planeBytes;
  const denseOut = planeB + planeBytes;
  const needed = denseOut + frames * packed.dense.outStride * FLOAT;
  const { memory, block16 } = kernel;
  if (memory.buffer.byteLength < needed) memory.grow(Math.ceil((needed - memory.buffer.byteLength) / PAGE));
  const floats = new Float32Array(memory.buffer);
  floats.set(packed.values, 0);

  floats.fill(0, planeA / FLOAT, planeB / FLOAT);
  for (let t = 0; t < frames; t++) floats.set(input.subarray(t * bands, (t + 1) * bands), planeA / FLOAT + (t + 2) * width + 2);
  let source = planeA;
  let target = planeB;
  for (const layer of packed.convs) {
    const inPixel = layer.inStride * FLOAT;
    const outPixel = layer.outStride * FLOAT;
    floats.fill(0, target / FLOAT, (target + planeBytes) / FLOAT); // the border, and no leftovers of another layout
    for (const [n, block] of layer.blocks.entries()) {
      const interior = target + 2 * width * outPixel + 2 * outPixel + n * LANES * FLOAT;
      block16(source, width * inPixel, inPixel, 5, 5 * layer.inStride, block.weights, block.bias, interior, width * outPixel, outPixel, frames, bands);
    }
    [source, target] = [target, source];
  }
  const { inStride, outStride, blocks } = packed.dense;
  const firstBand = source + 2 * width * inStride * FLOAT + 2 * inStride * FLOAT;
  for (const [n, block] of blocks.entries()) {
    block16(firstBand, width * inStride * FLOAT, 0, 1, bands * inStride, block.weights, block.bias, denseOut + n * LANES * FLOAT, outStride * FLOAT, 0, frames, 1);
  }
  const hidden = new Float64Array(model.hidden);
  for (let t = 0; t < frames; t++) {
    const row = denseOut / FLOAT + t * outStride;
    for (let h = 0; h < hidden.length; h++) hidden[h] += floats[row + h];
  }
  for (let h = 0; h < hidden.length; h++) hidden[h] /= frames;
  return hidden;
}

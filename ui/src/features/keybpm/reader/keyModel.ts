// The key with the models: a 120-band log spectrogram read by two small convolutional networks
// whose probabilities are averaged, on top of the classic reader.
import { readClassicKey } from "./classicKey";
import { BANDS, runKeyModel, type KeyModel } from "./keyNetwork";
import { magnitudeFrames } from "./spectrum";
import { ANALYSIS_RATE, type KeyChoice, type KeyReading } from "./reading";

export const KEY_MODEL_FORMAT = 2;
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
  const tensors: KeyModel["tensors"] = {};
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

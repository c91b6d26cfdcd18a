// Loudness after BS.1770 with the loudness range after EBU Tech 3342, from 100 ms hops.

export interface Loudness {
  integratedLufs: number | null;
  dynamicRangeLu: number | null;
  maxMomentaryLufs: number | null;
  maxMomentaryTimeSec: number | null;
  maxShortTermLufs: number | null;
  maxShortTermTimeSec: number | null;
}

interface Biquad {
  b0: number;
  b1: number;
  b2: number;
  a1: number;
  a2: number;
}

// The K-weighting sections computed from their analog prototypes for any rate.
export function kWeighting(fs: number): [Biquad, Biquad] {
  const shelfK = Math.tan((Math.PI * 1681.974450955533) / fs);
  const shelfQ = 0.7071752369554196;
  const vh = 10 ** (3.999843853973347 / 20);
  const vb = vh ** 0.4996667741545416;
  const s0 = 1 + shelfK / shelfQ + shelfK * shelfK;
  const shelf: Biquad = {
    b0: (vh + (vb * shelfK) / shelfQ + shelfK * shelfK) / s0,
    b1: (2 * (shelfK * shelfK - vh)) / s0,
    b2: (vh - (vb * shelfK) / shelfQ + shelfK * shelfK) / s0,
    a1: (2 * (shelfK * shelfK - 1)) / s0,
    a2: (1 - shelfK / shelfQ + shelfK * shelfK) / s0,
  };
  const passK = Math.tan((Math.PI * 38.13547087602444) / fs);
  const passQ = 0.5003270373238773;
  const p0 = 1 + passK / passQ + passK * passK;
  const highPass: Biquad = {
    b0: 1,
    b1: -2,
    b2: 1,
    a1: (2 * (passK * passK - 1)) / p0,
    a2: (1 - passK / passQ + passK * passK) / p0,
  };
  return [shelf, highPass];
}

// Both sections in direct form I from a zero state, each output kept as a 32-bit float, summed
// into the energy of every complete hop.
function addHopEnergy(input: Float32Array, hopCount: number, hopLength: number, sections: [Biquad, Biquad], weight: number, into: Float64Array) {
  const [s, h] = sections;
  const { b0: sb0, b1: sb1, b2: sb2, a1: sa1, a2: sa2 } = s;
  const { b0: hb0, b1: hb1, b2: hb2, a1: ha1, a2: ha2 } = h;
  let x1 = 0, x2 = 0, m1 = 0, m2 = 0, y1 = 0, y2 = 0;
  const fround = Math.fround;
  for (let k = 0; k < hopCount; k++) {
    let sum = 0;
    const end = (k + 1) * hopLength;
    for (let i = k * hopLength; i < end; i++) {
      const x = input[i];
      const m = fround(sb0 * x + sb1 * x1 + sb2 * x2 - sa1 * m1 - sa2 * m2);
      x2 = x1;
      x1 = x;
      const y = fround(hb0 * m + hb1 * m1 + hb2 * m2 - ha1 * y1 - ha2 * y2);
      m2 = m1;
      m1 = m;
      y2 = y1;
      y1 = y;
      sum += y * y;
    }
    into[k] += sum * weight;
  }
}

export function channelWeights(count: number): number[] {
  if (count === 4) return [1, 1, 1.41, 1.41];
  if (count === 6) return [1, 1, 1, 0, 1.41, 1.41];
  return Array.from({ length: count }, () => 1);
}

const toLufs = (power: number) => (power > 0 ? -0.691 + 10 * Math.log10(power) : Number.NEGATIVE_INFINITY);

// Summed weighted power of every window of `w` hops, one window starting at every hop.
function windowPowers(hopEnergy: Float64Array, hopCount: number, w: number, hopLength: number): Float64Array {
  const count = Math.max(0, hopCount - w + 1);
  const powers = new Float64Array(count);
  for (let c = 0; c < count; c++) {
    let sum = 0;
    for (let k = c; k < c + w; k++) sum += hopEnergy[k];
    powers[c] = sum / (w * hopLength);
  }
  return powers;
}

function loudest(powers: Float64Array): { lufs: number; time: number } | null {
  let best: { lufs: number; time: number } | null = null;
  for (let c = 0; c < powers.length; c++) {
    const lufs = toLufs(powers[c]);
    if (Number.isFinite(lufs) && (best === null || lufs > best.lufs)) best = { lufs, time: c * 0.1 };
  }
  return best;
}

const meanPower = (powers: number[]) => powers.reduce((s, p) => s + p, 0) / powers.length;

function integrated(powers: Float64Array): number | null {
  const absolute = [...powers].filter((p) => toLufs(p) > -70);
  if (absolute.length === 0) return null;
  const gate = toLufs(meanPower(absolute)) - 10;
  const relative = absolute.filter((p) => toLufs(p) > gate);
  const value = toLufs(meanPower(relative.length > 0 ? relative : absolute));
  return Number.isFinite(value) ? value : null;
}

function percentile(sorted: number[], p: number): number {
  const position = p * (sorted.length - 1);
  const low = Math.floor(position);
  const high = Math.min(sorted.length - 1, low + 1);
  return sorted[low] + (sorted[high] - sorted[low]) * (position - low);
}

function loudnessRange(powers: Float64Array): number | null {
  const absolute = [...powers].filter((p) => toLufs(p) > -70);
  if (absolute.length < 2) return null;
  const gate = toLufs(meanPower(absolute)) - 20;
  const kept = absolute.map(toLufs).filter((l) => l > gate);
  if (kept.length < 2) return null;
  kept.sort((a, b) => a - b);
  return percentile(kept, 0.95) - percentile(kept, 0.1);
}

export function measureLoudness(channels: readonly Float32Array[], length: number, fs: number): Loudness {
  const none: Loudness = {
    integratedLufs: null,
    dynamicRangeLu: null,
    maxMomentaryLufs: null,
    maxMomentaryTimeSec: null,
    maxShortTermLufs: null,
    maxShortTermTimeSec: null,
  };
  const hopLength = Math.round(0.1 * fs);
  if (channels.length === 0 || hopLength <= 0) return none;
  const hopCount = Math.floor(length / hopLength);
  const weights = channelWeights(channels.length);
  const [shelf, highPass] = kWeighting(fs);
  const hopEnergy = new Float64Array(hopCount);
  channels.forEach((samples, c) => {
    if (weights[c] !== 0) addHopEnergy(samples, hopCount, hopLength, [shelf, highPass], weights[c], hopEnergy);
  });
  const result = { ...none };
  if (hopCount >= 4) {
    const momentary = windowPowers(hopEnergy, hopCount, 4, hopLength);
    result.integratedLufs = integrated(momentary);
    const max = loudest(momentary);
    if (max) [result.maxMomentaryLufs, result.maxMomentaryTimeSec] = [max.lufs, max.time];
  }
  if (hopCount >= 30) {
    const shortTerm = windowPowers(hopEnergy, hopCount, 30, hopLength);
    result.dynamicRangeLu = loudnessRange(shortTerm);
    const max = loudest(shortTerm);
    if (max) [result.maxShortTermLufs, result.maxShortTermTimeSec] = [max.lufs, max.time];
  }
  return result;
}

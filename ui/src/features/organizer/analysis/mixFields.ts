// A measurement as the mix record stores it.
import type { OrganizerBounce } from "../../../lib/organizer";
import type { Measurement } from "./measure";

export const ANALYSIS_VERSION = 5;

// Digital silence has no finite true peak, and the core refuses a null `peakDb`; this floor lies far
// below any real signal and every read-out treats it as unmeasured.
export const PEAK_FLOOR_DB = -200;

export const isMeasuredPeak = (peakDb: number | null | undefined): peakDb is number =>
  typeof peakDb === "number" && Number.isFinite(peakDb) && peakDb > PEAK_FLOOR_DB;

const finiteOrNull = (v: number | null) => (v !== null && Number.isFinite(v) ? v : null);

export type MeasuredFields = Pick<
  OrganizerBounce,
  | "durationSec" | "sampleRate" | "channelCount" | "peaks" | "waveformChannels" | "waveformPoints"
  | "integratedLufs" | "dynamicRangeLu" | "maxMomentaryLufs" | "maxMomentaryTimeSec" | "maxShortTermLufs"
  | "maxShortTermTimeSec" | "peakDb" | "samplePeakDb" | "clippedSampleCount" | "dcOffsetDb"
  | "stereoCorrelation" | "stereoBalanceDb" | "bitDepth" | "leadingSilenceSec" | "trailingSilenceSec"
  | "peakKind" | "analysisVersion" | "waveformPending"
>;

export function mixFieldsFromMeasurement(m: Measurement): MeasuredFields {
  return {
    durationSec: m.durationSec,
    sampleRate: m.sampleRate,
    channelCount: m.channelCount,
    peaks: m.peaks,
    waveformChannels: m.waveformChannels,
    waveformPoints: m.waveformPoints,
    integratedLufs: finiteOrNull(m.integratedLufs),
    dynamicRangeLu: finiteOrNull(m.dynamicRangeLu),
    maxMomentaryLufs: finiteOrNull(m.maxMomentaryLufs),
    maxMomentaryTimeSec: finiteOrNull(m.maxMomentaryTimeSec),
    maxShortTermLufs: finiteOrNull(m.maxShortTermLufs),
    maxShortTermTimeSec: finiteOrNull(m.maxShortTermTimeSec),
    peakDb: Number.isFinite(m.truePeakDb) ? m.truePeakDb : PEAK_FLOOR_DB,
    samplePeakDb: finiteOrNull(m.samplePeakDb),
    clippedSampleCount: m.clippedSampleCount,
    dcOffsetDb: finiteOrNull(m.dcOffsetDb),
    stereoCorrelation: finiteOrNull(m.stereoCorrelation),
    stereoBalanceDb: finiteOrNull(m.stereoBalanceDb),
    bitDepth: m.bitDepth,
    leadingSilenceSec: finiteOrNull(m.leadingSilenceSec),
    trailingSilenceSec: finiteOrNull(m.trailingSilenceSec),
    peakKind: "true",
    analysisVersion: ANALYSIS_VERSION,
    // Measured here: a mix listed without its waveform has one now (and saves it).
    waveformPending: undefined,
  };
}

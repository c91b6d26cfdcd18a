export { measureChannels, type Measurement } from "./measure";
export { measureBytes, decodeForDetail, decodeShared, channelsOf, NO_WEB_AUDIO } from "./decode";
export { readWavHeader } from "./wavHeader";
export { decodeWaveform, encodeWaveform, reduceToBars, meter, compactSummary, type Envelope, type Bar } from "./waveformText";
export { mixFieldsFromMeasurement, isMeasuredPeak, PEAK_FLOOR_DB, ANALYSIS_VERSION } from "./mixFields";

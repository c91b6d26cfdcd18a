// The Report's model: pure functions from a take's capture records to the report object.
export { build_report, change_count, NO_CAPTURES, NOT_ENOUGH_WORK, type Report } from "./report";
export { from_bundle, type BundleCapture, type CaptureRecord } from "./records";
export type { Decision } from "./decisions";
export type { EvidenceItem } from "./evidence";
export type { Activity } from "./activities";
export { PAYLOAD_TYPES, type MemoryEvent } from "./memoryEvents";
export { is_sample_id, sample_record, SAMPLE_IDS } from "./samples";
export { greatest, least } from "./text";
export { lazily } from "./lazy";

// What the reader tells about one audio file.

export type Mode = "major" | "minor";
export type KeyChoice = { tonic: number; mode: Mode };

export type TempoReading =
  | { kind: "tempo"; bpm: number; source: "filename" | "loop" | "audio" }
  | { kind: "none"; reason: "one-shot" | "irregular" };

export type KeyReading =
  | { kind: "key"; tonic: number; mode: Mode; source: "filename" | "audio"; second: KeyChoice | null }
  | { kind: "root"; tonic: number; source: "filename" }
  | { kind: "note"; tonic: number; source: "audio" }
  | { kind: "none"; reason: "silent" | "drums" | "atonal" };

export type Reading = { durationSec: number; tempo: TempoReading; key: KeyReading };

export const ANALYSIS_RATE = 22050;
export const ANALYSIS_MAX_SEC = 90;

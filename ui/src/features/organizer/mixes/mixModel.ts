// What a mix's players show and decide, as plain functions: read-outs, review flags, the streaming
// estimate, which comments the playhead crossed and how strongly each one draws attention.
import type { OrganizerBounce, OrganizerComment } from "../../../lib/organizer";
import { shortClock } from "../../../lib/release";
import { isMeasuredPeak } from "../analysis";

const finite = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);
const oneDecimal = (v: number) => v.toFixed(1);
export const signed = (v: number) => `${v >= 0 ? "+" : ""}${v.toFixed(1)}`;

// A rejected start that a newer request superseded, or the web view's own abort, is not a failure.
export function isStalePlayRejection(token: number, currentToken: number, rejection: unknown): boolean {
  if (token !== currentToken) return true;
  return typeof rejection === "object" && rejection !== null && (rejection as { name?: unknown }).name === "AbortError";
}

export function commentsCrossed(comments: readonly OrganizerComment[], start: number, end: number): OrganizerComment[] {
  if (end < start) return [];
  return comments.filter((c) => start + 0.01 < c.timeSec && c.timeSec <= end + 0.05);
}

export function producerDynamicRangeDb(integratedLufs: number | null | undefined, peakDb: number | null | undefined): number | null {
  return finite(integratedLufs) && finite(peakDb) && isMeasuredPeak(peakDb) ? peakDb - integratedLufs : null;
}

export interface MixFact {
  label: string;
  value: string;
  tag?: string;
  empty: boolean;
}

function formatLabel(mix: Pick<OrganizerBounce, "sampleRate" | "bitDepth" | "channelCount">): string {
  const khz = `${Math.round((mix.sampleRate / 1000) * 10) / 10} kHz · `;
  const depth = finite(mix.bitDepth) ? `${mix.bitDepth}-bit · ` : "";
  const channels = mix.channelCount === 1 ? "mono" : mix.channelCount === 2 ? "stereo" : `${mix.channelCount}ch`;
  return khz + depth + channels;
}

export function mixFacts(mix: OrganizerBounce): MixFact[] {
  const truePeak = mix.peakKind === "true";
  const peak = isMeasuredPeak(mix.peakDb) ? mix.peakDb : null;
  const plr = producerDynamicRangeDb(mix.integratedLufs, mix.peakDb);
  const lra = finite(mix.dynamicRangeLu) ? mix.dynamicRangeLu : null;
  return [
    { label: "Length", value: mix.durationSec > 0 ? shortClock(mix.durationSec) : "—", empty: !(mix.durationSec > 0) },
    finite(mix.integratedLufs)
      ? { label: "Integrated loudness", value: `${oneDecimal(mix.integratedLufs)} LUFS`, empty: false }
      : { label: "Integrated loudness", value: "—", empty: true },
    {
      label: truePeak ? "True peak" : "Sample peak",
      value: peak === null ? "—" : `${signed(peak)} ${truePeak ? "dBTP" : "dBFS"}`,
      empty: peak === null,
    },
    { label: "Dynamics (peak-to-loudness ratio)", value: plr === null ? "—" : `${oneDecimal(plr)} dB`, tag: "PLR", empty: plr === null },
    lra === null
      ? { label: "Loudness range", value: "Too short for LRA", empty: true }
      : { label: "Loudness range (EBU R128)", value: `${oneDecimal(lra)} LU`, tag: "LRA", empty: false },
    { label: "Format", value: formatLabel(mix), empty: false },
  ];
}

export type Severity = "critical" | "warning" | "note";
export interface MasteringFlag {
  severity: Severity;
  text: string;
}

export function masteringFlags(mix: OrganizerBounce): MasteringFlag[] {
  const flags: MasteringFlag[] = [];
  // The analysis's floor for silence is no measured peak, so it raises no peak flag.
  if (mix.peakKind === "true" && isMeasuredPeak(mix.peakDb)) {
    if (mix.peakDb >= 0) flags.push({ severity: "critical", text: "True peak exceeds 0 dBTP" });
    else if (mix.peakDb > -1) flags.push({ severity: "warning", text: "Less than 1 dB true-peak headroom" });
    if (finite(mix.integratedLufs) && mix.integratedLufs > -14 && mix.peakDb > -2)
      flags.push({ severity: "warning", text: "Limited headroom for lossy streaming encodes" });
  }
  if (finite(mix.clippedSampleCount) && mix.clippedSampleCount > 0)
    flags.push({ severity: "critical", text: `${mix.clippedSampleCount.toLocaleString()} decoded samples at or above full scale` });
  if (finite(mix.stereoCorrelation) && mix.stereoCorrelation < 0)
    flags.push({ severity: "warning", text: "Negative stereo correlation may cancel in mono" });
  if (finite(mix.stereoBalanceDb) && Math.abs(mix.stereoBalanceDb) > 1)
    flags.push({ severity: "note", text: "Average left/right level differs by more than 1 dB" });
  if (finite(mix.dcOffsetDb) && mix.dcOffsetDb > -60) flags.push({ severity: "note", text: "DC offset is above -60 dBFS" });
  if (finite(mix.leadingSilenceSec) && mix.leadingSilenceSec > 2)
    flags.push({ severity: "note", text: "More than 2 seconds of leading audio below -60 dBFS" });
  if (finite(mix.trailingSilenceSec) && mix.trailingSilenceSec > 2)
    flags.push({ severity: "note", text: "More than 2 seconds of trailing audio below -60 dBFS" });
  return flags;
}

export interface NormalPreview {
  requestedGainDb: number;
  appliedGainDb: number;
  estimatedLufs: number;
  estimatedTruePeakDb: number;
  headroomLimited: boolean;
}

// Spotify's "Normal" level (−14 LUFS): turned down freely, turned up only to −1 dBTP.
export function spotifyNormalPreview(integratedLufs: number | null | undefined, truePeakDb: number | null | undefined): NormalPreview | null {
  if (!finite(integratedLufs) || !finite(truePeakDb)) return null;
  const requested = -14 - integratedLufs;
  const applied = requested <= 0 ? requested : Math.min(requested, -1 - truePeakDb);
  return {
    requestedGainDb: requested,
    appliedGainDb: applied,
    estimatedLufs: integratedLufs + applied,
    estimatedTruePeakDb: truePeakDb + applied,
    headroomLimited: applied < requested,
  };
}

export const COMMENT_LOOKAHEAD_SEC = 20;

// 1 for comments of an inactive mix or behind the playhead; fading in over the 20 s before it.
export function commentEmphasis(timeSec: number, active: boolean, positionSec: number): number {
  if (!active || timeSec <= positionSec) return 1;
  return Math.max(0, 1 - (timeSec - positionSec) / COMMENT_LOOKAHEAD_SEC);
}

// The next comment ahead of the playhead within 20 s, with the seconds left rounded up.
export function upcomingComment(comments: readonly OrganizerComment[], positionSec: number): { comment: OrganizerComment; inSec: number } | null {
  const ahead = comments
    .filter((c) => c.timeSec > positionSec && c.timeSec - positionSec <= COMMENT_LOOKAHEAD_SEC)
    .sort((a, b) => a.timeSec - b.timeSec)[0];
  return ahead ? { comment: ahead, inSec: Math.ceil(ahead.timeSec - positionSec) } : null;
}

// How long a crossed comment draws attention, and its text revealed letter by letter.
export const attentionMs = (text: string) => Math.min(2200, 700 + 22 * text.length);
export const revealedText = (text: string, elapsedMs: number) => Array.from(text).slice(0, Math.floor(elapsedMs / 22) + 1).join("");

// A meter's fill in percent of its scale, or none without a value.
export function meterFill(value: number | null | undefined, low: number, high: number): number | null {
  if (!finite(value)) return null;
  return Math.min(100, Math.max(0, ((value - low) / (high - low)) * 100));
}

// Mixes measured before the current analysis, or without a stored waveform, are measured again.
// A mix whose waveform has not loaded yet is judged once it has.
export const needsUpgrade = (mix: OrganizerBounce, currentVersion: number) =>
  Boolean(mix.sourcePath) && !mix.waveformPending && (!mix.waveformChannels || (mix.analysisVersion ?? 0) < currentVersion);

export const AUDIO_EXPORT_EXTENSIONS = ["wav", "wave", "aif", "aiff", "flac", "mp3", "m4a", "aac", "ogg"];

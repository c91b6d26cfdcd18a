// The Organizer's working copy as plain functions: reading any stored or imported release into one
// form, the form that is saved, new identities, the per-release overview and small layout rules.
import type { OrganizerAls, OrganizerBounce, OrganizerProject, OrganizerTrack, ReleaseType } from "../../../lib/organizer";
import { isMeasuredPeak } from "../analysis";
import { producerDynamicRangeDb } from "../mixes/mixModel";

// A track as the screen holds it: its final mix beside it, never stored.
export interface ScreenTrack extends OrganizerTrack {
  bounce: OrganizerBounce | null;
}

// A release as the screen holds it; `alsFiles` and `exports` serve only an older layout.
export interface ScreenRelease extends OrganizerProject {
  tracks: ScreenTrack[];
  alsFiles: OrganizerAls[];
  exports: OrganizerBounce[];
}

type Loose = Record<string, unknown>;
const isObject = (v: unknown): v is Loose => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const optionalText = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

// ---- identities -----------------------------------------------------------------------------

const ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";

export function randomLetters(count: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(count));
  return Array.from(bytes, (b) => ALPHABET[b % ALPHABET.length]).join("");
}

export const newReleaseId = (now = Date.now()) => `org-${now}`;
export const newTrackId = (now = Date.now()) => `track-${now.toString(36)}-${randomLetters(6)}`;
export const newSetId = (now = Date.now()) => `als-${now.toString(36)}-${randomLetters(6)}`;
export const newMixId = (now = Date.now()) => `exp-${now.toString(36)}-0-${randomLetters(5)}`;
export const newCommentId = (now = Date.now()) => `comment-${now.toString(36)}-${randomLetters(5)}`;

export function newTrack(now = Date.now()): ScreenTrack {
  return { id: newTrackId(now), title: "", comment: "", includeInExport: true, alsFile: null, bounces: [], finalBounceId: null, bounce: null };
}

export function newRelease(now = Date.now()): ScreenRelease {
  return withDerived({
    id: newReleaseId(now),
    name: "",
    artist: "",
    releaseDate: "",
    notes: "",
    releaseType: "album",
    tracks: [newTrack(now)],
    created_at_ms: now,
    updated_at_ms: now,
    origin: "native",
  });
}

// ---- reading stored values --------------------------------------------------------------------

const clampVolume = (v: unknown) => (typeof v === "number" && !Number.isNaN(v) ? Math.min(1, Math.max(0, v)) : 1);

export function lastPathSegment(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

function normalizeSet(value: unknown, now: number): OrganizerAls | null {
  if (!isObject(value) || typeof value.path !== "string") return null;
  return {
    id: typeof value.id === "string" ? value.id : newSetId(now),
    path: value.path,
    name: typeof value.name === "string" ? value.name : lastPathSegment(value.path),
  };
}

// The desktop's release list leaves each mix's waveform out: such a mix shows none until its
// release loads them (withWaveforms) and is saved without them, so the stored ones stay.
function normalizeMix(value: Loose): OrganizerBounce {
  const mix = { ...(value as unknown as OrganizerBounce), volume: clampVolume(value.volume) };
  if (!Array.isArray(value.peaks)) {
    mix.peaks = [];
    mix.waveformPending = true;
  }
  return mix;
}

export interface LoadedWaveform {
  peaks: number[];
  waveformChannels?: string[];
}

// The release with the waveforms loaded for its mixes that were listed without theirs. Not an
// edit: its time stays, so nothing is saved for it.
export function withWaveforms(release: ScreenRelease, loaded: Readonly<Record<string, LoadedWaveform>>): ScreenRelease {
  const fill = (mix: OrganizerBounce): OrganizerBounce => {
    const waveform = mix.waveformPending ? loaded[mix.id] : undefined;
    if (!waveform) return mix;
    const { waveformPending: _, ...rest } = mix;
    return waveform.waveformChannels ? { ...rest, peaks: waveform.peaks, waveformChannels: waveform.waveformChannels } : { ...rest, peaks: waveform.peaks };
  };
  return withDerived({ ...release, tracks: release.tracks.map((track) => ({ ...track, bounces: track.bounces.map(fill) })) });
}

export const waitsForWaveforms = (release: OrganizerProject) => release.tracks.some((track) => track.bounces.some((mix) => mix.waveformPending));

function normalizeTrack(value: Loose, now: number): OrganizerTrack {
  const listed = Array.isArray(value.bounces) ? value.bounces : isObject(value.bounce) ? [value.bounce] : [];
  const bounces = listed.filter(isObject).map(normalizeMix);
  const named = typeof value.finalBounceId === "string" && bounces.some((b) => b.id === value.finalBounceId);
  const track: OrganizerTrack = {
    id: typeof value.id === "string" ? value.id : newTrackId(now),
    title: text(value.title),
    comment: text(value.comment),
    includeInExport: value.includeInExport !== false,
    alsFile: normalizeSet(value.alsFile, now),
    bounces,
    finalBounceId: named ? (value.finalBounceId as string) : (bounces[0]?.id ?? null),
  };
  const sourceTrackId = optionalText(value.sourceTrackId);
  const alternate = optionalText(value.shareAlternateBounceId);
  if (sourceTrackId !== undefined) track.sourceTrackId = sourceTrackId;
  if (alternate !== undefined) track.shareAlternateBounceId = alternate;
  return track;
}

// Releases stored before tracks existed paired their sets and exports by position.
function olderTracks(value: Loose): Loose[] {
  const sets: unknown[] = Array.isArray(value.alsFiles)
    ? value.alsFiles
    : typeof value.alsPath === "string"
      ? [{ path: value.alsPath, ...(typeof value.alsName === "string" ? { name: value.alsName } : {}) }]
      : [];
  const exports: unknown[] = Array.isArray(value.exports) ? value.exports : [];
  return Array.from({ length: Math.max(sets.length, exports.length) }, (_, i) => ({
    alsFile: sets[i],
    bounces: isObject(exports[i]) ? [exports[i]] : [],
  }));
}

const RELEASE_TYPES: readonly ReleaseType[] = ["album", "ep", "single"];

export function withDerived(project: OrganizerProject): ScreenRelease {
  const tracks = project.tracks.map((t) => ({ ...t, bounce: t.bounces.find((b) => b.id === t.finalBounceId) ?? null }));
  return {
    ...project,
    tracks,
    alsFiles: tracks.flatMap((t) => (t.alsFile ? [t.alsFile] : [])),
    exports: tracks.flatMap((t) => t.bounces),
  };
}

export function normalizeProject(value: unknown, now = Date.now()): ScreenRelease | null {
  if (!isObject(value) || typeof value.id !== "string" || typeof value.name !== "string") return null;
  const rawTracks = Array.isArray(value.tracks) ? value.tracks.filter(isObject) : olderTracks(value);
  const project: OrganizerProject = {
    id: value.id,
    name: value.name,
    artist: text(value.artist),
    releaseDate: text(value.releaseDate),
    notes: text(value.notes),
    releaseType: RELEASE_TYPES.includes(value.releaseType as ReleaseType) ? (value.releaseType as string) : "album",
    tracks: rawTracks.map((t) => normalizeTrack(t, now)),
    created_at_ms: typeof value.created_at_ms === "number" ? value.created_at_ms : now,
    updated_at_ms: typeof value.updated_at_ms === "number" ? value.updated_at_ms : now,
    origin: typeof value.origin === "string" ? value.origin : "native",
    originManifest: value.originManifest,
    shareShowTime: value.shareShowTime === true,
  };
  const cover = value.coverImageDataUrl;
  if (typeof cover === "string" && cover.startsWith("data:image/")) project.coverImageDataUrl = cover;
  const producer = optionalText(value.sourceProducer);
  const shareId = optionalText(value.shareId);
  if (producer !== undefined) project.sourceProducer = producer;
  if (shareId !== undefined) project.shareId = shareId;
  if (project.originManifest === undefined) delete project.originManifest;
  return withDerived(project);
}

// ---- the stored form --------------------------------------------------------------------------

const MIX_FIELDS = [
  "id", "fileName", "sourcePath", "fileSizeBytes", "durationSec", "sampleRate", "channelCount", "peaks",
  "waveformPoints", "integratedLufs", "dynamicRangeLu", "maxMomentaryLufs", "maxMomentaryTimeSec",
  "maxShortTermLufs", "maxShortTermTimeSec", "peakDb", "samplePeakDb", "clippedSampleCount", "dcOffsetDb",
  "stereoCorrelation", "stereoBalanceDb", "bitDepth", "leadingSilenceSec", "trailingSilenceSec", "peakKind",
  "analysisVersion", "added_at_ms", "sourceBounceId",
] as const satisfies readonly (keyof OrganizerBounce)[];

function pick<T extends object>(from: T, keys: readonly (keyof T)[]): Partial<T> {
  const out: Partial<T> = {};
  for (const key of keys) if (from[key] !== undefined) out[key] = from[key];
  return out;
}

function mixForStorage(mix: OrganizerBounce, withWaveform: boolean): OrganizerBounce {
  const stored = {
    ...pick(mix, MIX_FIELDS),
    volume: clampVolume(mix.volume),
    timedComments: mix.timedComments ?? [],
    ownsAudioFile: mix.ownsAudioFile ?? false,
  } as OrganizerBounce;
  if (withWaveform && mix.waveformChannels !== undefined) stored.waveformChannels = mix.waveformChannels;
  // Never loaded: the core keeps the stored peaks of a mix sent without them.
  if (mix.waveformPending) delete (stored as Partial<OrganizerBounce>).peaks;
  return stored;
}

function trackForStorage(track: OrganizerTrack, withWaveform: (mixId: string) => boolean): OrganizerTrack {
  const stored: OrganizerTrack = {
    id: track.id,
    title: track.title,
    comment: track.comment,
    includeInExport: track.includeInExport,
    alsFile: track.alsFile,
    finalBounceId: track.finalBounceId,
    bounces: track.bounces.map((b) => mixForStorage(b, withWaveform(b.id))),
  };
  if (track.sourceTrackId !== undefined) stored.sourceTrackId = track.sourceTrackId;
  if (track.shareAlternateBounceId !== undefined) stored.shareAlternateBounceId = track.shareAlternateBounceId;
  return stored;
}

// Waveforms are large: on the desktop only the mixes measured since the last save send theirs.
export function projectForStorage(project: OrganizerProject, withWaveform: (mixId: string) => boolean = () => true): OrganizerProject {
  const stored: OrganizerProject = {
    id: project.id,
    name: project.name,
    artist: project.artist,
    releaseDate: project.releaseDate,
    notes: project.notes,
    releaseType: project.releaseType,
    tracks: project.tracks.map((t) => trackForStorage(t, withWaveform)),
    created_at_ms: project.created_at_ms,
    updated_at_ms: project.updated_at_ms,
    origin: project.origin ?? "native",
    shareShowTime: project.shareShowTime ?? false,
  };
  if (project.coverImageDataUrl !== undefined) stored.coverImageDataUrl = project.coverImageDataUrl;
  if (project.sourceProducer !== undefined) stored.sourceProducer = project.sourceProducer;
  if (project.shareId !== undefined) stored.shareId = project.shareId;
  if (project.originManifest !== undefined) stored.originManifest = project.originManifest;
  return stored;
}

// An untouched new release: nothing typed, chosen or added yet.
export function isFreshProject(project: OrganizerProject): boolean {
  const blank = (v: string | undefined) => (v ?? "").trim() === "";
  const track = project.tracks[0];
  return (
    project.origin !== "imported" &&
    blank(project.name) &&
    blank(project.artist) &&
    blank(project.releaseDate) &&
    blank(project.notes) &&
    !project.coverImageDataUrl &&
    project.tracks.length <= 1 &&
    (!track || (blank(track.title) && blank(track.comment) && !track.alsFile && track.bounces.length === 0))
  );
}

// ---- the overview -----------------------------------------------------------------------------

export interface Span {
  min: number;
  max: number;
}

export interface ReleaseOverview {
  trackCount: number;
  completedCount: number;
  totalSec: number;
  loudnessSpan: Span | null;
  plrSpan: Span | null;
  maximumTruePeak: number | null;
  clippedSampleCount: number;
  formatsMatch: boolean;
}

const finite = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);

function spanOf(values: number[]): Span | null {
  return values.length ? { min: Math.min(...values), max: Math.max(...values) } : null;
}

export function releaseOverview(project: Pick<OrganizerProject, "tracks">): ReleaseOverview {
  const included = project.tracks.filter((t) => t.includeInExport !== false);
  const finals = included.flatMap((t) => t.bounces.filter((b) => b.id === t.finalBounceId));
  const truePeaks = finals.filter((b) => b.peakKind === "true" && isMeasuredPeak(b.peakDb)).map((b) => b.peakDb);
  const distinct = (values: (number | null | undefined)[]) => new Set(values.filter(finite)).size <= 1;
  return {
    trackCount: included.length,
    completedCount: finals.length,
    totalSec: finals.reduce((sum, b) => sum + (finite(b.durationSec) ? b.durationSec : 0), 0),
    loudnessSpan: spanOf(finals.map((b) => b.integratedLufs).filter(finite)),
    plrSpan: spanOf(finals.map((b) => producerDynamicRangeDb(b.integratedLufs, b.peakDb)).filter(finite)),
    maximumTruePeak: truePeaks.length ? Math.max(...truePeaks) : null,
    clippedSampleCount: finals.reduce((sum, b) => sum + (finite(b.clippedSampleCount) ? b.clippedSampleCount : 0), 0),
    formatsMatch: distinct(finals.map((b) => b.sampleRate)) && distinct(finals.map((b) => b.channelCount)) && distinct(finals.map((b) => b.bitDepth)),
  };
}

// ---- small rules of the screen ----------------------------------------------------------------

const TITLE_EXTENSIONS = /\.(als|wav|aif|aiff|mp3|flac|m4a|ogg)$/i;

// A linked set's file name as a track title.
export const titleFromFileName = (name: string) => name.replace(TITLE_EXTENSIONS, "");

export const MENU_SIZE = { width: 188, height: 92 };
const MENU_MARGIN = 8;

// Where the row menu opens: at the point, moved left and up so that it stays 8 pixels inside the window.
export function menuPosition(x: number, y: number, viewport: { width: number; height: number }): { x: number; y: number } {
  const fit = (at: number, size: number, room: number) => Math.max(MENU_MARGIN, Math.min(at, room - size - MENU_MARGIN));
  return { x: fit(x, MENU_SIZE.width, viewport.width), y: fit(y, MENU_SIZE.height, viewport.height) };
}

export const CURRENT_TRACK_LINE = 96;

// The track the sticky bar marks: the first visible block whose bottom lies below the line, else the
// last visible one; -1 when none is visible.
export function currentTrackIndex(blocks: readonly { top: number; bottom: number }[], viewportHeight: number): number {
  let lastVisible = -1;
  for (const [i, block] of blocks.entries()) {
    const visible = block.bottom > 0 && block.top < viewportHeight;
    if (!visible) continue;
    if (block.bottom > CURRENT_TRACK_LINE) return i;
    lastVisible = i;
  }
  return lastVisible;
}

// Today in local time as year-month-day.
export function todayText(now = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}

// The next edit time: never behind the clock and always past the previous one.
export const nextUpdatedAt = (previous: number, now = Date.now()) => Math.max(now, previous + 1);

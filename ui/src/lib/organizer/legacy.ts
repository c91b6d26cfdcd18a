// Reader of the releases older versions kept in the web view's local storage. Lenient: anything
// that does not fit is dropped or given its default, never a reason to lose the rest.
import type { OrganizerAls, OrganizerBounce, OrganizerComment, OrganizerProject, OrganizerTrack } from "./types";

type Obj = Record<string, unknown>;

const isObject = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const nonEmpty = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);
const finite = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const number = (v: unknown): number | undefined => (typeof v === "number" ? v : undefined);

function rand6(): string {
  return Math.random().toString(36).slice(2, 8);
}

function lastComponent(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? "";
}

function mapLink(value: unknown): OrganizerAls | null {
  if (!isObject(value) || typeof value.path !== "string") return null;
  return {
    id: nonEmpty(value.id) ?? `als-${rand6()}`,
    path: value.path,
    name: nonEmpty(value.name) ?? lastComponent(value.path),
  };
}

function mapComment(value: unknown, now: number): OrganizerComment | null {
  if (!isObject(value) || typeof value.id !== "string") return null;
  return {
    id: value.id,
    timeSec: finite(value.timeSec) ?? 0,
    text: text(value.text),
    created_at_ms: finite(value.created_at_ms) ?? now,
  };
}

// Analysis facts that travel as "finite or none".
const FACTS = [
  "integratedLufs",
  "dynamicRangeLu",
  "maxMomentaryLufs",
  "maxMomentaryTimeSec",
  "maxShortTermLufs",
  "maxShortTermTimeSec",
  "samplePeakDb",
  "clippedSampleCount",
  "dcOffsetDb",
  "stereoCorrelation",
  "stereoBalanceDb",
  "bitDepth",
  "leadingSilenceSec",
  "trailingSilenceSec",
] as const;

function mapBounce(value: unknown, now: number): OrganizerBounce | null {
  if (!isObject(value) || typeof value.id !== "string") return null;
  const bounce: OrganizerBounce = {
    id: value.id,
    fileName: text(value.fileName),
    fileSizeBytes: finite(value.fileSizeBytes) ?? 0,
    durationSec: finite(value.durationSec) ?? 0,
    sampleRate: finite(value.sampleRate) ?? 0,
    channelCount: finite(value.channelCount) ?? 0,
    peaks: Array.isArray(value.peaks) ? value.peaks.filter((p): p is number => typeof p === "number") : [],
    peakDb: finite(value.peakDb) ?? 0,
    volume: typeof value.volume === "number" && !Number.isNaN(value.volume) ? Math.min(1, Math.max(0, value.volume)) : 1,
    added_at_ms: finite(value.added_at_ms) ?? now,
    timedComments: Array.isArray(value.timedComments)
      ? value.timedComments.map((c) => mapComment(c, now)).filter((c): c is OrganizerComment => c !== null)
      : [],
  };
  if (typeof value.sourcePath === "string") bounce.sourcePath = value.sourcePath;
  if (Array.isArray(value.waveformChannels)) {
    bounce.waveformChannels = value.waveformChannels.filter((c): c is string => typeof c === "string");
  }
  const points = number(value.waveformPoints);
  if (points !== undefined) bounce.waveformPoints = points;
  const version = number(value.analysisVersion);
  if (version !== undefined) bounce.analysisVersion = version;
  for (const key of FACTS) {
    const v = finite(value[key]);
    if (v !== undefined) bounce[key] = v;
  }
  if (value.peakKind === "true" || value.peakKind === "sample") bounce.peakKind = value.peakKind;
  return bounce;
}

function mapBounces(value: unknown, now: number): OrganizerBounce[] {
  if (!Array.isArray(value)) return [];
  return value.map((b) => mapBounce(b, now)).filter((b): b is OrganizerBounce => b !== null);
}

function mapTrack(value: Obj, now: number): OrganizerTrack {
  let bounces: OrganizerBounce[] = [];
  if (Array.isArray(value.bounces)) bounces = mapBounces(value.bounces, now);
  else if (isObject(value.bounce)) bounces = mapBounces([value.bounce], now);
  const named = typeof value.finalBounceId === "string" && bounces.some((b) => b.id === value.finalBounceId);
  return {
    id: nonEmpty(value.id) ?? `track-${rand6()}`,
    title: text(value.title),
    comment: text(value.comment),
    includeInExport: value.includeInExport !== false,
    alsFile: mapLink(value.alsFile),
    bounces,
    finalBounceId: named ? (value.finalBounceId as string) : (bounces[0]?.id ?? null),
  };
}

// Releases from before tracks existed: set links and mixes were kept side by side.
function pairReleaseLists(value: Obj, now: number): OrganizerTrack[] {
  let links: OrganizerAls[] = [];
  if (Array.isArray(value.alsFiles)) {
    links = value.alsFiles.map(mapLink).filter((l): l is OrganizerAls => l !== null);
  } else if (typeof value.alsPath === "string") {
    const link = mapLink({ path: value.alsPath, name: value.alsName });
    if (link) links = [link];
  }
  const mixes = mapBounces(value.exports, now);
  const count = Math.max(links.length, mixes.length);
  return Array.from({ length: count }, (_, i) => ({
    id: `track-${rand6()}-${i}`,
    title: "",
    comment: "",
    includeInExport: true,
    alsFile: links[i] ?? null,
    bounces: mixes[i] ? [mixes[i]] : [],
    finalBounceId: mixes[i]?.id ?? null,
  }));
}

export function mapLegacyToNative(value: unknown, now: number = Date.now()): OrganizerProject | null {
  if (!isObject(value) || typeof value.id !== "string" || typeof value.name !== "string") return null;
  const tracks = Array.isArray(value.tracks)
    ? value.tracks.filter(isObject).map((t) => mapTrack(t, now))
    : pairReleaseLists(value, now);
  const type = value.releaseType;
  const project: OrganizerProject = {
    id: value.id,
    name: value.name,
    artist: text(value.artist),
    releaseDate: text(value.releaseDate),
    notes: text(value.notes),
    releaseType: type === "album" || type === "ep" || type === "single" ? type : "album",
    tracks,
    created_at_ms: finite(value.created_at_ms) ?? now,
    updated_at_ms: finite(value.updated_at_ms) ?? now,
  };
  const cover = value.coverImageDataUrl;
  if (typeof cover === "string" && cover.startsWith("data:image/")) project.coverImageDataUrl = cover;
  return project;
}

export function parseLegacyProjects(raw: string | null | undefined): OrganizerProject[] {
  if (!raw) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const now = Date.now();
  return parsed.map((v) => mapLegacyToNative(v, now)).filter((p): p is OrganizerProject => p !== null);
}

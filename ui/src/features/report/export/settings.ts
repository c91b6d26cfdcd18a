// Export settings with their defaults, kept per project on this computer with named presets and
// a history of past exports (newest first, at most 100).

import { read_local, write_local } from "../../../lib/storage";

export const SECTIONS = [
  { id: "overview", label: "Overview" },
  { id: "chains", label: "Device chains" },
  { id: "reflections", label: "My reflections" },
  { id: "sound", label: "Sound summary" },
  { id: "time", label: "Time and timestamps" },
  { id: "evidence", label: "Captured evidence" },
] as const;

export const KINDS = [
  { id: "parameter", label: "Parameter changes" },
  { id: "device", label: "Device and chain changes" },
  { id: "notes", label: "Notes" },
  { id: "clips", label: "Clips" },
  { id: "saves", label: "Saves and versions" },
  { id: "other", label: "Other captured evidence" },
] as const;

export interface ExportSettings {
  scopeMode: "project" | "versions" | "sessions";
  versionIds: string[];
  sessionIds: string[];
  captureIds: string[];
  fromDate: string;
  toDate: string;
  sections: string[];
  kinds: string[];
  processing: string;
  track: string;
  device: string;
  parameter: string;
  minAmount: string;
  reading: "every" | "net";
  order: "chronological" | "version" | "track" | "device";
  direction: "oldest" | "newest";
  format: "pdf" | "text" | "csv";
  deviceTags: Record<string, string>;
  asOfMs?: number;
}

export function default_settings(captureIds: string[]): ExportSettings {
  return {
    scopeMode: "project",
    versionIds: [],
    sessionIds: [],
    captureIds,
    fromDate: "",
    toDate: "",
    sections: ["overview", "evidence", "chains", "time"],
    kinds: KINDS.map((k) => k.id),
    processing: "",
    track: "",
    device: "",
    parameter: "",
    minAmount: "",
    reading: "every",
    order: "chronological",
    direction: "oldest",
    format: "pdf",
    deviceTags: {},
  };
}

const is_object = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : null);
const one_of = <T extends string>(v: unknown, allowed: readonly T[], fallback: T): T => (allowed.includes(v as T) ? (v as T) : fallback);

// Stored settings over the defaults: missing keys take the default, unknown section and kind ids go.
export function restore_settings(stored: unknown, captureIds: string[]): ExportSettings {
  const d = default_settings(captureIds);
  if (!is_object(stored)) return d;
  const text = (k: keyof ExportSettings) => (typeof stored[k] === "string" ? (stored[k] as string) : (d[k] as string));
  const sections = texts(stored.sections);
  const kinds = texts(stored.kinds);
  const tags = is_object(stored.deviceTags)
    ? Object.fromEntries(Object.entries(stored.deviceTags).filter((e): e is [string, string] => typeof e[1] === "string"))
    : {};
  return {
    scopeMode: one_of(stored.scopeMode, ["project", "versions", "sessions"], d.scopeMode),
    versionIds: texts(stored.versionIds) ?? d.versionIds,
    sessionIds: texts(stored.sessionIds) ?? d.sessionIds,
    captureIds,
    fromDate: text("fromDate"),
    toDate: text("toDate"),
    sections: sections ? sections.filter((s) => SECTIONS.some((x) => x.id === s)) : d.sections,
    kinds: kinds ? kinds.filter((k) => KINDS.some((x) => x.id === k)) : d.kinds,
    processing: text("processing"),
    track: text("track"),
    device: text("device"),
    parameter: text("parameter"),
    minAmount: text("minAmount"),
    reading: one_of(stored.reading, ["every", "net"], d.reading),
    order: one_of(stored.order, ["chronological", "version", "track", "device"], d.order),
    direction: one_of(stored.direction, ["oldest", "newest"], d.direction),
    format: one_of(stored.format, ["pdf", "text", "csv"], d.format),
    deviceTags: tags,
    ...(typeof stored.asOfMs === "number" ? { asOfMs: stored.asOfMs } : {}),
  };
}

export const settings_key = (projectId: string) => `tavrin.report-export.v1.${projectId}`;
export const history_key = (projectId: string) => `tavrin.report-export-history.v1.${projectId}`;
export const PRODUCER_KEY = "tavrin-studio.producer-name";
export const HISTORY_MAX = 100;

export interface Preset {
  name: string;
  settings: ExportSettings;
}

export interface HistoryEntry {
  id: string;
  exportedAtMs: number;
  format: string;
  producerName: string;
  projectName: string;
  changeCount: number;
  versionCount: number;
  settings: ExportSettings;
}

function parse(raw: string | null): unknown {
  try {
    return raw === null ? null : JSON.parse(raw);
  } catch {
    return null;
  }
}

export function read_saved(projectId: string, captureIds: string[]): { last: ExportSettings; presets: Preset[] } | null {
  const v = parse(read_local(settings_key(projectId)));
  if (!is_object(v) || !is_object(v.last) || !Array.isArray(v.presets)) return null;
  const presets = v.presets
    .filter((p): p is { name: string; settings: unknown } => is_object(p) && typeof p.name === "string" && is_object(p.settings))
    .map((p) => ({ name: p.name, settings: restore_settings(p.settings, captureIds) }));
  return { last: restore_settings(v.last, captureIds), presets };
}

// Returns false when the browser would not keep it.
function write_checked(key: string, value: unknown): boolean {
  const text = JSON.stringify(value);
  write_local(key, text);
  return read_local(key) === text;
}

export const write_saved = (projectId: string, last: ExportSettings, presets: Preset[]) => write_checked(settings_key(projectId), { last, presets });

export function read_history(projectId: string, captureIds: string[]): HistoryEntry[] {
  const v = parse(read_local(history_key(projectId)));
  if (!Array.isArray(v)) return [];
  return v
    .filter((e): e is Record<string, unknown> => is_object(e) && typeof e.id === "string" && typeof e.exportedAtMs === "number" && is_object(e.settings))
    .map((e) => ({ ...(e as unknown as HistoryEntry), settings: restore_settings(e.settings, captureIds) }));
}

export function add_history(list: HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  if (list.some((e) => e.id === entry.id)) return list;
  return [entry, ...list].slice(0, HISTORY_MAX);
}

export const write_history = (projectId: string, list: HistoryEntry[]) => write_checked(history_key(projectId), list);

export const producer_name = () => (read_local(PRODUCER_KEY) ?? "").trim();

// A project's versions: one per Live Set file its takes name, oldest first. Pure; every screen
// recomputes it from the takes and the file ages.

import type { Take } from "../types";

export interface Version {
  id: string; // path key, or "session:<take id>" for a take without a set
  name: string;
  alsPath: string | null; // path key of the first take's set
  sessions: Take[]; // by start, oldest first
  recordedSessions: Take[];
  startedAtMs: number;
  predatesCapture: boolean;
  lastUpdatedAtMs: number;
  eventCount: number;
  creativeEventCount: number;
  live: boolean;
}

// Paths differing only in letter case, separator direction, white space around them or trailing
// slashes name the same file. A missing, empty or "0" path has no key.
export function path_key(path: string | null | undefined): string | null {
  const key = (path ?? "").trim().replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();
  return key === "" || key === "0" ? null : key;
}

// The file stem of a set path: last component without ".als" (any case), trimmed.
export function file_stem(path: string | null | undefined): string | null {
  const last = (path ?? "").split(/[\\/]/).pop() ?? "";
  const stem = last.trim().replace(/\.als$/i, "").trim();
  return stem === "" || stem === "0" ? null : stem;
}

export function version_display_name(version: Version): string {
  return version.alsPath !== null ? `${version.name}.als` : version.name;
}

function version_name(takes: Take[]): string {
  for (const t of takes) {
    const stem = file_stem(t.als_path);
    if (stem !== null) return stem;
  }
  for (const t of takes) {
    const label = (t.display_name ?? t.name ?? "").trim();
    if (label !== "") return label;
  }
  return "Untitled version";
}

// `fileAges`: by path key, the file's creation time (else its modification time).
export function versions_of(takes: Take[], fileAges: Map<string, number> = new Map()): Version[] {
  const groups = new Map<string, Take[]>();
  for (const t of takes) {
    const key = path_key(t.als_path) ?? `session:${t.id}`;
    const group = groups.get(key);
    if (group) group.push(t);
    else groups.set(key, [t]);
  }
  const versions: Version[] = [];
  for (const [id, group] of groups) {
    const sessions = [...group].sort((a, b) => a.started_at_ms - b.started_at_ms);
    const first = sessions[0];
    const alsPath = path_key(first.als_path);
    const age = alsPath !== null ? fileAges.get(alsPath) : undefined;
    const predatesCapture = age !== undefined && age < first.started_at_ms;
    versions.push({
      id,
      name: version_name(sessions),
      alsPath,
      sessions,
      recordedSessions: sessions.filter((t) => t.event_count > 0),
      startedAtMs: predatesCapture ? age : first.started_at_ms,
      predatesCapture,
      lastUpdatedAtMs: Math.max(...sessions.map((t) => t.last_updated_at_ms)),
      eventCount: sessions.reduce((sum, t) => sum + t.event_count, 0),
      creativeEventCount: sessions.reduce((sum, t) => sum + t.creative_event_count, 0),
      live: sessions.some((t) => t.ended_at_ms === null),
    });
  }
  return versions.sort((a, b) => a.startedAtMs - b.startedAtMs);
}

export function latest_version(versions: Version[]): Version | null {
  let latest: Version | null = null;
  for (const v of versions) if (latest === null || v.lastUpdatedAtMs > latest.lastUpdatedAtMs) latest = v;
  return latest;
}

export interface NameStem {
  stem: string;
  ordinal: number | null;
}

// "Song v2.als" → song / 2; "Song Extended 2" → song extended / 2; "Song" → song / none.
export function name_stem(name: string): NameStem {
  const text = name
    .toLocaleLowerCase()
    .replace(/\.als$/, "")
    .replace(/[_\-\s]+/g, " ")
    .trim();
  const tokens = text.split(" ");
  const at = tokens.findIndex((token) => /^v\d+$/.test(token));
  if (at >= 0) {
    const rest = tokens.filter((_, i) => i !== at).join(" ").trim();
    if (rest === "") return { stem: text, ordinal: null };
    return { stem: rest, ordinal: Number(tokens[at].slice(1)) };
  }
  const trailing = /^(.*?)(\d+)$/.exec(text);
  if (trailing && trailing[1].trim() !== "") return { stem: trailing[1].trim(), ordinal: Number(trailing[2]) };
  return { stem: text, ordinal: null };
}

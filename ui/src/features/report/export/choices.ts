// What the export's settings offer: the takes of the chosen scope, the days with evidence, and the
// tracks, devices and parameters the producer can narrow the evidence to.

import type { Sitting } from "../../../lib/takes";
import { day_key, local_midnight } from "../dates";
import type { Version } from "../scope";
import { within_scope, type ExportRecord } from "./records";
import type { ExportSettings } from "./settings";

export function scope_capture_ids(s: ExportSettings, sittings: Sitting[], versions: Version[]): string[] {
  if (s.scopeMode === "versions") return versions.filter((v) => s.versionIds.includes(v.id)).flatMap((v) => v.takes.map((t) => t.id));
  if (s.scopeMode === "sessions") return sittings.filter((x) => s.sessionIds.includes(x.id)).flatMap((x) => x.takes.map((t) => t.id));
  return sittings.flatMap((x) => x.takes.map((t) => t.id));
}

// Switching to versions or sessions with nothing chosen yet chooses them all.
export function with_scope_mode(s: ExportSettings, mode: ExportSettings["scopeMode"], sittings: Sitting[], versions: Version[]): Partial<ExportSettings> {
  if (mode === "versions" && s.versionIds.length === 0) return { scopeMode: mode, versionIds: versions.map((v) => v.id) };
  if (mode === "sessions" && s.sessionIds.length === 0) return { scopeMode: mode, sessionIds: sittings.map((x) => x.id) };
  return { scopeMode: mode };
}

// The local days with evidence in scope (plus the chosen ends), each list limited by the other end.
export function day_choices(records: ExportRecord[], s: ExportSettings): { from: string[]; to: string[] } {
  const captures = new Set(s.captureIds);
  const days = new Set(records.filter((r) => captures.has(r.captureId)).map((r) => day_key(local_midnight(r.atMs))));
  if (s.fromDate) days.add(s.fromDate);
  if (s.toDate) days.add(s.toDate);
  const all = [...days].sort();
  return {
    from: all.filter((d) => !s.toDate || d <= s.toDate),
    to: all.filter((d) => !s.fromDate || d >= s.fromDate),
  };
}

const distinct = (values: string[]) => [...new Set(values.filter(Boolean))].sort((a, b) => a.localeCompare(b));

// The values of the records in scope and date range; parameters only of the chosen device.
export function focus_choices(records: ExportRecord[], s: ExportSettings) {
  const pool = within_scope(records, s);
  return {
    tracks: distinct(pool.map((r) => r.track)),
    devices: distinct(pool.map((r) => r.device)),
    parameters: s.device ? distinct(pool.filter((r) => r.device === s.device).map((r) => r.parameter)) : [],
  };
}

// Whether the last work in a version reached its file. Only takes captured by a control-surface
// script that reports saves (0.13.3 and later) can be judged at all.

import { sittings, type Sitting } from "../takes";
import type { ObservedSave } from "./lineage";
import type { Version } from "./versions";

export interface ScriptVersionRow {
  session_id: string;
  script_version: string | null;
}

export const WATCHED_SINCE = [0, 13, 3];

// Dotted parts compared as numbers; a missing or non-numeric part counts 0.
export function version_at_least(version: string, minimum: number[]): boolean {
  const parts = version.split(".").map((p) => (/^\d+$/.test(p.trim()) ? Number(p.trim()) : 0));
  for (let i = 0; i < Math.max(parts.length, minimum.length); i++) {
    const a = parts[i] ?? 0;
    const b = minimum[i] ?? 0;
    if (a !== b) return a > b;
  }
  return true;
}

// Take ids whose every script row reports saves.
export function watched_takes(rows: ScriptVersionRow[]): Set<string> {
  const verdict = new Map<string, boolean>();
  for (const row of rows) {
    const ok = row.script_version !== null && version_at_least(row.script_version, WATCHED_SINCE);
    verdict.set(row.session_id, (verdict.get(row.session_id) ?? true) && ok);
  }
  return new Set([...verdict].filter(([, ok]) => ok).map(([id]) => id));
}

// True when the version's newest sitting with work is known not to have been saved.
export function work_not_saved(
  version: Version,
  saves: ObservedSave[],
  watched: Set<string>,
  fileModifiedMs: number | null,
): boolean {
  const all = sittings(version.sessions);
  const last = all[all.length - 1];
  if (!last) return false;
  if (last.takes.some((t) => t.ended_at_ms === null)) return false;
  if (last.takes.some((t) => !watched.has(t.id))) return false;
  if (fileModifiedMs !== null && fileModifiedMs >= last.start_ms) return false;
  const ids = new Set(last.takes.map((t) => t.id));
  return !saves.some((s) => ids.has(s.session_id));
}

export type SaveState =
  | { state: "live" }
  | { state: "saved" }
  | { state: "unsaved"; edits: number }
  | { state: "partly-unsaved"; edits: number; lastSaveMs: number };

// The save state of one sitting, from the times of its edits and of its saves.
export function sitting_save_state(
  sitting: Sitting,
  editTimesMs: number[],
  saves: ObservedSave[],
  watched: Set<string>,
  fileModifiedMs: number | null,
): SaveState {
  if (sitting.takes.some((t) => t.ended_at_ms === null)) return { state: "live" };
  if (editTimesMs.length === 0) return { state: "saved" };
  if (sitting.takes.some((t) => !watched.has(t.id))) return { state: "saved" };
  // Not spread into Math.max: a long take's edit times are more than one call's arguments may be.
  const lastEdit = editTimesMs.reduce((a, b) => Math.max(a, b), -Infinity);
  if (fileModifiedMs !== null && fileModifiedMs >= lastEdit) return { state: "saved" };
  const ids = new Set(sitting.takes.map((t) => t.id));
  const own = saves.filter((s) => ids.has(s.session_id));
  if (own.length === 0) return { state: "unsaved", edits: editTimesMs.length };
  const lastSaveMs = Math.max(...own.map((s) => s.saved_at_ms));
  const after = editTimesMs.filter((t) => t > lastSaveMs).length;
  return after === 0 ? { state: "saved" } : { state: "partly-unsaved", edits: after, lastSaveMs };
}

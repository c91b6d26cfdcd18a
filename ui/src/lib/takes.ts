// Rules over the take list that several parts of the frame share.

import type { Take } from "./types";

// A take that has recorded nothing but heartbeats and has no set is noise from an idle Live.
export function is_empty_capture(t: Take): boolean {
  return t.ended_at_ms === null && t.als_path === null && t.event_count - t.heartbeat_count <= 0;
}

export function visible_takes(takes: Take[]): Take[] {
  return takes.filter((t) => !is_empty_capture(t));
}

export const SITTING_GAP_MS = 14_400_000;

export interface Sitting {
  id: string; // its first take's id
  takes: Take[];
  als_path: string | null;
  set_name: string | null;
  start_ms: number;
  end_ms: number;
  events: number;
  work: number;
  merged: boolean;
}

function take_end(t: Take): number {
  return Math.max(t.started_at_ms, t.last_updated_at_ms);
}

// The figures that count sittings say so, since a set opened and left unchanged makes a project but no sitting.
export const SESSIONS_HINT = "Sessions with edits: a set opened without a change is not counted.";

// Takes on the same set within four hours of each other count as one sitting at the desk.
export function sittings(takes: Take[]): Sitting[] {
  const eligible = takes
    .filter((t) => t.take_origin !== "scanned" && t.creative_event_count > 0)
    .sort((a, b) => a.started_at_ms - b.started_at_ms);
  const out: Sitting[] = [];
  for (const t of eligible) {
    const prev = out[out.length - 1];
    if (prev && t.als_path !== null && prev.als_path === t.als_path && t.started_at_ms - prev.end_ms < SITTING_GAP_MS) {
      prev.takes.push(t);
      prev.end_ms = Math.max(prev.end_ms, take_end(t));
      prev.events += t.event_count;
      prev.work += t.creative_event_count;
      prev.merged = true;
    } else {
      out.push({
        id: t.id,
        takes: [t],
        als_path: t.als_path,
        set_name: t.project_name ?? t.display_name,
        start_ms: t.started_at_ms,
        end_ms: take_end(t),
        events: t.event_count,
        work: t.creative_event_count,
        merged: false,
      });
    }
  }
  return out;
}

// The set's file name without ".als"; Windows-style separators count too, since Live reports them as given.
function set_file_name(path: string | null | undefined): string | null {
  const file = path?.trim().split(/[\\/]/).pop() ?? "";
  const name = file.replace(/\.als$/i, "").trim();
  return name === "" ? null : name;
}

// Telemetry may report the set's path without its name: the file name then names the set.
export function set_name(t: Take | null | undefined): string | null {
  const name = t?.project_name?.trim() ?? "";
  if (name !== "" && name !== "0") return name;
  return set_file_name(t?.als_path) ?? set_file_name(t?.project_path);
}

export function open_take(takes: Take[]): Take | null {
  const open = takes.filter((t) => t.ended_at_ms === null);
  if (open.length === 0) return null;
  return open.reduce((a, b) => (b.last_updated_at_ms > a.last_updated_at_ms ? b : a));
}

// What the two greeting toasts say: the summary of work captured while the window was away, and the
// one-off "first time" notes when a new song, version or finished session shows up.

import { read_local, write_local } from "./storage";
import { sittings } from "./takes";
import type { Project, Take } from "./types";

export interface Visit {
  left_at: number | null;
  returned_at: number;
}

export interface AwaySummary {
  since: number;
  sittings: number;
  projects: { id: string; name: string; latest_take_id: string }[];
  take_ids: string[];
}

export function away_summary(visit: Visit, takes: Take[], projects: Project[]): AwaySummary | null {
  const { left_at, returned_at } = visit;
  if (left_at === null || !(left_at < returned_at)) return null;
  const away = takes.filter(
    (t) =>
      t.take_origin !== "scanned" &&
      t.ended_at_ms !== null &&
      t.started_at_ms > left_at &&
      t.started_at_ms < returned_at &&
      t.creative_event_count > 0,
  );
  if (away.length === 0) return null;
  const by_project = new Map<string, Take>();
  for (const t of away) {
    if (!t.project_id) continue;
    const prev = by_project.get(t.project_id);
    if (!prev || t.started_at_ms > prev.started_at_ms) by_project.set(t.project_id, t);
  }
  const list: AwaySummary["projects"] = [];
  for (const [id, newest] of by_project) {
    const name = projects.find((p) => p.id === id)?.display_name;
    if (name) list.push({ id, name, latest_take_id: newest.id });
  }
  return { since: left_at, sittings: sittings(away).length, projects: list, take_ids: away.map((t) => t.id) };
}

export function away_text(summary: AwaySummary, edits: number | null): string {
  const n = summary.sittings;
  let text = `Tavrin saved ${n} ${n === 1 ? "session" : "sessions"}`;
  if (summary.projects.length === 1) text += ` in ${summary.projects[0].name}`;
  else if (summary.projects.length > 1) text += ` in ${summary.projects.length} projects`;
  text += " · ";
  text += edits === null ? "Counting edits" : `${edits} ${edits === 1 ? "edit" : "edits"}`;
  return `${text}.`;
}

export type FirstTimeKind = "new-song" | "new-version" | "session-done";
export const FIRST_TIME_KINDS: FirstTimeKind[] = ["new-song", "new-version", "session-done"];
export const FIRST_TIMES_KEY = "tavrin-studio.first-times.v1";

export interface FirstTime {
  kind: FirstTimeKind;
  take: Take;
  title: string;
  body: string;
  action: string;
}

export function shown_first_times(): Set<FirstTimeKind> {
  const raw = read_local(FIRST_TIMES_KEY);
  if (raw === null) return new Set();
  try {
    const parsed = JSON.parse(raw);
    if (!Array.isArray(parsed)) return new Set(FIRST_TIME_KINDS);
    return new Set(parsed.filter((k): k is FirstTimeKind => FIRST_TIME_KINDS.includes(k)));
  } catch {
    // Unreadable: better to stay quiet than to repeat a greeting.
    return new Set(FIRST_TIME_KINDS);
  }
}

export function mark_first_time_shown(kind: FirstTimeKind): void {
  const shown = shown_first_times();
  shown.add(kind);
  write_local(FIRST_TIMES_KEY, JSON.stringify([...shown]));
}

function project_label(take: Take, projects: Project[]): string {
  return projects.find((p) => p.id === take.project_id)?.display_name || take.project_name || "this song";
}

export function first_time_candidate(
  previous: Take[],
  next: Take[],
  projects: Project[],
  shown: Set<FirstTimeKind>,
): FirstTime | null {
  const before = new Map(previous.map((t) => [t.id, t]));
  const fresh = next.filter((t) => !before.has(t.id) && t.project_id && t.take_origin !== "scanned");
  for (const kind of FIRST_TIME_KINDS) {
    if (shown.has(kind)) continue;
    if (kind === "new-song") {
      const t = fresh.find((f) => !previous.some((p) => p.project_id === f.project_id));
      if (t) {
        const project = project_label(t, projects);
        return {
          kind,
          take: t,
          title: "New song in Tavrin",
          body: `You opened ${project} in Ableton, so Tavrin started a project for it. There is nothing to set up.`,
          action: "See it in Projects",
        };
      }
    } else if (kind === "new-version") {
      const t = fresh.find(
        (f) =>
          f.als_path !== null &&
          previous.some((p) => p.project_id === f.project_id) &&
          !previous.some((p) => p.project_id === f.project_id && p.als_path === f.als_path),
      );
      if (t) {
        const versions = new Set(next.filter((n) => n.project_id === t.project_id && n.als_path).map((n) => n.als_path)).size;
        const project = project_label(t, projects);
        return {
          kind,
          take: t,
          title: `That's version ${versions}`,
          body: `${project} is on a new .als file. The Timeline lines it up with the others, so you can step back to any of them.`,
          action: "See it in the Changelog",
        };
      }
    } else {
      const t = next.find((n) => {
        const was = before.get(n.id);
        return (
          was &&
          was.ended_at_ms === null &&
          n.ended_at_ms !== null &&
          n.project_id &&
          n.take_origin !== "scanned" &&
          n.creative_event_count > 0 &&
          !next.some((o) => o.project_id === n.project_id && o.ended_at_ms === null)
        );
      });
      if (t) {
        const project = project_label(t, projects);
        return {
          kind,
          take: t,
          title: "Session saved",
          body: `Your session on ${project} has ended. The Log has how long you worked and what you changed.`,
          action: "Open the Log",
        };
      }
    }
  }
  return null;
}

// Recognising the project of the set Live has open, and what to tell the producer about it:
// where the last session stands and what they left for the next one.
import type { Reflection } from "../../lib/reflections/loader";
import type { NotePage } from "../../lib/notes/oldNotebook";
import { sittings, type Sitting } from "../../lib/takes";
import type { Project } from "../../lib/types";

export const CONTINUE_WITHIN_MS = 14_400_000;

// Live may report either separator and any letter case.
export function normalise_path(path: string | null | undefined): string {
  return (path ?? "").trim().replace(/\//g, "\\").replace(/\\+$/, "").toLowerCase();
}

export function recognise_project(open_path: string | null | undefined, projects: Project[]): Project | null {
  const path = normalise_path(open_path);
  if (!path.endsWith(".als")) return null;
  const exact = projects.filter(
    (p) => normalise_path(p.ableton_path) === path || (p.captures ?? []).some((t) => normalise_path(t.als_path) === path),
  );
  if (exact.length > 0) return exact.length === 1 ? exact[0] : null;
  const folders = projects
    .map((p) => ({ project: p, folder: normalise_path(p.ableton_path) }))
    .filter(({ folder }) => folder !== "" && !folder.endsWith(".als") && path.startsWith(`${folder}\\`))
    .sort((a, b) => b.folder.length - a.folder.length);
  if (folders.length === 0) return null;
  if (folders.length > 1 && folders[0].folder.length === folders[1].folder.length) return null;
  return folders[0].project;
}

export interface ResumeRequest {
  path: string;
  project_id: string;
  sequence: number;
}

// A new request, numbered `sequence`, whenever the pair (path, project) changes; a path without a
// project clears it.
export function next_request(
  current: ResumeRequest | null,
  path: string | null,
  project: Project | null,
  sequence: number,
): ResumeRequest | null {
  if (!project || path === null) return null;
  const normalised = normalise_path(path);
  if (current && current.path === normalised && current.project_id === project.id) return current;
  return { path: normalised, project_id: project.id, sequence };
}

export type SessionLine =
  | { kind: "first" }
  | { kind: "continuing"; start_ms: number; same_day: boolean }
  | { kind: "new"; end_ms: number; ended_today: boolean; length_ms: number; edits: number | null };

const same_day = (a: number, b: number) => new Date(a).toDateString() === new Date(b).toDateString();

export function session_line(project: Project, path: string, now: number, edits: (s: Sitting) => number | null): SessionLine {
  const takes = (project.captures ?? []).filter((t) => normalise_path(t.als_path) === path);
  const latest = sittings(takes).reduce<Sitting | null>((best, s) => (best === null || s.end_ms > best.end_ms ? s : best), null);
  if (!latest) return { kind: "first" };
  if (now - latest.end_ms < CONTINUE_WITHIN_MS) return { kind: "continuing", start_ms: latest.start_ms, same_day: same_day(latest.start_ms, now) };
  return {
    kind: "new",
    end_ms: latest.end_ms,
    ended_today: same_day(latest.end_ms, now),
    length_ms: Math.max(0, latest.end_ms - latest.start_ms),
    edits: edits(latest),
  };
}

// 1h 5m, 12m, or < 1m.
export function session_length(ms: number): string {
  const minutes = Math.floor(ms / 60_000);
  if (minutes < 1) return "< 1m";
  const hours = Math.floor(minutes / 60);
  return hours > 0 ? `${hours}h ${minutes % 60}m` : `${minutes}m`;
}

export interface ProjectMemory {
  next: Reflection | null;
  reflections: Reflection[];
  notes: NotePage[];
}

export const EMPTY_MEMORY: ProjectMemory = { next: null, reflections: [], notes: [] };

function scoped_to(reflection: Reflection, project_id: string): boolean {
  try {
    const parsed: unknown = JSON.parse(reflection.scopeKey);
    return Array.isArray(parsed) && parsed[0] === project_id;
  } catch {
    return false;
  }
}

export function project_memory(project: Project, reflections: Reflection[], notes: NotePage[]): ProjectMemory {
  const next_key = `next-session:${project.id}`;
  const take_ids = new Set((project.captures ?? []).map((t) => t.id));
  const mine = reflections
    .filter((r) => r.text.trim() !== "")
    .filter((r) => r.scopeKey === next_key || scoped_to(r, project.id) || r.captureIds.some((id) => take_ids.has(id)))
    .sort((a, b) => b.createdAtMs - a.createdAtMs);
  const next = mine.find((r) => r.scopeKey === next_key) ?? null;
  return {
    next,
    reflections: mine.filter((r) => r !== next),
    notes: notes
      .filter((n) => n.project_id === project.id && (n.title.trim() !== "" || n.body.trim() !== ""))
      .sort((a, b) => b.updated_at_ms - a.updated_at_ms),
  };
}

export const has_memory = (m: ProjectMemory) => m.next !== null || m.reflections.length > 0 || m.notes.length > 0;

// Older reports called a session a sitting.
export function reflection_label(r: Reflection): string {
  const label = r.context.trim() || r.scopeLabel.trim() || "Reflection";
  return label.replace(/^Sitting feeling:/, "Session feeling:").replace(/^Next sitting:/, "Next session:");
}

// The library guides at the top of the Projects screen, without React: which tip shows, and when the
// music-folder card shows.

import { read_local, write_local } from "../../lib/storage";
import { sittings, type Sitting } from "../../lib/takes";
import type { Project, Take } from "../../lib/types";

export const TIPS_DISMISSED_KEY = "tavrin-studio.nudges.dismissed.v1";
export const FOLDER_CONNECTED_KEY = "tavrin-studio.nudges.folder-connected.v1";

export type TipId = "connect-folder" | "first-session" | "versions" | "sessions";

export type Tip =
  | { id: "connect-folder" }
  | { id: "first-session"; name: string; take_id: string }
  | { id: "versions"; name: string; project_id: string; versions: number }
  | { id: "sessions"; name: string; project_id: string; take_id: string; sessions: number };

// Tips dismissed or followed; null when the stored value cannot be read, which hides every tip.
export function dismissed_tips(raw: string | null): Set<string> | null {
  if (raw === null) return new Set();
  try {
    const value: unknown = JSON.parse(raw);
    return Array.isArray(value) ? new Set(value.filter((v): v is string => typeof v === "string")) : null;
  } catch {
    return null;
  }
}

// A storage that cannot be read counts as set.
export function folder_connected(): boolean {
  try {
    return window.localStorage.getItem(FOLDER_CONNECTED_KEY) === "1";
  } catch {
    return true;
  }
}

export const mark_folder_connected = () => write_local(FOLDER_CONNECTED_KEY, "1");

// Set when any tip is followed or dismissed; tips stay hidden until the interface restarts.
let tipsDoneThisRun = false;

export function tips_done_this_run(): boolean {
  return tipsDoneThisRun;
}

export function put_tip_away(id: TipId, dismissed: ReadonlySet<string>): void {
  tipsDoneThisRun = true;
  write_local(TIPS_DISMISSED_KEY, JSON.stringify([...new Set([...dismissed, id])]));
}

export function reset_tips_for_tests(): void {
  tipsDoneThisRun = false;
}

const last_take = (sitting: Sitting) => sitting.takes[sitting.takes.length - 1];

interface ProjectLook {
  project: Project;
  ended: Sitting[];
  versions: number;
}

export function choose_tip(projects: readonly Project[], takes: readonly Take[], dismissed: ReadonlySet<string> | null, connected: boolean): Tip | null {
  if (dismissed === null) return null;
  const byProject = new Map<string, Take[]>();
  for (const take of takes) if (take.project_id) byProject.set(take.project_id, [...(byProject.get(take.project_id) ?? []), take]);
  const looks: ProjectLook[] = projects
    .filter((p) => p.archived_at_ms === null)
    .sort((a, b) => b.last_updated_at_ms - a.last_updated_at_ms)
    .map((project) => {
      const own = byProject.get(project.id) ?? [];
      return {
        project,
        ended: sittings(own.filter((x) => x.ended_at_ms !== null)),
        versions: new Set(own.map((x) => x.als_path ?? "").filter((p) => p !== "")).size,
      };
    });
  const scanned = looks.some((l) => (byProject.get(l.project.id) ?? []).some((x) => x.take_origin === "scanned"));
  const candidates: (Tip | null)[] = [
    !connected && !looks.some((l) => l.project.folder_metadata) && !scanned ? { id: "connect-folder" } : null,
    (() => {
      const l = looks.find((x) => x.ended.length > 0);
      return l ? { id: "first-session", name: l.project.display_name, take_id: last_take(l.ended[l.ended.length - 1]).id } : null;
    })(),
    (() => {
      const l = looks.find((x) => x.versions >= 2);
      return l ? { id: "versions", name: l.project.display_name, project_id: l.project.id, versions: l.versions } : null;
    })(),
    (() => {
      const l = looks.find((x) => x.ended.length >= 3);
      return l
        ? { id: "sessions", name: l.project.display_name, project_id: l.project.id, take_id: last_take(l.ended[l.ended.length - 1]).id, sessions: l.ended.length }
        : null;
    })(),
  ];
  return candidates.find((tip): tip is Tip => tip !== null && !dismissed.has(tip.id)) ?? null;
}

export const read_dismissed_tips = () => dismissed_tips(read_local(TIPS_DISMISSED_KEY));

export interface FolderSuggestion {
  path: string;
  name: string;
  newSongs: number;
  source: "captured" | "usual";
}

export interface CardState {
  suggestion: FolderSuggestion | null;
  asked: boolean;
  dismissed: boolean;
}

export function first_suggestion(value: unknown): FolderSuggestion | null {
  const first: unknown = Array.isArray(value) ? value[0] : null;
  if (typeof first !== "object" || first === null) return null;
  const s = first as Record<string, unknown>;
  if (typeof s.path !== "string" || typeof s.name !== "string" || typeof s.newSongs !== "number") return null;
  return { path: s.path, name: s.name, newSongs: s.newSongs, source: s.source === "captured" ? "captured" : "usual" };
}

export function card_shows(card: CardState, { ready, busy, projects }: { ready: boolean; busy: boolean; projects: number }): boolean {
  if (!card.suggestion || !ready || busy) return false;
  return card.asked || (projects === 0 && !card.dismissed);
}

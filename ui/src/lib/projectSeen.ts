// When each project was last shown on the Changelog or the Report, for the Projects screen's
// new-session badges.

import { read_local_json, write_local } from "./storage";

export const PROJECT_SEEN_KEY = "tavrin-studio.project-seen.v1";

export function project_seen(): Record<string, number> {
  const raw = read_local_json<unknown>(PROJECT_SEEN_KEY, {});
  const out: Record<string, number> = {};
  if (raw && typeof raw === "object" && !Array.isArray(raw)) {
    for (const [id, ms] of Object.entries(raw)) if (typeof ms === "number" && Number.isFinite(ms)) out[id] = ms;
  }
  return out;
}

export function mark_project_seen(project_id: string, now = Date.now()): void {
  write_local(PROJECT_SEEN_KEY, JSON.stringify({ ...project_seen(), [project_id]: now }));
}

// Pure rules of the Changelog around the versions: which take a report opens on, how long a capture
// ran, whether the current take is capturing into another project, the release cover that matches a
// project, and the project switcher's rows.

import { sittings, type Version } from "../../lib/history";
import { releaseNameKey } from "../../lib/release";
import type { Project, Take } from "../../lib/types";

// The take both report buttons open: the last take of the newest sitting, else the last take.
export function report_take(version: Version): Take | null {
  const all = sittings(version.sessions);
  const newest = all[all.length - 1];
  if (newest) return newest.takes[newest.takes.length - 1];
  return version.sessions[version.sessions.length - 1] ?? null;
}

// A take of the version is being captured now: Live is there with it open (the frame's live take),
// though no edit may have arrived yet. A take the core still holds open after Live went is not live.
export const capturing_now = (version: Version, live_take_id: string | null) =>
  live_take_id !== null && version.sessions.some((s) => s.id === live_take_id && s.take_origin !== "scanned" && s.ended_at_ms === null);

export function newest_path(version: Version): string | null {
  for (let i = version.sessions.length - 1; i >= 0; i--) if (version.sessions[i].als_path) return version.sessions[i].als_path;
  return null;
}

// A translatable duration: "In progress", "1h 5m", "5m" or "< 1m".
export function capture_length(take: Take): { text: string; values?: Record<string, number> } {
  if (take.ended_at_ms === null) return { text: "In progress" };
  const minutes = Math.floor(Math.max(0, take.ended_at_ms - take.started_at_ms) / 60_000);
  if (minutes < 1) return { text: "< 1m" };
  if (minutes < 60) return { text: "{m}m", values: { m: minutes } };
  return { text: "{h}h {m}m", values: { h: Math.floor(minutes / 60), m: minutes % 60 } };
}

// A set or folder path as a folder key: a set stands for its folder; case and separators do not count.
export function folder_key(path: string | null | undefined): string | null {
  let key = (path ?? "").trim().replace(/\\/g, "/");
  if (/\.als$/i.test(key)) key = key.slice(0, key.lastIndexOf("/") + 1);
  key = key.replace(/\/+$/, "").toLocaleLowerCase();
  return key === "" ? null : key;
}

export interface Elsewhere {
  open: string | null; // the set Live has open, null when unknown
  bound: string | null; // the project the take files into, null when unknown
}

// The current take files into a project whose set is not the one Live is recording.
export function capturing_elsewhere(take: Take | null, projects: Project[]): Elsewhere | null {
  if (!take?.project_id) return null;
  const project = projects.find((p) => p.id === take.project_id);
  if (!project) return null;
  const takeFolder = folder_key(take.project_path);
  const projectFolder = folder_key(project.ableton_path);
  let differs: boolean;
  if (takeFolder !== null && projectFolder !== null) differs = takeFolder !== projectFolder;
  else {
    const a = take.project_name?.trim();
    const b = project.ableton_name?.trim();
    if (!a || !b) return null;
    differs = a.toLocaleLowerCase() !== b.toLocaleLowerCase();
  }
  if (!differs) return null;
  const open = take.project_name?.trim() || take.als_path?.trim() || null;
  const bound = project.display_name.trim() || project.ableton_name?.trim() || null;
  return { open, bound };
}

export interface ReleaseCover {
  name: string;
  coverImageDataUrl?: string | null;
}

// The cover of the one release named like the project; none when zero or several match. Only an
// image data address is used, so a stored value can never make the page fetch anything.
export function cover_for(projectName: string, releases: ReleaseCover[]): string | null {
  const wanted = releaseNameKey(projectName);
  if (wanted === "") return null;
  const matches = releases.filter((r) => releaseNameKey(r.name ?? "") === wanted);
  if (matches.length !== 1) return null;
  const url = matches[0].coverImageDataUrl ?? null;
  return url && /^data:image\/[a-z0-9.+-]+;base64,/i.test(url) ? url : null;
}

// The switcher's projects: newest update first, then by name; "recent" keeps the first 8.
export function switcher_rows(projects: Project[], query: string, view: "recent" | "all"): Project[] {
  const wanted = query.trim().toLocaleLowerCase();
  const sorted = projects
    .filter((p) => wanted === "" || p.display_name.toLocaleLowerCase().includes(wanted))
    .sort((a, b) => b.last_updated_at_ms - a.last_updated_at_ms || a.display_name.localeCompare(b.display_name));
  return view === "recent" ? sorted.slice(0, 8) : sorted;
}

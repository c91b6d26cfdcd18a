// What a report covers: versions (takes on one set file), the sitting, version or project around a
// selected take, and the names and dates its header shows.

import { sittings, type Sitting } from "../../lib/takes";
import type { Project, Take } from "../../lib/types";
import { day_text, month_day, time_text } from "./dates";

export type Scope = "sitting" | "version" | "project";
export type Tab = "log" | "flow" | "devices" | "overview";

export const SCOPES: { id: Scope; label: string; description: string }[] = [
  { id: "sitting", label: "One session", description: "One stretch of work on a version." },
  { id: "version", label: "One version", description: "Every session on one Ableton file." },
  { id: "project", label: "Whole project", description: "All versions and their sessions." },
];

export const TABS: { id: Tab; label: string }[] = [
  { id: "log", label: "Log" },
  { id: "flow", label: "Project history" },
  { id: "devices", label: "Device chains" },
  { id: "overview", label: "Overview" },
];

export const scope_label = (s: Scope) => SCOPES.find((x) => x.id === s)!.label;

export interface Version {
  id: string;
  name: string;
  takes: Take[];
  recorded: Take[];
}

const by_start = (a: Take, b: Take) => a.started_at_ms - b.started_at_ms;

export function version_key(t: Take): string {
  const path = (t.als_path ?? "").replace(/\\/g, "/").trim().toLowerCase();
  return path === "" || path === "0" ? `session:${t.id}` : path;
}

function als_file_name(path: string | null | undefined): string | undefined {
  const p = (path ?? "").trim();
  if (p === "" || p === "0") return undefined;
  const file = p.split(/[\\/]/).pop() ?? "";
  const name = file.replace(/\.als$/i, "").trim();
  return name === "" ? undefined : name;
}

const non_empty = (s: string | null | undefined) => {
  const v = (s ?? "").trim();
  return v === "" ? undefined : v;
};

// Takes grouped by set file, as the Changelog groups them; ordered by their first take.
export function versions_of(takes: Take[]): Version[] {
  const groups = new Map<string, Take[]>();
  for (const t of [...takes].sort(by_start)) {
    const key = version_key(t);
    groups.set(key, [...(groups.get(key) ?? []), t]);
  }
  return [...groups.entries()]
    .map(([id, list]) => ({
      id,
      name:
        list.map((t) => als_file_name(t.als_path)).find(Boolean) ??
        list.map((t) => non_empty(t.display_name) ?? non_empty(t.name)).find(Boolean) ??
        "Untitled version",
      takes: list,
      recorded: list.filter((t) => t.event_count > 0),
    }))
    .sort((a, b) => a.takes[0].started_at_ms - b.takes[0].started_at_ms);
}

const AUTO_NAME = /^session\d{6,}$/i;
const usable = (s: string | null | undefined) => {
  const v = non_empty(s);
  return v && v !== "0" && !AUTO_NAME.test(v) ? v : undefined;
};

// A take's own set name, from the most telling field it has.
export function take_set_name(t: Take): string | undefined {
  return als_file_name(t.als_path) ?? usable(t.display_name) ?? usable(t.capture_name) ?? non_empty(t.project_name);
}

export function set_name_of(takes: Take[]): string {
  for (const t of takes) {
    const name = take_set_name(t);
    if (name) return name;
  }
  return "Unnamed set";
}

export interface Resolved {
  scope: Scope;
  selected: Take;
  projectTakes: Take[];
  takes: Take[];
  version: Version | undefined;
  versions: Version[];
  sitting: Sitting | undefined;
  sittings: Sitting[];
}

// The takes a report covers, from the selected take and the scope.
export function resolve_scope(all: Take[], selectedId: string, scope: Scope): Resolved | null {
  const selected = all.find((t) => t.id === selectedId);
  if (!selected) return null;
  const projectTakes = (selected.project_id ? all.filter((t) => t.project_id === selected.project_id) : [selected]).sort(by_start);
  const versions = versions_of(projectTakes);
  const version = versions.find((v) => v.takes.some((t) => t.id === selected.id));
  const all_sittings = sittings(projectTakes);
  const sitting = all_sittings.find((s) => s.takes.some((t) => t.id === selected.id));
  let takes: Take[];
  if (scope === "sitting") takes = sitting ? sitting.takes : [selected];
  else if (scope === "version") takes = version && version.recorded.length > 0 ? version.recorded : version ? [version.takes[0]] : [];
  else takes = all_sittings.flatMap((s) => s.takes).sort(by_start);
  if (takes.length === 0) takes = [selected];
  return { scope, selected, projectTakes, takes, version, versions, sitting, sittings: all_sittings };
}

export function report_title(project: Project | undefined, selected: Take): string {
  return non_empty(project?.display_name) ?? non_empty(selected.project_name) ?? "Project";
}

// The report's dates from its first and last evidence item.
export function date_range(first: number | undefined, last: number | undefined): string {
  if (first === undefined || last === undefined) return "No captured activity yet";
  const a = new Date(first);
  const b = new Date(last);
  if (a.getFullYear() === b.getFullYear()) {
    if (a.getMonth() === b.getMonth() && a.getDate() === b.getDate()) return `${month_day(first)}, ${a.getFullYear()}`;
    return `${month_day(first)} – ${month_day(last)}, ${a.getFullYear()}`;
  }
  return `${day_text(first)} – ${day_text(last)}`;
}

// A take is open on screen only while Live is there capturing it (`live_take_id`). One left open by a
// Live that went away ends, as the core's watchdog will end it, at its last activity.
export const capture_open = (takes: Take[], live_take_id: string | null) =>
  takes.some((t) => t.id === live_take_id && t.ended_at_ms === null);

export function as_shown(take: Take, live_take_id: string | null): Take {
  if (take.ended_at_ms !== null || take.id === live_take_id) return take;
  return { ...take, ended_at_ms: Math.max(take.started_at_ms, take.last_updated_at_ms) };
}

// The label the Overview shows: scope, set and, for a sitting, when it began.
export function overview_scope_label(r: Resolved): string {
  const parts = [scope_label(r.scope)];
  if (r.scope !== "project") parts.push(set_name_of(r.version?.takes ?? [r.selected]));
  if (r.scope === "sitting") {
    const start = r.sitting?.start_ms ?? r.selected.started_at_ms;
    parts.push(`${day_text(start)} ${time_text(start)}`);
  }
  return parts.join(" · ");
}

// Sittings that have a take in the version, for the "Session" list.
export function sittings_of_version(r: Resolved): Sitting[] {
  if (!r.version) return [];
  const ids = new Set(r.version.takes.map((t) => t.id));
  return r.sittings.filter((s) => s.takes.some((t) => ids.has(t.id)));
}

// The newest recorded take of a version (its newest take when none recorded).
export function version_entry_take(v: Version): Take {
  const list = v.recorded.length > 0 ? v.recorded : v.takes;
  return list[list.length - 1];
}

export function cycle_version(versions: Version[], current: Version | undefined, step: 1 | -1): Version | undefined {
  if (versions.length === 0) return undefined;
  const at = current ? versions.findIndex((v) => v.id === current.id) : -1;
  return versions[(at + step + versions.length) % versions.length];
}

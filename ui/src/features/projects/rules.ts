// The Projects screen's rules over the library: labels, durations, sizes, sorting and filtering,
// which take a button opens, and the order in which a session's takes are deleted.

import { failure_text } from "../../lib/errors";
import { path_key } from "../../lib/history";
import { fill, type Values } from "../../lib/i18n";
import { sittings, type Sitting } from "../../lib/takes";
import type { Project, Take } from "../../lib/types";

// ---- labels --------------------------------------------------------------------------------------

const CLOCK_NAME = /^session[\s_-]*\d{6,}$/i;

function usable(value: string | null | undefined, clock_names_too: boolean): string | null {
  const text = (value ?? "").trim();
  if (text === "" || text === "0") return null;
  if (clock_names_too && CLOCK_NAME.test(text)) return null;
  return text;
}

export function file_name(path: string | null | undefined): string {
  const parts = (path ?? "").split(/[\\/]/).filter((p) => p !== "");
  return parts[parts.length - 1] ?? "";
}

// A made-up clock name ("session_20240101120000") says nothing, so the next name is used.
export function take_label(t: Pick<Take, "als_path" | "display_name" | "capture_name">): string {
  return (
    usable(file_name(t.als_path).replace(/\.als$/i, ""), false) ??
    usable(t.display_name, true) ??
    usable(t.capture_name, true) ??
    "Untitled capture"
  );
}

// ---- durations and sizes -------------------------------------------------------------------------

const MINUTE = 60_000;
const HOUR = 3_600_000;

export function span_text(ms: number): string {
  if (ms >= HOUR) return `${Math.floor(ms / HOUR)}h ${Math.floor((ms % HOUR) / MINUTE)}m`;
  if (ms >= MINUTE) return `${Math.floor(ms / MINUTE)}m`;
  return "< 1m";
}

export const is_scanned = (t: Take) => t.take_origin === "scanned";

// Only the take Live is capturing now: one left open by a Live that went away is not.
export function is_active(t: Take, capturing_id: string | null): boolean {
  return !is_scanned(t) && t.id === capturing_id;
}

// The bar's length: a sitting runs from its first start to its last end.
export function row_duration(t: Take, sitting: Sitting | null, now: number): number {
  if (is_scanned(t)) return 0;
  const ms = sitting && t.ended_at_ms !== null ? sitting.end_ms - sitting.start_ms : (t.ended_at_ms ?? now) - t.started_at_ms;
  return Math.max(0, ms);
}

export function duration_text(t: Take, sitting: Sitting | null, active: boolean): string {
  if (active && t.ended_at_ms === null) return "In progress";
  // A take Live left open ends, as the core will end it, at its last activity.
  if (active || !sitting) return span_text(Math.max(0, (t.ended_at_ms ?? t.last_updated_at_ms) - t.started_at_ms));
  return span_text(Math.max(0, sitting.end_ms - sitting.start_ms));
}

const UNITS = ["KB", "MB", "GB", "TB"];

export function size_text(bytes: number): string {
  if (!(bytes >= 1024)) return `${Math.max(0, Math.floor(bytes || 0))} B`;
  let value = bytes;
  let unit = -1;
  while (unit < UNITS.length - 1 && value / 1024 >= 1) {
    value /= 1024;
    unit++;
  }
  return `${value >= 10 ? Math.round(value) : value.toFixed(1)} ${UNITS[unit]}`;
}

// ---- paths ---------------------------------------------------------------------------------------

function folder_key(path: string): string {
  let p = path.trim().replace(/\\/g, "/");
  if (/\.als$/i.test(p)) p = p.slice(0, Math.max(0, p.lastIndexOf("/")));
  return p.replace(/\/+$/, "").toLowerCase();
}

// The set of the most recently updated take that names one.
export function latest_set_path(takes: readonly Take[]): string | null {
  let best: Take | null = null;
  for (const t of takes) if ((t.als_path ?? "").trim() !== "" && (!best || t.last_updated_at_ms > best.last_updated_at_ms)) best = t;
  return best?.als_path ?? null;
}

export function is_latest_set(path: string, latest: string | null): boolean {
  const key = path_key(latest);
  return key !== null && path_key(path) === key;
}

// The capturing take files work under `project`, but Live has another set open.
export function set_mismatch(t: Take, project: Project): boolean {
  const takePath = usable(t.project_path, false);
  const projectPath = usable(project.ableton_path, false);
  if (takePath && projectPath) return folder_key(takePath) !== folder_key(projectPath);
  const takeName = usable(t.project_name, false);
  const liveName = usable(project.ableton_name, false);
  if (!takeName || !liveName) return false;
  return takeName.toLowerCase() !== liveName.toLowerCase();
}

export function open_set_name(t: Take): string {
  return usable(t.project_name, false) ?? usable(t.project_path, false) ?? "another set";
}

// ---- sorting and filtering -----------------------------------------------------------------------

export type SortKey = "updated" | "created" | "name" | "takes" | "changes";
export type SortDir = "asc" | "desc";
export interface Sort {
  key: SortKey;
  dir: SortDir;
}

export const SORT_CHOICES: { value: string; label: string }[] = [
  { value: "updated:desc", label: "Recently updated" },
  { value: "updated:asc", label: "Least recently updated" },
  { value: "created:desc", label: "Newest added" },
  { value: "created:asc", label: "Oldest added" },
  { value: "name:asc", label: "Name A–Z" },
  { value: "name:desc", label: "Name Z–A" },
  { value: "takes:desc", label: "Most sessions" },
  { value: "takes:asc", label: "Fewest sessions" },
  { value: "changes:desc", label: "Most edits" },
  { value: "changes:asc", label: "Fewest edits" },
];

export const DEFAULT_SORT: Sort = { key: "updated", dir: "desc" };
const DEFAULT_DIR: Record<SortKey, SortDir> = { name: "asc", takes: "desc", changes: "desc", updated: "desc", created: "desc" };

export function parse_sort(value: string): Sort {
  const [key, dir] = value.split(":");
  return key in DEFAULT_DIR && (dir === "asc" || dir === "desc") ? { key: key as SortKey, dir } : DEFAULT_SORT;
}

// Clicking the sorted column flips it; another column starts in its own direction.
export function sort_by_column(current: Sort, key: SortKey): Sort {
  return current.key === key ? { key, dir: current.dir === "asc" ? "desc" : "asc" } : { key, dir: DEFAULT_DIR[key] };
}

const NAMES = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
export const compare_names = (a: string, b: string) => NAMES.compare(a, b);

export interface ProjectFacts {
  project: Project;
  takes: Take[];
  sittings: Sitting[];
  // null while any of its sittings is still being counted
  edits: number | null;
}

function primary(a: ProjectFacts, b: ProjectFacts, key: SortKey): number {
  switch (key) {
    case "name":
      return compare_names(a.project.display_name, b.project.display_name);
    case "takes":
      return a.sittings.length - b.sittings.length;
    case "changes":
      return (a.edits ?? 0) - (b.edits ?? 0);
    case "created":
      return a.project.created_at_ms - b.project.created_at_ms;
    case "updated":
      return a.project.last_updated_at_ms - b.project.last_updated_at_ms;
  }
}

export function sort_projects(rows: readonly ProjectFacts[], sort: Sort): ProjectFacts[] {
  const sign = sort.dir === "asc" ? 1 : -1;
  return [...rows].sort(
    (a, b) => sign * (primary(a, b, sort.key) || a.project.last_updated_at_ms - b.project.last_updated_at_ms),
  );
}

export function query_of(filter: string): string {
  return filter.trim().toLowerCase();
}

export function project_matches(project: Project, takes: readonly Take[], query: string): boolean {
  if (query === "") return true;
  const has = (s: string | null | undefined) => (s ?? "").toLowerCase().includes(query);
  return has(project.display_name) || has(project.ableton_name) || takes.some((t) => has(take_label(t)));
}

// ---- session rows --------------------------------------------------------------------------------

export interface SessionRowData {
  take: Take;
  sitting: Sitting | null;
}

// One row per scanned take and per sitting (shown by its first take), newest start first; takes that
// recorded no creative work are counted apart. `keep_idle` lists those as rows of their own.
export function session_rows(takes: readonly Take[], keep_idle = false): { rows: SessionRowData[]; idle: number } {
  const rows: SessionRowData[] = takes.filter(is_scanned).map((take) => ({ take, sitting: null }));
  for (const s of sittings([...takes])) rows.push({ take: s.takes[0], sitting: s });
  const idle = takes.filter((t) => !is_scanned(t) && t.creative_event_count <= 0);
  if (keep_idle) for (const take of idle) rows.push({ take, sitting: null });
  rows.sort((a, b) => b.take.started_at_ms - a.take.started_at_ms);
  return { rows, idle: keep_idle ? 0 : idle.length };
}

// Sittings that started after the project was last opened (else after the previous visit), before now.
export function new_sittings(list: readonly Sitting[], since: number | null, until: number): number {
  if (since === null) return 0;
  return list.filter((s) => s.takes.some((t) => t.ended_at_ms !== null && t.started_at_ms > since && t.started_at_ms < until)).length;
}

// ---- which take a button opens -------------------------------------------------------------------

function newest(takes: readonly Take[]): Take | null {
  let best: Take | null = null;
  for (const t of takes) if (!best || t.last_updated_at_ms > best.last_updated_at_ms) best = t;
  return best;
}

// The explorer bar's report button.
export function report_target(takes: readonly Take[], capturing_id: string | null, selected_id: string | null): Take | null {
  const capturing = takes.find((t) => t.id === capturing_id);
  if (capturing && capturing.event_count > 0) return capturing;
  if (capturing?.project_id) {
    const other = newest(takes.filter((t) => t.project_id === capturing.project_id && t.id !== capturing.id && t.event_count > 0));
    if (other) return other;
  }
  const selected = takes.find((t) => t.id === selected_id);
  if (selected && selected.event_count > 0) return selected;
  return newest(takes);
}

// A project's "Report": creative work first, then any events, then the rest; newest within each.
export function best_take(takes: readonly Take[]): Take | null {
  const rank = (t: Take) => (t.creative_event_count > 0 ? 0 : t.event_count > 0 ? 1 : 2);
  let best: Take | null = null;
  for (const t of takes) {
    if (
      !best ||
      rank(t) < rank(best) ||
      (rank(t) === rank(best) &&
        (t.last_updated_at_ms > best.last_updated_at_ms ||
          (t.last_updated_at_ms === best.last_updated_at_ms && t.started_at_ms > best.started_at_ms)))
    )
      best = t;
  }
  return best;
}

// ---- deleting a session --------------------------------------------------------------------------

// The other takes of the sitting in order, the row's own take last.
export function delete_order(t: Take, sitting: Sitting | null): string[] {
  if (!sitting) return [t.id];
  return [...sitting.takes.filter((x) => x.id !== t.id).map((x) => x.id), t.id];
}

// Deletes one by one; the first failure stops the run and says how many were already gone.
export async function delete_takes(ids: readonly string[], remove: (id: string) => Promise<unknown>): Promise<void> {
  for (let k = 0; k < ids.length; k++) {
    try {
      await remove(ids[k]);
    } catch (error) {
      if (k === 0) throw error;
      throw new Error(`${k} of ${ids.length} captures in this session were already deleted. ${failure_text(error)}`.trim());
    }
  }
}

// After a delete: the selected take if it is still there, else the open take, else the first.
export function reselect(takes: readonly Take[], selected_id: string | null): string | null {
  if (selected_id && takes.some((t) => t.id === selected_id)) return selected_id;
  return (takes.find((t) => t.ended_at_ms === null) ?? takes[0])?.id ?? null;
}

// ---- sentences -----------------------------------------------------------------------------------

export function failure_title(busy: string): string {
  return `${busy.replace(/(\.\.\.|…)$/, "")} failed`;
}

export const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

// Sentences go through the translation table when `t` is given.
type Tr = (text: string, values?: Values) => string;
const english: Tr = (text, values) => fill(text, values);

export function import_message(n: number, t: Tr = english): string {
  if (n > 0) return t(n === 1 ? "Imported {n} project from that folder." : "Imported {n} projects from that folder.", { n });
  return t("No new projects. Those folders are already in your library.");
}

export function refresh_message(refreshed: number, unavailable: number, t: Tr = english): string {
  if (refreshed === 0) return t("No connected project folders were available to scan.");
  let text = t(refreshed === 1 ? "Updated file details for {n} project" : "Updated file details for {n} projects", { n: refreshed });
  if (unavailable > 0) text += t(unavailable === 1 ? " · {n} folder unavailable" : " · {n} folders unavailable", { n: unavailable });
  return `${text}.`;
}

export function library_sittings(takes: readonly Take[]): Sitting[] {
  return sittings([...takes]);
}

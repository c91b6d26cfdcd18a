// The Planner's calendar model: date keys, the month grid, and what each day holds (releases,
// planned tasks, captured sessions), with the week's figures. Pure; the screen recomputes it.
import type { PlannerTask } from "../../lib/planner/tasks";
import { releaseNameKey } from "../../lib/release";
import { sittings } from "../../lib/takes";
import type { Project } from "../../lib/types";

export interface Release {
  id: string;
  name: string;
  artist: string;
  releaseDate: string;
  releaseType: string;
  coverImageDataUrl?: string;
}

export interface CalendarEntry {
  id: string;
  kind: "release" | "capture";
  date: string;
  title: string;
  detail: string;
  at_ms: number; // 0 for releases
  take_id: string | null;
  duration_ms: number;
}

export interface CaptureGroup {
  id: string;
  date: string;
  title: string;
  // The one session's detail; a group of several shows its count instead.
  detail: string | null;
  entries: CalendarEntry[]; // newest first
}

export interface DayEntries {
  releases: CalendarEntry[];
  tasks: PlannerTask[];
  groups: CaptureGroup[];
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

export function date_key(at: Date | number): string {
  const d = typeof at === "number" ? new Date(at) : at;
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Local midnight of the day the key names.
export function key_date(key: string): Date {
  const [y, m, d] = key.split("-").map(Number);
  const date = new Date(2000, 0, 1);
  date.setFullYear(y, m - 1, d);
  date.setHours(0, 0, 0, 0);
  return date;
}

// Calendar arithmetic on local dates, so a daylight-saving change never skips or repeats a day.
export function add_days(key: string, days: number): string {
  const d = key_date(key);
  d.setDate(d.getDate() + days);
  return date_key(d);
}

export interface Month {
  year: number;
  month: number; // 0-11
}

export const month_of = (key: string): Month => {
  const d = key_date(key);
  return { year: d.getFullYear(), month: d.getMonth() };
};

export function shift_month(m: Month, by: number): Month {
  const d = new Date(2000, 0, 1);
  d.setFullYear(m.year, m.month + by, 1);
  return { year: d.getFullYear(), month: d.getMonth() };
}

export const first_of = (m: Month) => `${pad(m.year, 4)}-${pad(m.month + 1)}-01`;

// Six weeks from the Sunday on or before the 1st.
export function month_grid(m: Month): string[] {
  const first = first_of(m);
  const start = add_days(first, -key_date(first).getDay());
  return Array.from({ length: 42 }, (_, i) => add_days(start, i));
}

export const week_start = (key: string) => add_days(key, -key_date(key).getDay());
export const week_of = (key: string) => Array.from({ length: 7 }, (_, i) => add_days(week_start(key), i));

function days_in_month(year: number, month: number): number {
  if (month === 2) return year % 400 === 0 || (year % 4 === 0 && year % 100 !== 0) ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

export function is_real_date(text: string): boolean {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return false;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

const RELEASE_TYPES: Record<string, string> = { ep: "EP", single: "Single" };

export function release_entries(releases: Release[]): CalendarEntry[] {
  const out: CalendarEntry[] = [];
  for (const r of releases) {
    const date = (r.releaseDate ?? "").trim();
    if (!is_real_date(date)) continue;
    const detail = [RELEASE_TYPES[r.releaseType] ?? "Album", (r.artist ?? "").trim()].filter((p) => p !== "").join(" · ");
    out.push({
      id: `release:${r.id}`,
      kind: "release",
      date,
      title: (r.name ?? "").trim() || "Untitled release",
      detail,
      at_ms: 0,
      take_id: null,
      duration_ms: 0,
    });
  }
  return out;
}

export type TimeFormat = (at_ms: number) => string;

export const short_time: TimeFormat = (at_ms) =>
  new Date(at_ms).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });

export function capture_entries(projects: Project[], time: TimeFormat = short_time): CalendarEntry[] {
  const out: CalendarEntry[] = [];
  for (const project of projects) {
    for (const s of sittings(project.captures ?? [])) {
      const first = s.takes[0];
      const at = s.end_ms > 0 ? s.end_ms : first.last_updated_at_ms;
      if (!(at > 0)) continue;
      const name = (first.capture_name ?? "").trim();
      out.push({
        id: `capture:${first.id}`,
        kind: "capture",
        date: date_key(at),
        title: project.display_name,
        detail: name === "" ? time(s.start_ms) : `${time(s.start_ms)} · ${name}`,
        at_ms: at,
        take_id: first.id,
        duration_ms: Math.max(0, s.end_ms - s.start_ms),
      });
    }
  }
  return out;
}

export function sort_entries(entries: CalendarEntry[]): CalendarEntry[] {
  const rank = (e: CalendarEntry) => (e.kind === "release" ? 0 : 1);
  return [...entries].sort(
    (a, b) =>
      a.date.localeCompare(b.date) || rank(a) - rank(b) || b.at_ms - a.at_ms || a.title.localeCompare(b.title),
  );
}

const time_rank = (t: PlannerTask) => t.due_time ?? "99:99";

// Open before done, then by time (untimed last), then by creation.
export function task_order(a: PlannerTask, b: PlannerTask): number {
  return (
    Number(a.completed) - Number(b.completed) ||
    time_rank(a).localeCompare(time_rank(b)) ||
    a.created_at_ms - b.created_at_ms
  );
}

export function day_entries(key: string, entries: CalendarEntry[], tasks: PlannerTask[]): DayEntries {
  const today = entries.filter((e) => e.date === key);
  const groups = new Map<string, CalendarEntry[]>();
  for (const e of today) {
    if (e.kind !== "capture") continue;
    const list = groups.get(e.title);
    if (list) list.push(e);
    else groups.set(e.title, [e]);
  }
  return {
    releases: today.filter((e) => e.kind === "release"),
    tasks: tasks.filter((t) => t.due_date === key).sort(task_order),
    groups: [...groups]
      .map(([title, list]) => ({
        id: `captures:${key}:${title}`,
        date: key,
        title,
        detail: list.length === 1 ? list[0].detail : null,
        entries: [...list].sort((a, b) => b.at_ms - a.at_ms),
      }))
      .sort((a, b) => b.entries.length - a.entries.length || a.title.localeCompare(b.title)),
  };
}

export const entry_count = (d: DayEntries) => d.releases.length + d.tasks.length + d.groups.length;
export const session_count = (d: DayEntries) => d.groups.reduce((sum, g) => sum + g.entries.length, 0);

export interface WeekFigures {
  open: number;
  done: number;
  sessions: number;
  releases: number;
  empty_days: number;
  busiest: string | null; // the date key with the most open tasks
}

export function week_figures(days: string[], day: (key: string) => DayEntries): WeekFigures {
  const figures: WeekFigures = { open: 0, done: 0, sessions: 0, releases: 0, empty_days: 0, busiest: null };
  let most = 0;
  for (const key of days) {
    const d = day(key);
    const open = d.tasks.filter((t) => !t.completed).length;
    figures.open += open;
    figures.done += d.tasks.length - open;
    figures.sessions += session_count(d);
    figures.releases += d.releases.length;
    if (entry_count(d) === 0) figures.empty_days += 1;
    if (open > most) {
      most = open;
      figures.busiest = key;
    }
  }
  return figures;
}

const by_due = (a: PlannerTask, b: PlannerTask) =>
  a.due_date.localeCompare(b.due_date) || time_rank(a).localeCompare(time_rank(b)) || a.created_at_ms - b.created_at_ms;

// The oldest overdue open task, else the next one from today on.
export function next_task(tasks: PlannerTask[], today: string): PlannerTask | null {
  const open = tasks.filter((t) => !t.completed).sort(by_due);
  return open.find((t) => t.due_date < today) ?? open.find((t) => t.due_date >= today) ?? null;
}

export function past_tasks(tasks: PlannerTask[], today: string): { open: PlannerTask[]; done: PlannerTask[] } {
  const past = tasks.filter((t) => t.due_date < today);
  return { open: past.filter((t) => !t.completed), done: past.filter((t) => t.completed) };
}

export function overdue_tasks(tasks: PlannerTask[], first_of_week: string): PlannerTask[] {
  return tasks.filter((t) => !t.completed && t.due_date < first_of_week).sort(by_due);
}

// The cover of the release the week mostly worked on: one project with at least 66% of the week's
// sessions, and exactly one release of that name with a cover.
export function backdrop_cover(week: string[], captures: CalendarEntry[], releases: Release[]): string | null {
  const days = new Set(week);
  const counts = new Map<string, number>();
  let total = 0;
  for (const e of captures) {
    if (e.kind !== "capture" || !days.has(e.date)) continue;
    counts.set(e.title, (counts.get(e.title) ?? 0) + 1);
    total += 1;
  }
  for (const [title, count] of counts) {
    if (count * 100 < total * 66) continue;
    const key = releaseNameKey(title);
    const covered = releases.filter((r) => r.coverImageDataUrl && releaseNameKey(r.name ?? "") === key);
    return covered.length === 1 ? covered[0].coverImageDataUrl! : null;
  }
  return null;
}

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { PlannerTask } from "../../lib/planner/tasks";
import type { Take } from "../../lib/types";
import { project as fixture_project, take as fixture_take } from "../../test/fixtures";
import {
  add_days,
  backdrop_cover,
  capture_entries,
  date_key,
  day_entries,
  key_date,
  month_grid,
  next_task,
  overdue_tasks,
  past_tasks,
  release_entries,
  sort_entries,
  week_figures,
  week_of,
  type Release,
} from "./calendar";

// New York changes to daylight-saving time on 2024-03-10 and back on 2024-11-03.
const saved_tz = process.env.TZ;
beforeAll(() => {
  process.env.TZ = "America/New_York";
});
afterAll(() => {
  process.env.TZ = saved_tz;
});

const at = (key: string, hour = 12, minute = 0) => {
  const d = key_date(key);
  d.setHours(hour, minute);
  return d.getTime();
};

let next_id = 0;
function task(due_date: string, extra: Partial<PlannerTask> = {}): PlannerTask {
  next_id += 1;
  return {
    id: `t${next_id}`,
    title: `Task ${next_id}`,
    due_date,
    due_time: null,
    task_type: "mix",
    project_id: null,
    notes: null,
    completed: false,
    created_at_ms: next_id,
    updated_at_ms: next_id,
    ...extra,
  };
}

const take = (id: string, start: number, end: number, als = "/m/song.als", extra: Partial<Take> = {}): Take =>
  fixture_take({ id, als_path: als, started_at_ms: start, ended_at_ms: end, last_updated_at_ms: end, ...extra });

const project = (id: string, display_name: string, captures: Take[]) => fixture_project({ id, display_name, captures });
const release = (id: string, name: string, releaseDate: string, extra: Partial<Release> = {}): Release => ({
  id,
  name,
  artist: "",
  releaseDate,
  releaseType: "album",
  ...extra,
});

describe("date keys and the month grid", () => {
  it.each([
    ["2024-03-09", 1, "2024-03-10"],
    ["2024-03-10", 1, "2024-03-11"],
    ["2024-11-03", 1, "2024-11-04"],
    ["2024-11-04", -1, "2024-11-03"],
    ["2024-12-31", 1, "2025-01-01"],
    ["2024-02-28", 1, "2024-02-29"],
  ])("%s moved by %i day is %s, across clock changes", (from, by, expected) => {
    expect(add_days(from, by)).toBe(expected);
    expect(date_key(key_date(expected))).toBe(expected);
    expect(key_date(expected).getHours()).toBe(0);
  });

  it("writes a late-evening time under its local day", () => {
    expect(date_key(at("2024-03-10", 23, 59))).toBe("2024-03-10");
    expect(date_key(new Date(2024, 0, 5))).toBe("2024-01-05");
  });

  it.each([
    ["a month that starts on a Sunday", { year: 2024, month: 8 }, "2024-09-01", "2024-10-12"],
    ["February 2024", { year: 2024, month: 1 }, "2024-01-28", "2024-03-09"],
    ["March 2024, with its clock change", { year: 2024, month: 2 }, "2024-02-25", "2024-04-06"],
  ])("lays out %s as 42 days from the Sunday on or before the 1st", (_, month, first, last) => {
    const grid = month_grid(month);
    expect(grid).toHaveLength(42);
    expect(grid[0]).toBe(first);
    expect(grid[41]).toBe(last);
    expect(new Set(grid).size).toBe(42);
    expect(key_date(grid[0]).getDay()).toBe(0);
  });
});

describe("releases", () => {
  it("shows real dates only, and names the nameless", () => {
    const entries = release_entries([
      release("a", "  Night Drive ", " 2024-02-29 ", { releaseType: "ep", artist: " Vale " }),
      release("b", "Bad day", "2024-02-30"),
      release("c", "No zeros", "2024-2-5"),
      release("d", "   ", "2024-03-01", { releaseType: "single" }),
      release("e", "Album", "2023-02-29"),
    ]);
    expect(entries.map((e) => [e.id, e.date, e.title, e.detail])).toEqual([
      ["release:a", "2024-02-29", "Night Drive", "EP · Vale"],
      ["release:d", "2024-03-01", "Untitled release", "Single"],
    ]);
  });
});

describe("what a day holds", () => {
  const day = "2024-03-10";
  const projects = [
    project("p1", "Alpha", [take("a1", at(day, 9), at(day, 10)), take("a2", at(day, 15), at(day, 16), "/m/other.als")]),
    project("p2", "Beta", [
      take("b1", at(day, 11), at(day, 12)),
      take("scan", at(day, 13), at(day, 14), "/m/s.als", { take_origin: "scanned" }),
      take("idle", at(day, 13), at(day, 14), "/m/i.als", { creative_event_count: 0 }),
    ]),
  ];
  const captures = capture_entries(projects, () => "time");

  it("groups one project's sessions, largest group first, newest session first", () => {
    const entries = sort_entries([...captures, ...release_entries([release("r", "Out", day)])]);
    const d = day_entries(day, entries, []);
    expect(d.releases.map((r) => r.title)).toEqual(["Out"]);
    expect(d.groups.map((g) => [g.id, g.entries.length, g.detail])).toEqual([
      [`captures:${day}:Alpha`, 2, null],
      [`captures:${day}:Beta`, 1, "time"],
    ]);
    expect(d.groups[0].entries.map((e) => e.take_id)).toEqual(["a2", "a1"]);
    expect(entries[0].kind).toBe("release");
  });

  it("orders tasks open before done, timed before untimed, then by creation", () => {
    const tasks = [
      task(day, { title: "done early", due_time: "08:00", completed: true }),
      task(day, { title: "untimed" }),
      task(day, { title: "late", due_time: "18:00" }),
      task(day, { title: "early", due_time: "09:30" }),
      task(day, { title: "untimed later" }),
      task("2024-03-11", { title: "other day" }),
    ];
    expect(day_entries(day, [], tasks).tasks.map((t) => t.title)).toEqual(["early", "late", "untimed", "untimed later", "done early"]);
  });
});

describe("the week", () => {
  const today = "2024-03-13"; // a Wednesday
  const week = week_of(today);

  it("runs Sunday to Saturday and counts its figures", () => {
    expect([week[0], week[6]]).toEqual(["2024-03-10", "2024-03-16"]);
    const tasks = [
      task("2024-03-12"),
      task("2024-03-14"),
      task("2024-03-14"),
      task("2024-03-15", { completed: true }),
      task("2024-03-20"),
    ];
    const captures = capture_entries([project("p", "Alpha", [take("x", at("2024-03-11", 9), at("2024-03-11", 10))])], () => "t");
    const entries = sort_entries([...captures, ...release_entries([release("r", "Out", "2024-03-16")])]);
    const figures = week_figures(week, (key) => day_entries(key, entries, tasks));
    expect(figures).toEqual({ open: 3, done: 1, sessions: 1, releases: 1, empty_days: 2, busiest: "2024-03-14" });
    expect(week_figures(week, (key) => day_entries(key, [], [])).busiest).toBeNull();
  });

  it("does the oldest overdue task next, else the next one from today", () => {
    const old = task("2024-03-01");
    const older = task("2024-02-20", { due_time: "10:00" });
    const today_task = task(today, { due_time: "08:00" });
    expect(next_task([today_task, old, older, task("2024-01-01", { completed: true })], today)).toBe(older);
    expect(next_task([task("2024-03-20"), today_task], today)).toBe(today_task);
    expect(next_task([task("2024-01-01", { completed: true })], today)).toBeNull();
  });

  it("splits past tasks and lists the overdue ones before the week", () => {
    const tasks = [task("2024-03-11"), task("2024-03-02", { completed: true }), task("2024-03-01"), task(today)];
    const past = past_tasks(tasks, today);
    expect([past.open.length, past.done.length]).toEqual([2, 1]);
    expect(overdue_tasks(tasks, week[0]).map((t) => t.due_date)).toEqual(["2024-03-01"]);
  });

  it.each([
    ["the day before the week is overdue", "2024-03-09", true],
    ["the week's first day is not", "2024-03-10", false],
  ])("lists open tasks due before the week as overdue: %s", (_, due, overdue) => {
    expect(overdue_tasks([task(due)], week[0]).length).toBe(overdue ? 1 : 0);
  });

  it.each([
    ["66% of one project shows its cover", 66, [release("r", "Alpha Song!", "", { coverImageDataUrl: "data:cover" })], "data:cover"],
    ["65% shows none", 65, [release("r", "Alpha Song", "", { coverImageDataUrl: "data:cover" })], null],
    ["accents and punctuation still match", 100, [release("r", "  ÁLPHA -- song ", "", { coverImageDataUrl: "data:cover" })], "data:cover"],
    [
      "two covered releases of the name show none",
      100,
      [release("r", "Alpha Song", "", { coverImageDataUrl: "data:a" }), release("s", "alpha song", "", { coverImageDataUrl: "data:b" })],
      null,
    ],
    ["a release without a cover shows none", 100, [release("r", "Alpha Song", "")], null],
  ])("backdrop: %s", (_, percent, releases, expected) => {
    const entry = (title: string, i: number) => ({
      id: `c${title}${i}`,
      kind: "capture" as const,
      date: week[i % 7],
      title,
      detail: "",
      at_ms: i,
      take_id: null,
      duration_ms: 0,
    });
    const captures = [
      ...Array.from({ length: percent }, (_, i) => entry("Alpha Song", i)),
      ...Array.from({ length: 100 - percent }, (_, i) => entry("Beta", i)),
      entry("Outside the week", 0),
    ];
    captures[captures.length - 1].date = "2024-04-01";
    expect(backdrop_cover(week, captures, releases)).toBe(expected);
  });
});

// The 29 goals in list order, their measures, and the texts of progress. Texts come out as phrases
// (an English text with values) so the screen translates them and groups digits for the language.

import type { AchievementFacts } from "./facts";
import { DAY_MS, HOUR_MS, type WorkModel } from "./workModel";

export type Group = "time" | "projects" | "versions" | "sound" | "main" | "master";
export type Series = "hours" | "projects" | "streak";

export interface Phrase {
  text: string;
  values?: Record<string, string | number>;
}

export interface Achievement {
  id: string;
  group: Group;
  series: Series | null;
  title: string;
  goal: Phrase;
  value: number;
  currentValue?: number;
  target: number;
  unit: "h" | "count";
  earned: boolean;
  major: boolean;
}

export const MASTER_ID = "tavrin-master";
export const MASTER_HOURS = 5000;
export const GROUPS: readonly Group[] = ["time", "projects", "versions", "sound", "main"];
export const SERIES: readonly Series[] = ["hours", "projects", "streak"];
export const GROUP_HEADINGS: Record<Group, string> = {
  time: "Time in Ableton",
  projects: "Projects",
  versions: "Versions and exports",
  sound: "Sound",
  main: "Mix and master",
  master: "Tavrin Master",
};
export const SERIES_HEADINGS: Record<Series, string> = { hours: "Hours in Ableton", projects: "Projects", streak: "Days in a row" };

type Spec = [id: string, group: Group, series: Series | null, title: string, target: number, unit: "h" | "count", major: boolean];

const HOURS: Spec[] = [
  ["hours-1", "time", "hours", "First Hour", 1, "h", false],
  ["hours-10", "time", "hours", "Warming Up", 10, "h", false],
  ["hours-50", "time", "hours", "Committed", 50, "h", false],
  ["hours-100", "time", "hours", "Centurion", 100, "h", true],
  ["hours-250", "time", "hours", "Deep Work", 250, "h", true],
  ["hours-500", "time", "hours", "500 Club", 500, "h", true],
  ["hours-1000", "time", "hours", "1,000 Club", 1000, "h", true],
  ["hours-5000", "time", "hours", "5,000 Club", 5000, "h", true],
];
const PROJECTS: Spec[] = [
  ["projects-1", "projects", "projects", "Blank Canvas", 1, "count", false],
  ["projects-10", "projects", "projects", "Sketchbook", 10, "count", false],
  ["projects-50", "projects", "projects", "Prolific", 50, "count", true],
  ["projects-100", "projects", "projects", "Vault", 100, "count", true],
];

// Fixed goal lines, by id; hours and project goals are written from their target.
const GOAL_TEXTS: Record<string, string> = {
  marathon: "One session open for 4 hours",
  "night-owl": "Still working after 3am",
  "streak-7": "7 days in a row",
  "streak-30": "30 days in a row",
  comeback: "Back on a project after 30 days away",
  iterator: "10 versions of one project",
  fork: "Went back to an older version and kept going",
  bounced: "Your first mix in a release",
  "release-ready": "5 mixes in one release",
  tweaker: "1,000 parameter moves",
  "chain-builder": "8 devices on one track",
  "signature-sound": "One device in 25 projects",
  "final-polish": "A session spent only on Main",
  "mastering-engineer": "10 sessions spent only on Main",
  "mix-engineer": "25 hours spent only on Main",
  "last-touch": "A Main-only session, then a mix in a release within a day",
  [MASTER_ID]: "5,000 hours in Ableton and every other Tavrin achievement",
};

function goal_of(spec: Spec, facts: AchievementFacts): Phrase {
  const [id, , series, , target] = spec;
  if (series === "hours") return { text: target === 1 ? "{n} hour in Ableton" : "{n} hours in Ableton", values: { n: target } };
  if (series === "projects") return target === 1 ? { text: "Your first project" } : { text: "{n} projects", values: { n: target } };
  if (id === "signature-sound" && facts.most_shared_device)
    return { text: "One device in 25 projects ({device})", values: { device: facts.most_shared_device.name } };
  return { text: GOAL_TEXTS[id] };
}

function make(spec: Spec, value: number, facts: AchievementFacts, currentValue?: number): Achievement {
  const [id, group, series, title, target, unit, major] = spec;
  return { id, group, series, title, goal: goal_of(spec, facts), value, currentValue, target, unit, earned: value >= target, major };
}

const yes = (b: boolean) => (b ? 1 : 0);

export function achievements_of(model: WorkModel, facts: AchievementFacts): Achievement[] {
  const hours = model.logged_ms / HOUR_MS;
  const mainOnly = model.sittings.filter((s) => s.main_only);
  const longestOpen = Math.max(0, ...model.sittings.map((s) => s.open_ms));
  const streak = (spec: Spec) => make(spec, model.longest_streak, facts, model.current_streak);
  const others: Achievement[] = [
    ...HOURS.map((s) => make(s, hours, facts)),
    make(["marathon", "time", null, "Marathon", 4, "h", false], longestOpen / HOUR_MS, facts),
    make(["night-owl", "time", null, "Night Owl", 1, "count", false], yes(model.night_owl), facts),
    streak(["streak-7", "time", "streak", "Streak", 7, "count", false]),
    streak(["streak-30", "time", "streak", "Unbroken", 30, "count", true]),
    ...PROJECTS.map((s) => make(s, facts.project_count, facts)),
    make(["comeback", "projects", null, "Comeback", 1, "count", false], yes(model.comeback_gap_ms >= 30 * DAY_MS), facts),
    make(["iterator", "versions", null, "Iterator", 10, "count", false], model.most_versions, facts),
    make(["fork", "versions", null, "Fork in the Road", 1, "count", false], yes(model.fork), facts),
    make(["bounced", "versions", null, "Bounced", 1, "count", false], facts.bounce_added_ms.length, facts),
    make(["release-ready", "versions", null, "Release Ready", 5, "count", false], facts.most_bounces_in_release, facts),
    make(["tweaker", "sound", null, "Tweaker", 1000, "count", false], facts.parameter_changes, facts),
    make(["chain-builder", "sound", null, "Chain Builder", 8, "count", false], facts.longest_chain, facts),
    make(["signature-sound", "sound", null, "Signature Sound", 25, "count", true], facts.most_shared_device?.projects ?? 0, facts),
    make(["final-polish", "main", null, "Final Polish", 1, "count", false], mainOnly.length, facts),
    make(["mastering-engineer", "main", null, "Mastering Engineer", 10, "count", true], mainOnly.length, facts),
    make(
      ["mix-engineer", "main", null, "Mix Engineer", 25, "h", false],
      mainOnly.reduce((sum, s) => sum + s.open_ms, 0) / HOUR_MS,
      facts,
    ),
    make(["last-touch", "main", null, "Last Touch", 1, "count", false], yes(model.last_touch), facts),
  ];
  const earnedOthers = others.filter((a) => a.earned).length;
  const master = make([MASTER_ID, "master", null, "Tavrin Master", others.length, "count", true], earnedOthers, facts);
  master.earned = hours >= MASTER_HOURS && earnedOthers === others.length;
  return [...others, master];
}

// ---- texts of progress ---------------------------------------------------------------------------

export function progress(a: Achievement): number {
  return a.series === "streak" ? (a.currentValue ?? a.value) : a.value;
}

const yes_no = (a: Achievement) => a.target === 1 && a.unit === "count";

export function state_text(a: Achievement): Phrase {
  if (a.earned) return { text: "Earned" };
  if (yes_no(a)) return { text: "Not yet" };
  const values = { p: Math.floor(progress(a)), target: a.target };
  return { text: a.unit === "h" ? "{p}h of {target}h" : "{p} of {target}", values };
}

export function still_to_go(a: Achievement): Phrase | null {
  if (a.earned) return null;
  if (yes_no(a)) return { text: "Not yet" };
  const n = Math.ceil(Math.max(0, a.target - progress(a)));
  return { text: a.unit === "h" ? "{n}h to go" : "{n} to go", values: { n } };
}

export function bar_fill(a: Achievement): number {
  return a.target > 0 ? Math.min(1, Math.max(0, progress(a) / a.target)) : 0;
}

export function up_next(list: Achievement[]): Achievement[] {
  const seenSeries = new Set<Series>();
  const out: Achievement[] = [];
  for (const a of list) {
    if (a.id === MASTER_ID || a.earned) continue;
    if (a.series) {
      if (seenSeries.has(a.series)) continue;
      seenSeries.add(a.series);
    }
    if (progress(a) > 0) out.push(a);
  }
  return out.sort((a, b) => progress(b) / b.target - progress(a) / a.target).slice(0, 3);
}

export function shelf(list: Achievement[], earnedAt: Record<string, number>): Achievement[] {
  const highest = new Map<Series, number>();
  for (const a of list) if (a.earned && a.series) highest.set(a.series, Math.max(highest.get(a.series) ?? 0, a.target));
  return list
    .filter((a) => a.earned && (!a.series || highest.get(a.series) === a.target))
    .sort((a, b) => (earnedAt[b.id] ?? 0) - (earnedAt[a.id] ?? 0))
    .slice(0, 6);
}

export interface Ladder {
  series: Series;
  steps: Achievement[];
  fill: number; // 0..1 along the rail
  next: Achievement | null; // the first step not earned
}

export function ladder(list: Achievement[], series: Series): Ladder {
  const steps = list.filter((a) => a.series === series).sort((a, b) => a.target - b.target);
  const lastEarned = steps.reduce((at, a, i) => (a.earned ? i : at), -1);
  const next = steps.find((a) => !a.earned) ?? null;
  let fill = 0;
  if (lastEarned >= 0) {
    if (steps.length === 1) fill = 1;
    else {
      const following = steps[lastEarned + 1];
      const part = following
        ? Math.min(1, Math.max(0, (following.value - steps[lastEarned].target) / (following.target - steps[lastEarned].target)))
        : 0;
      fill = (lastEarned + part) / (steps.length - 1);
    }
  }
  return { series, steps, fill, next };
}

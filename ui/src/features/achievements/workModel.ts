// What the goals are measured on, worked out from the takes and the core's facts: sittings with their
// stretches of work and open time, hours logged, work days and streaks, and the version history.

import { lineage, sittings, versions_of } from "../../lib/history";
import type { Take } from "../../lib/types";
import type { AchievementFacts, Span, WorkStretch } from "./facts";

export const HOUR_MS = 3_600_000;
export const DAY_MS = 24 * HOUR_MS;

export interface SittingWork {
  start_ms: number;
  end_ms: number;
  project_id: string | null;
  stretches: WorkStretch[];
  open_ms: number;
  main_only: boolean;
}

export interface WorkModel {
  logged_ms: number;
  sittings: SittingWork[];
  longest_streak: number;
  current_streak: number;
  night_owl: boolean;
  comeback_gap_ms: number;
  most_versions: number;
  fork: boolean;
  last_touch: boolean;
}

// Walks spans in start order, adding only what lies beyond the furthest end seen, so overlaps count once.
export function union_ms(spans: Span[]): number {
  const sorted = [...spans].sort((a, b) => a.start_ms - b.start_ms);
  let total = 0;
  let reach = -Infinity;
  for (const s of sorted) {
    const from = Math.max(s.start_ms, reach);
    if (s.end_ms > from) total += s.end_ms - from;
    reach = Math.max(reach, s.end_ms);
  }
  return total;
}

export function local_day(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

function next_day(day: number): number {
  const d = new Date(day);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
}

function previous_day(day: number): number {
  const d = new Date(day);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - 1).getTime();
}

export function streaks(days: Set<number>, todayMs: number): { longest: number; current: number } {
  let longest = 0;
  let run = 0;
  let last: number | null = null;
  for (const day of [...days].sort((a, b) => a - b)) {
    run = last !== null && next_day(last) === day ? run + 1 : 1;
    longest = Math.max(longest, run);
    last = day;
  }
  let day = local_day(todayMs);
  if (!days.has(day)) day = previous_day(day);
  let current = 0;
  while (days.has(day)) {
    current += 1;
    day = previous_day(day);
  }
  return { longest, current };
}

function is_night_owl(sitting: SittingWork): boolean {
  return sitting.stretches.some((s) => {
    const end = new Date(s.end_ms);
    const hour = end.getHours();
    if (hour < 3 || hour >= 6) return false;
    const threeAm = new Date(end.getFullYear(), end.getMonth(), end.getDate(), 3).getTime();
    return sitting.start_ms < threeAm;
  });
}

function comeback_gap(work: SittingWork[]): number {
  const byProject = new Map<string, SittingWork[]>();
  for (const s of work) {
    if (s.project_id === null) continue;
    byProject.set(s.project_id, [...(byProject.get(s.project_id) ?? []), s]);
  }
  let gap = 0;
  for (const list of byProject.values()) {
    list.sort((a, b) => a.start_ms - b.start_ms);
    for (let i = 1; i < list.length; i++) gap = Math.max(gap, list[i].start_ms - list[i - 1].end_ms);
  }
  return gap;
}

function version_history(takes: Take[]): { most: number; fork: boolean } {
  const byProject = new Map<string, Take[]>();
  for (const t of takes) {
    if (!t.project_id || !t.als_path) continue;
    byProject.set(t.project_id, [...(byProject.get(t.project_id) ?? []), t]);
  }
  let most = 0;
  let fork = false;
  for (const group of byProject.values()) {
    const versions = versions_of(group);
    most = Math.max(most, versions.length);
    const children = new Map<string, number>();
    for (const node of lineage(versions)) {
      if (node.parentId === null) continue;
      const n = (children.get(node.parentId) ?? 0) + 1;
      children.set(node.parentId, n);
      if (n >= 2) fork = true;
    }
  }
  return { most, fork };
}

export function work_model(takes: Take[], facts: AchievementFacts, todayMs: number): WorkModel {
  const work = new Map(facts.captures.map((c) => [c.session_id, c]));
  const presence = new Map<string, Span[]>();
  for (const p of facts.presence) presence.set(p.session_id, [...(presence.get(p.session_id) ?? []), ...(p.spans ?? [])]);

  const sittingWork: SittingWork[] = sittings(takes).map((s) => {
    const captures = s.takes.map((t) => work.get(t.id)).filter((c) => c !== undefined);
    const main = captures.reduce((sum, c) => sum + (c.main_changes ?? 0), 0);
    const other = captures.reduce((sum, c) => sum + (c.other_track_changes ?? 0), 0);
    return {
      start_ms: s.start_ms,
      end_ms: s.end_ms,
      project_id: s.takes[0].project_id ?? null,
      stretches: captures.flatMap((c) => c.stretches ?? []).sort((a, b) => a.start_ms - b.start_ms),
      open_ms: union_ms(s.takes.flatMap((t) => presence.get(t.id) ?? [])),
      main_only: main > 0 && other === 0,
    };
  });

  const days = new Set(sittingWork.flatMap((s) => s.stretches.map((st) => local_day(st.start_ms))));
  const { longest, current } = streaks(days, todayMs);
  const history = version_history(takes);
  const mainOnly = sittingWork.filter((s) => s.main_only);
  return {
    logged_ms: union_ms(facts.presence.flatMap((p) => p.spans ?? [])),
    sittings: sittingWork,
    longest_streak: longest,
    current_streak: current,
    night_owl: sittingWork.some(is_night_owl),
    comeback_gap_ms: comeback_gap(sittingWork),
    most_versions: history.most,
    fork: history.fork,
    last_touch: mainOnly.some((s) => facts.bounce_added_ms.some((at) => at >= s.end_ms && at <= s.end_ms + DAY_MS)),
  };
}

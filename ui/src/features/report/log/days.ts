// Sessions and days of the Log: rows per take, local calendar days with worked time, streaks, and the
// buckets of the activity chart.

import { add_days, add_months, local_midnight, month_start, week_start } from "../dates";
import { LINE_MIN_MS, session_end, union_ms, type LogSession, type PeriodSpan, type WorkPeriod } from "./periods";

// A worked stretch with how many evidence items it holds: a period of the core's view, or one of the
// model's counted (see counted_periods).
export interface CountedPeriod extends PeriodSpan {
  items: number;
}

export const counted_periods = (periods: WorkPeriod[]): CountedPeriod[] => periods.map((p) => ({ ...p, items: p.evidenceIds.length }));

export interface SessionRow {
  sessionId: string;
  openedAtMs: number;
  closedAtMs: number | null;
  live: boolean;
  toMs: number;
  openMs: number;
  workedMs: number;
  changes: number;
  periods: CountedPeriod[];
}

export function session_rows(sessions: LogSession[], periods: CountedPeriod[], now: number): SessionRow[] {
  return [...sessions]
    .sort((a, b) => b.startedAtMs - a.startedAtMs)
    .map((s) => {
      const own = periods.filter((p) => p.sessionId === s.id);
      const toMs = Math.max(s.startedAtMs, session_end(s, now), ...own.map((p) => p.endMs));
      return {
        sessionId: s.id,
        openedAtMs: s.startedAtMs,
        closedAtMs: s.endedAtMs,
        live: s.endedAtMs === null,
        toMs,
        openMs: toMs - s.startedAtMs,
        workedMs: own.reduce((n, p) => n + (p.endMs - p.startMs), 0),
        changes: own.reduce((n, p) => n + p.items, 0),
        periods: own,
      };
    });
}

export interface ListedSessions {
  rows: SessionRow[];
  hidden: number;
  longest: string | null;
}

// Rows open under a minute are counted, not listed; an open take is always listed.
export function listed_sessions(rows: SessionRow[]): ListedSessions {
  const listed = rows.filter((r) => r.live || r.openMs >= LINE_MIN_MS);
  let longest: SessionRow | null = null;
  for (const r of listed) {
    if (!longest || r.workedMs > longest.workedMs || (r.workedMs === longest.workedMs && r.openedAtMs < longest.openedAtMs)) longest = r;
  }
  return {
    rows: listed,
    hidden: rows.length - listed.length,
    longest: listed.length >= 2 && longest && longest.workedMs > 0 ? longest.sessionId : null,
  };
}

export interface DayBucket {
  dayMs: number;
  workedMs: number;
  changes: number;
  watched: boolean;
}

// Local days from the first opening to the latest end; worked time split at midnight, never twice.
export function day_buckets(sessions: LogSession[], periods: CountedPeriod[], now: number): DayBucket[] {
  if (sessions.length === 0) return [];
  const first = Math.min(...sessions.map((s) => s.startedAtMs));
  const last = Math.max(...sessions.map((s) => session_end(s, now)), ...periods.map((p) => p.endMs));
  const days: DayBucket[] = [];
  for (let d = local_midnight(first); d <= last; d = add_days(d, 1)) {
    const next = add_days(d, 1);
    const clip = (from: number, to: number) => ({ startMs: Math.max(from, d), endMs: Math.min(to, next) });
    const watched = sessions.some((s) => s.startedAtMs < next && session_end(s, now) >= d);
    const inside = periods.filter((p) => p.startMs < next && p.endMs > d).map((p) => clip(p.startMs, p.endMs));
    const changes = periods.filter((p) => p.startMs >= d && p.startMs < next).reduce((n, p) => n + p.items, 0);
    days.push({ dayMs: d, workedMs: union_ms(inside), changes, watched });
  }
  return days;
}

export interface Streaks {
  daysWorked: number;
  bestDay: DayBucket | null;
  bestRun: number;
  current: number;
  lastDays: { dayMs: number; worked: boolean }[];
}

export const LAST_DAYS = 14;

export function streaks(days: DayBucket[], now: number): Streaks {
  const worked = new Set(days.filter((d) => d.changes > 0).map((d) => d.dayMs));
  let bestDay: DayBucket | null = null;
  for (const d of days) if (d.changes > 0 && (!bestDay || d.workedMs > bestDay.workedMs)) bestDay = d;
  let bestRun = 0;
  let run = 0;
  let previous: number | null = null;
  for (const d of [...worked].sort((a, b) => a - b)) {
    run = previous !== null && add_days(previous, 1) === d ? run + 1 : 1;
    bestRun = Math.max(bestRun, run);
    previous = d;
  }
  const today = local_midnight(now);
  let day = worked.has(today) ? today : add_days(today, -1);
  let current = 0;
  while (worked.has(day)) {
    current++;
    day = add_days(day, -1);
  }
  const lastDays = Array.from({ length: LAST_DAYS }, (_, i) => add_days(today, i - (LAST_DAYS - 1))).map((d) => ({ dayMs: d, worked: worked.has(d) }));
  return { daysWorked: worked.size, bestDay, bestRun, current, lastDays };
}

export type ChartUnit = "day" | "week" | "month";

export function chart_unit(dayCount: number): ChartUnit {
  if (dayCount <= 31) return "day";
  if (dayCount <= 182) return "week";
  return "month";
}

export interface ChartBucket {
  startMs: number;
  endMs: number;
  workedMs: number;
  changes: number;
  watched: boolean;
}

export function chart_buckets(days: DayBucket[], unit: ChartUnit): ChartBucket[] {
  const start_of = (d: number) => (unit === "day" ? d : unit === "week" ? week_start(d) : month_start(d));
  const end_of = (s: number) => (unit === "day" ? add_days(s, 1) : unit === "week" ? add_days(s, 7) : add_months(s, 1));
  const out: ChartBucket[] = [];
  for (const d of days) {
    const s = start_of(d.dayMs);
    let b = out[out.length - 1];
    if (!b || b.startMs !== s) {
      b = { startMs: s, endMs: end_of(s), workedMs: 0, changes: 0, watched: false };
      out.push(b);
    }
    b.workedMs += d.workedMs;
    b.changes += d.changes;
    b.watched ||= d.watched;
  }
  return out;
}

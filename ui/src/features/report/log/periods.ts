// Work periods and log lines: stretches of recorded edits inside each take, the quiet time between
// them and the time Tavrin was not running. Nothing here claims hours it did not see.

import type { EvidenceItem } from "../../../lib/report-model";

export const PERIOD_GAP_MS = 900_000;
export const LINE_MIN_MS = 60_000;

export interface LogSession {
  id: string;
  startedAtMs: number;
  endedAtMs: number | null;
}

// Where a worked stretch lies: all the Log's lines and tables need of it.
export interface PeriodSpan {
  sessionId: string;
  startMs: number;
  endMs: number;
}

export interface WorkPeriod extends PeriodSpan {
  evidenceIds: string[];
}

export const session_end = (s: LogSession, now: number) => s.endedAtMs ?? now;

// The take an item belongs to: its own capture whatever the item's stamp (Live stamps edits with its
// own clock, so a take's first edits may be stamped before the core started it), else the take whose
// window holds it.
function owner(item: EvidenceItem, by_id: Map<string, LogSession>, sessions: LogSession[], now: number): LogSession | undefined {
  return by_id.get(item.captureId) ?? sessions.find((s) => item.atMs >= s.startedAtMs && item.atMs <= session_end(s, now));
}

// Each take's span reaching its own worked periods: from the earlier of its start and its first
// period to the later of its end and its last period (an open take stays open).
export function with_periods(sessions: LogSession[], periods: PeriodSpan[]): LogSession[] {
  const reach = new Map<string, { startMs: number; endMs: number }>();
  for (const p of periods) {
    const r = reach.get(p.sessionId);
    if (r) {
      r.startMs = Math.min(r.startMs, p.startMs);
      r.endMs = Math.max(r.endMs, p.endMs);
    } else reach.set(p.sessionId, { startMs: p.startMs, endMs: p.endMs });
  }
  return sessions.map((s) => {
    const r = reach.get(s.id);
    if (!r || (r.startMs >= s.startedAtMs && (s.endedAtMs === null || r.endMs <= s.endedAtMs))) return s;
    return { ...s, startedAtMs: Math.min(s.startedAtMs, r.startMs), endedAtMs: s.endedAtMs === null ? null : Math.max(s.endedAtMs, r.endMs) };
  });
}

export function work_periods(sessions: LogSession[], items: EvidenceItem[], now: number): WorkPeriod[] {
  const by_id = new Map<string, LogSession>();
  for (const s of sessions) if (!by_id.has(s.id)) by_id.set(s.id, s);
  const by_session = new Map<string, EvidenceItem[]>();
  for (const item of items) {
    if (item.kind === "moment") continue;
    const s = owner(item, by_id, sessions, now);
    if (!s) continue;
    const list = by_session.get(s.id);
    if (list) list.push(item);
    else by_session.set(s.id, [item]);
  }
  const out: WorkPeriod[] = [];
  for (const s of [...sessions].sort((a, b) => a.startedAtMs - b.startedAtMs)) {
    const list = (by_session.get(s.id) ?? []).sort((a, b) => a.atMs - b.atMs || (a.id < b.id ? -1 : 1));
    let current: WorkPeriod | null = null;
    for (const item of list) {
      if (current && item.atMs - current.endMs <= PERIOD_GAP_MS) {
        current.endMs = item.atMs;
        current.evidenceIds.push(item.id);
      } else {
        current = { sessionId: s.id, startMs: item.atMs, endMs: item.atMs, evidenceIds: [item.id] };
        out.push(current);
      }
    }
  }
  return out;
}

// The length of the union of intervals.
export function union_ms(spans: { startMs: number; endMs: number }[]): number {
  const sorted = [...spans].sort((a, b) => a.startMs - b.startMs);
  let total = 0;
  let from = -Infinity;
  let to = -Infinity;
  for (const s of sorted) {
    if (s.startMs > to) {
      if (to > from) total += to - from;
      from = s.startMs;
      to = s.endMs;
    } else to = Math.max(to, s.endMs);
  }
  if (to > from) total += to - from;
  return total;
}

export const time_logged = (periods: PeriodSpan[]) => union_ms(periods);

export const capture_time = (sessions: LogSession[], now: number) =>
  union_ms(sessions.map((s) => ({ startMs: s.startedAtMs, endMs: session_end(s, now) })));

export type LineKind = "opened" | "worked" | "quiet" | "closed" | "open-now" | "away";
export type Tone = "normal" | "strong" | "quiet" | "live";

export const TONES: Record<LineKind, Tone> = {
  opened: "normal",
  worked: "strong",
  quiet: "quiet",
  closed: "normal",
  "open-now": "live",
  away: "quiet",
};

// A worked line carries its period: the model's (with its items' ids) or the core's view's (counted).
export interface LogLine<P extends PeriodSpan = WorkPeriod> {
  kind: LineKind;
  sessionId?: string;
  fromMs: number;
  toMs?: number;
  period?: P;
}

export function log_lines<P extends PeriodSpan>(sessions: LogSession[], periods: P[], now: number): LogLine<P>[] {
  const lines: LogLine<P>[] = [];
  let previous_close: number | null = null;
  for (const s of [...sessions].sort((a, b) => a.startedAtMs - b.startedAtMs)) {
    if (previous_close !== null && s.startedAtMs - previous_close >= LINE_MIN_MS) {
      lines.push({ kind: "away", fromMs: previous_close, toMs: s.startedAtMs });
    }
    lines.push({ kind: "opened", sessionId: s.id, fromMs: s.startedAtMs });
    let at = s.startedAtMs;
    for (const p of periods.filter((x) => x.sessionId === s.id)) {
      if (p.startMs - at >= LINE_MIN_MS) lines.push({ kind: "quiet", sessionId: s.id, fromMs: at, toMs: p.startMs });
      lines.push({ kind: "worked", sessionId: s.id, fromMs: p.startMs, toMs: p.endMs, period: p });
      at = p.endMs;
    }
    if (s.endedAtMs === null) {
      lines.push({ kind: "open-now", sessionId: s.id, fromMs: now });
      previous_close = null;
    } else {
      if (s.endedAtMs - at >= LINE_MIN_MS) lines.push({ kind: "quiet", sessionId: s.id, fromMs: at, toMs: s.endedAtMs });
      lines.push({ kind: "closed", sessionId: s.id, fromMs: s.endedAtMs });
      previous_close = s.endedAtMs;
    }
  }
  return lines;
}

// "Moment", "<1 min", "{m} min", "{h}h {m}m", "{d}d {h}h".
export function span_text(ms: number): string {
  if (ms <= 0) return "Moment";
  if (ms < 60_000) return "<1 min";
  const minutes = Math.floor(ms / 60_000);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ${minutes % 60}m`;
  return `${Math.floor(hours / 24)}d ${hours % 24}h`;
}

// "{h}h {mm}m", "{m}m", "<1m".
export function duration_text(ms: number): string {
  const minutes = Math.floor(ms / 60_000);
  if (minutes < 1) return "<1m";
  if (minutes < 60) return `${minutes}m`;
  return `${Math.floor(minutes / 60)}h ${String(minutes % 60).padStart(2, "0")}m`;
}

// The one-take line (worked or not over the take's time) and the time ticks under it.

import { add_days, local_midnight } from "../dates";
import type { PeriodSpan } from "./periods";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const MAX_RAMP_MS = 180_000;

export interface LinePoint {
  atMs: number;
  value: number;
}

export const ramp_ms = (takeMs: number) => Math.min(MAX_RAMP_MS, Math.max(30_000, takeMs / 150));

// Short periods become a peak at their middle, longer ones a plateau; all inside the take's span.
export function line_points(startMs: number, endMs: number, periods: PeriodSpan[]): LinePoint[] {
  const r = ramp_ms(endMs - startMs);
  const raw: LinePoint[] = [{ atMs: startMs, value: 0 }];
  for (const p of periods) {
    const length = p.endMs - p.startMs;
    if (length < 2 * r) {
      const mid = (p.startMs + p.endMs) / 2;
      raw.push({ atMs: mid - r, value: 0 }, { atMs: mid, value: 1 }, { atMs: mid + r, value: 0 });
    } else {
      const a = Math.min(MAX_RAMP_MS, length / 4);
      raw.push({ atMs: p.startMs, value: 0 }, { atMs: p.startMs + a, value: 1 }, { atMs: p.endMs - a, value: 1 }, { atMs: p.endMs, value: 0 });
    }
  }
  raw.push({ atMs: endMs, value: 0 });
  const clamped = raw.map((p) => ({ atMs: Math.min(endMs, Math.max(startMs, p.atMs)), value: p.value }));
  clamped.sort((a, b) => a.atMs - b.atMs);
  const out: LinePoint[] = [];
  for (const p of clamped) {
    const last = out[out.length - 1];
    if (last && last.atMs === p.atMs) last.value = Math.max(last.value, p.value);
    else out.push({ ...p });
  }
  return out;
}

export const TICK_STEPS_MS = [5, 10, 15, 30].map((m) => m * MINUTE).concat([1, 2, 3, 4, 6, 12].map((h) => h * HOUR), [DAY, 2 * DAY, 7 * DAY]);
const MAX_STEPS = 6;

export function tick_step(spanMs: number): number {
  return TICK_STEPS_MS.find((s) => spanMs / s <= MAX_STEPS) ?? TICK_STEPS_MS[TICK_STEPS_MS.length - 1];
}

// Ticks on the step's grid from local midnight, leaving the ends (which are labelled) room.
export function ticks(startMs: number, endMs: number): number[] {
  const span = endMs - startMs;
  if (span <= 0) return [];
  const step = tick_step(span);
  const margin = Math.max(step / 2, 0.12 * span);
  const out: number[] = [];
  const midnight = local_midnight(startMs);
  if (step >= DAY) {
    const days = Math.round(step / DAY);
    for (let d = midnight; d <= endMs; d = add_days(d, days)) out.push(d);
  } else {
    for (let k = Math.floor((startMs - midnight) / step); midnight + k * step <= endMs; k++) out.push(midnight + k * step);
  }
  return out.filter((t) => t >= startMs && t <= endMs && t - startMs >= margin && endMs - t >= margin);
}

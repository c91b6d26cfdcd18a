// A short trail of what the producer did (screens opened, setup steps), kept for problem reports.

import { read_local_json, write_local } from "./storage";

export interface JourneyEntry {
  at_ms: number;
  name: string;
  details?: Record<string, unknown>;
}

export const JOURNEY_KEY = "tavrin-studio.beta-journey.v1";
export const JOURNEY_LIMIT = 200;
const REPEAT_WINDOW_MS = 1000;

// Missing details count as an empty object.
function same_details(a?: Record<string, unknown>, b?: Record<string, unknown>): boolean {
  return JSON.stringify(a ?? {}) === JSON.stringify(b ?? {});
}

export function read_journey(): JourneyEntry[] {
  const stored = read_local_json<unknown>(JOURNEY_KEY, []);
  return Array.isArray(stored) ? (stored.slice(-JOURNEY_LIMIT) as JourneyEntry[]) : [];
}

export function record_journey(name: string, details?: Record<string, unknown>, now: number = Date.now()): void {
  const log = read_journey();
  const last = log[log.length - 1];
  if (last && last.name === name && same_details(last.details, details) && now - last.at_ms < REPEAT_WINDOW_MS) {
    return;
  }
  const entry: JourneyEntry = { at_ms: now, name };
  if (details !== undefined) entry.details = details;
  write_local(JOURNEY_KEY, JSON.stringify([...log, entry].slice(-JOURNEY_LIMIT)));
}

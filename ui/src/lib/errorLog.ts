// In-page log of failures the producer saw; a problem report carries it. It survives the reload that
// the crash screen's "Restart Tavrin" does by passing through session storage.

import { read_session, remove_session, write_session } from "./storage";

export interface ErrorLogEntry {
  id: string;
  at_ms: number;
  scope: string;
  message: string;
  detail?: string;
}

export const ERROR_LOG_LIMIT = 50;
export const DEDUPE_WINDOW_MS = 2000;
export const CARRY_KEY = "tavrin-studio.error-log.carry";

export function normalise_detail(detail: unknown): string | undefined {
  if (detail === undefined || detail === null) return undefined;
  if (typeof detail === "string") {
    const trimmed = detail.trim();
    return trimmed === "" ? undefined : trimmed;
  }
  if (detail instanceof Error) return detail.stack || `${detail.name}: ${detail.message}`;
  try {
    const json = JSON.stringify(detail);
    if (json !== undefined) return json;
  } catch {
    /* fall back to the text form */
  }
  return String(detail);
}

function new_id(now: number): string {
  let random = "";
  for (let i = 0; i < 5; i++) random += Math.floor(Math.random() * 36).toString(36);
  return `err-${now.toString(36)}-${random}`;
}

function well_formed(e: unknown): e is ErrorLogEntry {
  if (!e || typeof e !== "object") return false;
  const o = e as Record<string, unknown>;
  return (
    typeof o.id === "string" &&
    typeof o.at_ms === "number" &&
    typeof o.scope === "string" &&
    typeof o.message === "string"
  );
}

export class ErrorLog {
  private entries: ErrorLogEntry[] = [];
  private subscribers = new Set<(entries: ErrorLogEntry[]) => void>();
  constructor(private clock: () => number = Date.now) {}

  record(scope: string, message: string, detail?: unknown): string {
    const now = this.clock();
    const normalised = normalise_detail(detail);
    for (let i = this.entries.length - 1; i >= 0; i--) {
      const e = this.entries[i];
      if (now - e.at_ms >= DEDUPE_WINDOW_MS) break;
      if (e.message === message && e.detail === normalised) return e.id;
    }
    const entry: ErrorLogEntry = { id: new_id(now), at_ms: now, scope, message };
    if (normalised !== undefined) entry.detail = normalised;
    this.entries = [...this.entries, entry].slice(-ERROR_LOG_LIMIT);
    this.notify();
    return entry.id;
  }

  list(): ErrorLogEntry[] {
    return this.entries;
  }

  clear(): void {
    this.entries = [];
    this.notify();
  }

  subscribe(fn: (entries: ErrorLogEntry[]) => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  carry_over(): void {
    write_session(CARRY_KEY, JSON.stringify(this.entries));
  }

  restore_carried(): void {
    const raw = read_session(CARRY_KEY);
    if (raw === null) return;
    remove_session(CARRY_KEY);
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch {
      return;
    }
    if (!Array.isArray(parsed)) return;
    const carried = parsed.filter(well_formed);
    this.entries = [...carried, ...this.entries].slice(-ERROR_LOG_LIMIT);
    this.notify();
  }

  private notify() {
    for (const fn of [...this.subscribers]) fn(this.entries);
  }
}

export const error_log = new ErrorLog();

// Keeps every sitting's edit count current in the core's store, one sitting at a time, newest first.

import type { Sitting } from "../takes";

export const RULE_VERSION = 1;
export const SETTLE_MS = 30;
export const OPEN_RECOUNT_MS = 15_000;
export const RETRY_BASE_MS = 30_000;
export const MAX_ATTEMPTS = 3;
const SAMPLE_PREFIX = "report-preview-";

export function sitting_stamp(s: Sitting): string {
  return `r${RULE_VERSION}:${s.takes.map((t) => t.id).join(",")}:${s.events}`;
}

export function retry_delay_ms(attempts: number): number {
  return RETRY_BASE_MS * 2 ** (attempts - 1);
}

const is_open = (s: Sitting) => s.takes.some((t) => t.ended_at_ms === null);

export interface StoredCount {
  session_id: string;
  stamp: string;
  change_count: number;
}

export interface CounterDeps {
  read_counts(): Promise<StoredCount[]>;
  save_counts(counts: StoredCount[]): Promise<unknown>;
  count(take_ids: string[]): Promise<number>;
  now(): number;
  set_timer(run: () => void, ms: number): unknown;
  clear_timer(handle: unknown): void;
  log(message: string, error: unknown): void;
}

interface Retry {
  stamp: string;
  attempts: number;
  at: number;
}

export class EditCounter {
  private stored = new Map<string, { stamp: string; count: number }>();
  private counted_at = new Map<string, number>();
  private retries = new Map<string, Retry>();
  private sittings: Sitting[] = [];
  private timer: unknown = null;
  private busy = false;
  private listeners = new Set<() => void>();
  private ready: Promise<void>;

  constructor(private deps: CounterDeps) {
    this.ready = deps.read_counts().then(
      (rows) => {
        for (const r of rows) this.stored.set(r.session_id, { stamp: r.stamp, count: r.change_count });
        // Whoever looked before the stored counts arrived looks again.
        for (const listener of this.listeners) listener();
      },
      (error) => deps.log("Could not read stored edit counts; counting every session again:", error),
    );
  }

  // The take list changed: count again once it settles.
  update(sittings: Sitting[]): void {
    this.sittings = sittings;
    this.schedule(SETTLE_MS);
  }

  // A sitting's count when it is known; null shows as "Counting edits".
  shown(s: Sitting): number | null {
    const entry = this.stored.get(s.id);
    if (!entry) return null;
    return entry.stamp === sitting_stamp(s) || is_open(s) ? entry.count : null;
  }

  total(list: Sitting[]): number | null {
    let sum = 0;
    for (const s of list) {
      const n = this.shown(s);
      if (n === null) return null;
      sum += n;
    }
    return sum;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private schedule(ms: number): void {
    if (this.timer !== null) this.deps.clear_timer(this.timer);
    this.timer = this.deps.set_timer(() => {
      this.timer = null;
      void this.run();
    }, ms);
  }

  // Sittings to count now, newest first, and the earliest time a waiting one becomes due.
  private queue(now: number): { due: Sitting[]; wake: number | null } {
    const due: Sitting[] = [];
    let wake: number | null = null;
    const later = (at: number) => (wake = wake === null ? at : Math.min(wake, at));
    for (const s of this.sittings) {
      const stamp = sitting_stamp(s);
      const entry = this.stored.get(s.id);
      if (entry?.stamp === stamp) continue;
      const retry = this.retries.get(s.id);
      if (retry?.stamp === stamp) {
        if (retry.attempts >= MAX_ATTEMPTS) continue;
        if (retry.at > now) {
          later(retry.at);
          continue;
        }
      }
      const last = this.counted_at.get(s.id);
      if (entry && is_open(s) && last !== undefined && now - last < OPEN_RECOUNT_MS) {
        later(last + OPEN_RECOUNT_MS);
        continue;
      }
      due.push(s);
    }
    due.sort((a, b) => b.start_ms - a.start_ms);
    return { due, wake };
  }

  private async run(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      await this.ready;
      const { due, wake } = this.queue(this.deps.now());
      if (due.length === 0) {
        if (wake !== null) this.schedule(Math.max(0, wake - this.deps.now()));
        return;
      }
      await this.count_one(due[0]);
      this.schedule(SETTLE_MS);
    } finally {
      this.busy = false;
    }
  }

  private async count_one(s: Sitting): Promise<void> {
    const stamp = sitting_stamp(s);
    let count: number;
    try {
      count = await this.deps.count(s.takes.map((t) => t.id));
    } catch (error) {
      const prev = this.retries.get(s.id);
      const attempts = prev?.stamp === stamp ? prev.attempts + 1 : 1;
      this.retries.set(s.id, { stamp, attempts, at: this.deps.now() + retry_delay_ms(attempts) });
      this.deps.log(`Could not count edits for session ${s.id} (attempt ${attempts} of ${MAX_ATTEMPTS}):`, error);
      return;
    }
    this.retries.delete(s.id);
    await this.store(s, stamp, count);
  }

  // A count read elsewhere over the same takes (the Changelog reader); a failure to store it is only logged.
  record(s: Sitting, count: number): Promise<void> {
    return this.store(s, sitting_stamp(s), count);
  }

  private async store(s: Sitting, stamp: string, count: number): Promise<void> {
    this.counted_at.set(s.id, this.deps.now());
    const entry = this.stored.get(s.id);
    if (entry && entry.stamp === stamp && entry.count === count) return;
    this.stored.set(s.id, { stamp, count });
    for (const listener of this.listeners) listener();
    if (s.id.startsWith(SAMPLE_PREFIX)) return;
    try {
      await this.deps.save_counts([{ session_id: s.id, stamp, change_count: count }]);
    } catch (error) {
      this.deps.log("Could not store edit counts; they will be counted again next launch:", error);
    }
  }
}

// Every sitting's edit count as the core stores it: the core counts each sitting in the background and stores the
// count with the stamp of the takes it was counted from; the page only reads them, again while one it shows is
// behind the take list (slowly while that one is open and shows its last count).

import type { Sitting } from "../takes";

export const RULE_VERSION = 1;
export const SETTLE_MS = 30;
// How often stored counts are read again while a sitting shown as "Counting edits" is behind them.
export const POLL_MS = 2_000;
// The same for an open sitting, which shows its last count meanwhile: the core counts a growing sitting
// again every few seconds at most, and its newer counts come anyway with each change of the take list
// (every 5 s while Live is connected). Reading it every 2 s cost the core more than capture did.
export const OPEN_POLL_MS = 10_000;

export function sitting_stamp(s: Sitting): string {
  return `r${RULE_VERSION}:${s.takes.map((t) => t.id).join(",")}:${s.events}`;
}

const is_open = (s: Sitting) => s.takes.some((t) => t.ended_at_ms === null);

export interface StoredCount {
  session_id: string;
  stamp: string;
  change_count: number;
}

export interface CounterDeps {
  read_counts(): Promise<StoredCount[]>;
  set_timer(run: () => void, ms: number): unknown;
  clear_timer(handle: unknown): void;
  log(message: string, error: unknown): void;
}

export class EditCounter {
  private stored = new Map<string, { stamp: string; count: number }>();
  private sittings: Sitting[] = [];
  private timer: unknown = null;
  private busy = false;
  private listeners = new Set<() => void>();

  constructor(private deps: CounterDeps) {
    void this.read();
  }

  // The take list changed: read the stored counts again once it settles.
  update(sittings: Sitting[]): void {
    this.sittings = sittings;
    this.schedule(SETTLE_MS);
  }

  // A sitting's count when it is known; null shows as "Counting edits". An open sitting shows its last count while
  // the core counts it again.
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

  // A count read elsewhere over the same takes (the Changelog reader): shown until the core's stored count for the
  // same takes arrives. The core alone stores counts.
  record(s: Sitting, count: number): Promise<void> {
    const stamp = sitting_stamp(s);
    const entry = this.stored.get(s.id);
    if (entry?.stamp !== stamp) {
      this.stored.set(s.id, { stamp, count });
      this.notify();
    }
    return Promise.resolve();
  }

  private notify(): void {
    for (const listener of this.listeners) listener();
  }

  private schedule(ms: number): void {
    if (this.timer !== null) this.deps.clear_timer(this.timer);
    this.timer = this.deps.set_timer(() => {
      this.timer = null;
      void this.read();
    }, ms);
  }

  // How soon to read again: null once every sitting's count is current.
  private pace(): number | null {
    let pace: number | null = null;
    for (const s of this.sittings) {
      if (this.stored.get(s.id)?.stamp === sitting_stamp(s)) continue;
      if (this.shown(s) === null) return POLL_MS;
      pace = OPEN_POLL_MS;
    }
    return pace;
  }

  private async read(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      const rows = await this.deps.read_counts();
      let changed = false;
      for (const r of rows) {
        const entry = this.stored.get(r.session_id);
        if (entry?.stamp === r.stamp && entry.count === r.change_count) continue;
        this.stored.set(r.session_id, { stamp: r.stamp, count: r.change_count });
        changed = true;
      }
      if (changed) this.notify();
    } catch (error) {
      this.deps.log("Could not read stored edit counts:", error);
    } finally {
      this.busy = false;
    }
    const pace = this.pace();
    if (pace !== null) this.schedule(pace);
  }
}

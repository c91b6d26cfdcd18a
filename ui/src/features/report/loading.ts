// Loading a scope's report: each take's records read fresh, one report built from all of them, and the
// state the screen shows while takes grow (quiet reloads, newer loads winning, old report kept on failure).

import { invoke } from "../../lib/bridge";
import type { Take } from "../../lib/types";
import { build_report, from_bundle, is_sample_id, PAYLOAD_TYPES, sample_record, type BundleCapture, type CaptureRecord, type Report } from "../../lib/report-model";

export const QUIET_RELOAD_MS = 350;
export const EVENTS_PER_RELOAD = 25;

// One take's records in one reply, its events cut to what the report reads.
export async function load_capture(sessionId: string): Promise<CaptureRecord> {
  if (is_sample_id(sessionId)) return sample_record(sessionId);
  return from_bundle(await invoke<BundleCapture>("load_report_take", { sessionId, payloadTypes: PAYLOAD_TYPES }));
}

// Records of takes already read, kept while their figures (`take_figures`) stay the same:
// a quiet reload reads only the take that grew, and the model reuses the others' work. The reports
// last built are kept too (a few, as the screen opens on one scope before the one asked for), so
// opening the Report again on takes that have not changed reads and builds nothing.
export const KEPT_REPORTS = 2;

export class TakeRecords {
  private kept = new Map<string, { figures: string; record: CaptureRecord }>();
  private built: { key: string; report: Report }[] = []; // most recent first

  constructor(
    private read: (sessionId: string) => Promise<CaptureRecord> = load_capture,
    private build: (records: CaptureRecord[]) => Report = build_report,
  ) {}

  async load(takeIds: string[], figures: string[] = []): Promise<CaptureRecord[]> {
    const records = await Promise.all(
      takeIds.map(async (id, i) => {
        const known = this.kept.get(id);
        if (known && figures[i] !== undefined && known.figures === figures[i]) return known.record;
        const record = await this.read(id);
        if (figures[i] !== undefined) this.kept.set(id, { figures: figures[i], record });
        return record;
      }),
    );
    // Only the takes of the latest scope stay.
    const wanted = new Set(takeIds);
    for (const id of [...this.kept.keys()]) if (!wanted.has(id)) this.kept.delete(id);
    return records;
  }

  // The report of the takes; one built before when every take's figures are known and unchanged.
  async report(takeIds: string[], figures: string[] = []): Promise<Report> {
    const known = takeIds.every((_, i) => figures[i] !== undefined);
    const key = JSON.stringify([takeIds, figures]);
    const found = known ? this.built.find((b) => b.key === key) : undefined;
    const report = found?.report ?? this.build(await this.load(takeIds, figures));
    const others = this.built.filter((b) => b.key !== key);
    this.built = known ? [{ key, report }, ...others].slice(0, KEPT_REPORTS) : others;
    return report;
  }

  forget(): void {
    this.kept.clear();
    this.built = [];
  }
}

// What a take's records are known by: its whole list row, so new events, an end, a new name or a
// take moved to another set or project all read it again.
export const take_figures = (t: Take) => JSON.stringify(t);

export async function load_report(takeIds: string[]): Promise<Report> {
  return build_report(await Promise.all(takeIds.map(load_capture)));
}

export type LoadStatus = "idle" | "loading" | "ready" | "error";

export interface LoadState {
  status: LoadStatus;
  report: Report | null;
  error: unknown;
  // The scope's event total when the shown report was loaded.
  loadedEvents: number;
  // Bumped when the scope's identity changes, so panels tied to the old scope close.
  generation: number;
}

export const IDLE: LoadState = { status: "idle", report: null, error: null, loadedEvents: 0, generation: 0 };

export interface LoadRequest {
  takeIds: string[];
  // Per take, what its records are known by (see take_figures); none: always read again.
  figures?: string[];
  scope: string;
  events: number;
  refresh: number;
}

export interface LoaderDeps {
  load(takeIds: string[], figures?: string[]): Promise<Report>;
  set_timer(run: () => void, ms: number): unknown;
  clear_timer(handle: unknown): void;
  changed(state: LoadState): void;
}

const key_of = (r: LoadRequest) => `${r.scope}|${r.takeIds.join(",")}`;
const watch_of = (r: LoadRequest) => `${key_of(r)}|${Math.floor(r.events / EVENTS_PER_RELOAD)}|${r.refresh}`;

export class ReportLoader {
  private state: LoadState = IDLE;
  private key: string | null = null;
  private watched: string | null = null;
  private timer: unknown = null;
  private latest = 0;

  constructor(private deps: LoaderDeps) {}

  current(): LoadState {
    return this.state;
  }

  request(r: LoadRequest): void {
    const watched = watch_of(r);
    if (watched === this.watched) return;
    this.watched = watched;
    this.cancel_timer();
    const key = key_of(r);
    if (r.takeIds.length === 0) {
      this.key = null;
      this.latest++;
      this.set({ ...IDLE, generation: this.state.generation + 1 });
      return;
    }
    const fresh = key !== this.key;
    this.key = key;
    if (fresh) {
      this.set({ status: "loading", report: null, error: null, loadedEvents: 0, generation: this.state.generation + 1 });
      this.start(r, true);
    } else {
      this.timer = this.deps.set_timer(() => {
        this.timer = null;
        this.start(r, false);
      }, QUIET_RELOAD_MS);
    }
  }

  // Stops any load in flight; a later request starts afresh.
  dispose(): void {
    this.cancel_timer();
    this.latest++;
    this.watched = null;
    this.key = null;
  }

  private start(r: LoadRequest, fresh: boolean): void {
    const mine = ++this.latest;
    this.deps.load(r.takeIds, r.figures).then(
      (report) => {
        if (mine !== this.latest) return;
        this.set({ ...this.state, status: "ready", report, error: null, loadedEvents: r.events });
      },
      (error) => {
        if (mine !== this.latest) return;
        // A quiet reload that fails keeps the report it would have replaced.
        const keep = !fresh && this.state.report !== null;
        this.set({ ...this.state, status: keep ? "ready" : "error", error });
      },
    );
  }

  private cancel_timer(): void {
    if (this.timer !== null) this.deps.clear_timer(this.timer);
    this.timer = null;
  }

  private set(next: LoadState): void {
    this.state = next;
    this.deps.changed(next);
  }
}

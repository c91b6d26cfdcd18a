// Loading a scope's report: the core's compact view of it (what the Log, the Overview and "About this
// report" show), the whole model built in the page from each take's records only for the views that
// need it, and the state the screen shows while takes grow (quiet reloads, newer loads winning, the
// old one kept on failure).

import { invoke } from "../../lib/bridge";
import type { Take } from "../../lib/types";
import { build_report, from_bundle, is_sample_id, PAYLOAD_TYPES, sample_record, type BundleCapture, type CaptureRecord, type Report } from "../../lib/report-model";
import { report_items, report_lines, report_view, sessions_of, type FilteredPeriod, type ItemPage, type ItemSelection, type ItemsAnswer, type ReportView, type ViewFilter } from "./view";

export const QUIET_RELOAD_MS = 350;
export const EVENTS_PER_RELOAD = 25;

// After this event, in (time, id) order.
export interface TakeCursor {
  timestamp_ms: number;
  id: number;
}

// One take's records in one reply, its events cut to what the report reads and only those whose
// records came with them; `last` is the last of those events and `total` how many the take holds.
export interface TakeReply {
  record: CaptureRecord;
  last: TakeCursor | null;
  total: number;
}

type ReportTakeAnswer = BundleCapture & { last?: TakeCursor | null; total?: number };

// The take whole, or with a cursor only what it stored after that event (its counts are theirs).
export async function read_take(sessionId: string, after?: TakeCursor): Promise<TakeReply> {
  if (is_sample_id(sessionId)) return { record: sample_record(sessionId), last: null, total: 0 };
  const cursor = after ? { afterTimestampMs: after.timestamp_ms, afterEventId: after.id } : {};
  const answer = await invoke<ReportTakeAnswer>("load_report_take", { sessionId, payloadTypes: PAYLOAD_TYPES, ...cursor });
  return { record: from_bundle(answer), last: answer.last ?? null, total: answer.total ?? 0 };
}

export async function load_capture(sessionId: string): Promise<CaptureRecord> {
  return (await read_take(sessionId)).record;
}

// Records of takes already read, kept while their figures (`take_figures`) stay the same:
// a quiet reload reads only the take that grew, and of it only what it stored after the records
// held, and the model reuses the others' work. The reports last built are kept too (a few, as the
// screen opens on one scope before the one asked for), so opening the Report again on takes that
// have not changed reads and builds nothing.
export const KEPT_REPORTS = 2;

export interface Held {
  record: CaptureRecord;
  last: TakeCursor | null;
  layout: string;
}

// How many events a take's figures say it holds; none when they are not a list row.
function events_of(figures: string): number | null {
  try {
    const row: unknown = JSON.parse(figures);
    const count = typeof row === "object" && row !== null ? (row as { event_count?: unknown }).event_count : undefined;
    return typeof count === "number" ? count : null;
  } catch {
    return null;
  }
}

export class TakeRecords {
  // `behind`: the core answered a take being captured as its worker had derived it, short of the
  // figures' events; asked again, the rest is read after the cursor even while the figures stay.
  private kept = new Map<string, Held & { figures: string; behind: boolean }>();
  private built: { key: string; report: Report }[] = []; // most recent first

  constructor(
    private read: (sessionId: string, after?: TakeCursor) => Promise<TakeReply> = read_take,
    private build: (records: CaptureRecord[]) => Report = build_report,
  ) {}

  async load(takeIds: string[], figures: string[] = []): Promise<CaptureRecord[]> {
    return (await this.load_all(takeIds, figures)).records;
  }

  // The takes' records, and whether any of them was answered short of its figures.
  private async load_all(takeIds: string[], figures: string[]): Promise<{ records: CaptureRecord[]; behind: boolean }> {
    let behind = false;
    const records = await Promise.all(
      takeIds.map(async (id, i) => {
        const known = this.kept.get(id);
        const now = figures[i];
        if (known && now !== undefined && known.figures === now && !known.behind) return known.record;
        const grown = known && now !== undefined && grew_only(known.figures, now) ? await this.grown(id, known) : null;
        const held = grown ?? (await this.whole(id));
        const events = now === undefined ? null : events_of(now);
        const short = events !== null && held.total < events;
        behind ||= short;
        if (now !== undefined) this.kept.set(id, { ...held, figures: now, behind: short });
        return held.record;
      }),
    );
    // Only the takes of the latest scope stay.
    const wanted = new Set(takeIds);
    for (const id of [...this.kept.keys()]) if (!wanted.has(id)) this.kept.delete(id);
    return { records, behind };
  }

  private async whole(id: string): Promise<Held & { total: number }> {
    const reply = await this.read(id);
    return { record: reply.record, last: reply.last, layout: JSON.stringify(reply.record.schema), total: reply.total };
  }

  // The held records with what the take stored after them; none when they cannot be joined.
  private async grown(id: string, held: Held): Promise<(Held & { total: number }) | null> {
    if (held.last === null) return null;
    const reply = await this.read(id, held.last);
    const joined = append_reply(held, reply);
    return joined && { ...joined, total: reply.total };
  }

  // The report of the takes; one built before when every take's figures are known and unchanged.
  async report(takeIds: string[], figures: string[] = []): Promise<Report> {
    const known = takeIds.every((_, i) => figures[i] !== undefined);
    const key = JSON.stringify([takeIds, figures]);
    const found = known ? this.built.find((b) => b.key === key) : undefined;
    let behind = false;
    let report = found?.report;
    if (!report) {
      const loaded = await this.load_all(takeIds, figures);
      behind = loaded.behind;
      report = this.build(loaded.records);
    }
    const others = this.built.filter((b) => b.key !== key);
    // One built on a take answered short is built again when asked again.
    this.built = known && !behind ? [{ key, report }, ...others].slice(0, KEPT_REPORTS) : others;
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

// The fields of a take's row that change while it only grows.
const GROWTH: string[] = ["event_count", "creative_event_count", "heartbeat_count", "last_updated_at_ms"];

// Whether a take's row changed only as a growing take's does; anything else (an end, a rename, a
// move to another set or project) reads the take whole.
export function grew_only(before: string, after: string): boolean {
  const rest = (figures: string) => {
    try {
      const row: unknown = JSON.parse(figures);
      if (typeof row !== "object" || row === null) return null;
      return JSON.stringify(Object.fromEntries(Object.entries(row).filter(([key]) => !GROWTH.includes(key))));
    } catch {
      return null;
    }
  };
  const kept = rest(before);
  return kept !== null && kept === rest(after);
}

// The held records with a reply after their cursor appended, as one whole read would give them;
// none when the reply cannot be joined: the take holds an event the two do not (stamped behind the
// cursor) or lacks one they hold (removed), or its layout changed, which builds its records again.
export function append_reply(held: Held, reply: TakeReply): Held | null {
  const old = held.record;
  const add = reply.record;
  if (old.session.events.length + add.session.events.length !== reply.total) return null;
  const layout = JSON.stringify(add.schema);
  if (layout !== held.layout) return null;
  const session = {
    ...add.session,
    event_count: old.session.event_count + add.session.event_count,
    creative_event_count: old.session.creative_event_count + add.session.creative_event_count,
    heartbeat_count: old.session.heartbeat_count + add.session.heartbeat_count,
    events: old.session.events.concat(add.session.events),
  };
  const record: CaptureRecord = {
    session,
    schema: add.schema,
    changes: old.changes.concat(add.changes),
    noteEdits: old.noteEdits.concat(add.noteEdits),
    clipEvents: old.clipEvents.concat(add.clipEvents),
    moments: add.moments,
  };
  return { record, last: reply.last ?? held.last, layout };
}

export async function load_report(takeIds: string[]): Promise<Report> {
  return build_report(await Promise.all(takeIds.map(load_capture)));
}

// A scope's view with the means to ask for more of it: the lines a filter keeps and the items behind
// a line or a work type (a page of them at a time), asked at the time the view was made, so their
// period indexes are the view's.
export interface OpenedView {
  view: ReportView;
  now: number;
  lines(filter: ViewFilter): Promise<FilteredPeriod[]>;
  items(selection: ItemSelection, page: ItemPage): Promise<ItemsAnswer>;
}

// The view from the core; the tour's sample takes are unknown to it, so theirs is made here from the
// built-in records (their project holds nothing else) with the same reference functions.
export async function open_view(r: LoadRequest, records: TakeRecords): Promise<OpenedView> {
  const now = r.now ?? Date.now();
  const sessionIds = r.takeIds;
  if (sessionIds.length > 0 && sessionIds.every(is_sample_id)) {
    const report = await records.report(sessionIds, r.figures);
    const sessions = sessions_of(sessionIds.map(sample_record));
    return {
      view: report_view(report, sessions, now),
      now,
      lines: async (filter) => report_lines(report, sessions, now, filter),
      items: async (selection, page) => report_items(report, sessions, now, selection, page),
    };
  }
  const view = await invoke<ReportView>("load_report_view", { sessionIds, now });
  return {
    view,
    now,
    lines: async (filter) => (await invoke<{ periods: FilteredPeriod[] }>("load_report_lines", { sessionIds, now, ...filter })).periods,
    items: (selection, page) => invoke<ItemsAnswer>("load_report_items", { sessionIds, now, ...selection, ...page }),
  };
}

// The screen closed: the core gives back the memory of what it built for it (asked again, the view is
// read from what the core saved; a failure here costs nothing but that memory).
export function close_report(): void {
  invoke("close_report", {}).catch(() => undefined);
}

export type LoadStatus = "idle" | "loading" | "ready" | "error";

export interface LoadState<T> {
  status: LoadStatus;
  // What was loaded last (kept through quiet reloads and a failed one).
  value: T | null;
  error: unknown;
  // The scope's event total when the shown value was loaded.
  loadedEvents: number;
  // Bumped when the scope's identity changes, so panels tied to the old scope close.
  generation: number;
}

export const IDLE: LoadState<never> = { status: "idle", value: null, error: null, loadedEvents: 0, generation: 0 };

export interface LoadRequest {
  takeIds: string[];
  // Per take, what its records are known by (see take_figures); none: always read again.
  figures?: string[];
  scope: string;
  events: number;
  refresh: number;
  // Where open takes end, for what depends on it (the view); loaded again quietly when it moves.
  now?: number;
}

export interface LoaderDeps<T> {
  load(request: LoadRequest): Promise<T>;
  set_timer(run: () => void, ms: number): unknown;
  clear_timer(handle: unknown): void;
  changed(state: LoadState<T>): void;
}

const key_of = (r: LoadRequest) => `${r.scope}|${r.takeIds.join(",")}`;
const watch_of = (r: LoadRequest) => `${key_of(r)}|${Math.floor(r.events / EVENTS_PER_RELOAD)}|${r.refresh}|${r.now ?? ""}`;

export class ReportLoader<T> {
  private state: LoadState<T> = IDLE;
  private key: string | null = null;
  private watched: string | null = null;
  private timer: unknown = null;
  private latest = 0;

  constructor(private deps: LoaderDeps<T>) {}

  current(): LoadState<T> {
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
      this.set({ status: "loading", value: null, error: null, loadedEvents: 0, generation: this.state.generation + 1 });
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
    this.deps.load(r).then(
      (value) => {
        if (mine !== this.latest) return;
        this.set({ ...this.state, status: "ready", value, error: null, loadedEvents: r.events });
      },
      (error) => {
        if (mine !== this.latest) return;
        // A quiet reload that fails keeps what it would have replaced.
        const keep = !fresh && this.state.value !== null;
        this.set({ ...this.state, status: keep ? "ready" : "error", error });
      },
    );
  }

  private cancel_timer(): void {
    if (this.timer !== null) this.deps.clear_timer(this.timer);
    this.timer = null;
  }

  private set(next: LoadState<T>): void {
    this.state = next;
    this.deps.changed(next);
  }
}

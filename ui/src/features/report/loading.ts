// Loading a scope's report: each take's records read fresh, one report built from all of them, and the
// state the screen shows while takes grow (quiet reloads, newer loads winning, old report kept on failure).

import { invoke } from "../../lib/bridge";
import { build_report, is_sample_id, sample_record, type CaptureRecord, type Report } from "../../lib/report-model";
import type { ClipEvent, Moment, NoteEdit, ParameterChange, ProjectSchema, TakeRecord } from "../../lib/report-model/records";

export const QUIET_RELOAD_MS = 350;
export const EVENTS_PER_RELOAD = 25;

export async function load_capture(sessionId: string): Promise<CaptureRecord> {
  if (is_sample_id(sessionId)) return sample_record(sessionId);
  // The projection must be current before it is read.
  await invoke("materialize_session_schema", { sessionId });
  const [session, schema, changes, noteEdits, clipEvents, moments] = await Promise.all([
    invoke<TakeRecord>("load_session_events", { sessionId }),
    invoke<ProjectSchema | null>("get_project_schema", { sessionId }),
    invoke<ParameterChange[]>("get_parameter_changes", { sessionId }),
    invoke<NoteEdit[]>("get_note_edits", { sessionId }),
    invoke<ClipEvent[]>("get_timeline_clip_events", { sessionId }),
    invoke<Moment[]>("list_creative_moments", { sessionId }),
  ]);
  return {
    session,
    schema: schema ?? null,
    changes: changes ?? [],
    noteEdits: noteEdits ?? [],
    clipEvents: clipEvents ?? [],
    moments: moments ?? [],
  };
}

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
  scope: string;
  events: number;
  refresh: number;
}

export interface LoaderDeps {
  load(takeIds: string[]): Promise<Report>;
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
    this.deps.load(r.takeIds).then(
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

// Growing sittings for the edit count's tests: a core that stores records and answers pages of them, and random
// streams that a producer's capture could send.
import { PAYLOAD_TYPES } from "../report-model";
import type { CaptureRecord, ClipEvent, Moment, NoteEdit, ParameterChange, ProjectSchema, StoredEvent, TakeRecord } from "../report-model/records";
import type { Cursor, PageReply } from "./sittingCount";

// A small deterministic random source, so a failing stream can be replayed from its seed.
export function random(seed: number) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, int: (n: number) => Math.floor(next() * n), pick: <T,>(list: T[]) => list[Math.floor(next() * list.length)] };
}

interface Stored {
  take: string;
  event: StoredEvent;
  change?: ParameterChange;
  noteEdit?: NoteEdit;
  clipEvent?: ClipEvent;
}

const by_time = (a: { at: number; id: number }, b: { at: number; id: number }) => a.at - b.at || a.id - b.id;

// Every column the core stores with an event and a control move, beside what the stream says of it: the full
// records carry them all.
function stored_event(e: StoredEvent): StoredEvent {
  const payload = JSON.stringify({ track_id: "1", track_name: e.track ?? "Bass", parameter_name: "Gain", device_name: "Operator" });
  const columns = { description: "D", source: "control_surface", session_id: "s", device_id: "dev-1", parameter_value: 0.5, playing: true };
  return { title: e.type, summary: "said", payload, device: "Operator", parameter: "Gain", track_type: "midi", is_heartbeat: false, ...columns, ...e };
}
function stored_layout(schema: ProjectSchema | null): ProjectSchema | null {
  const parameters = [{ id: "p-1", name: "Gain", value: 0.5, display_value: "0 dB" }];
  return schema && { ...schema, tracks: schema.tracks.map((t) => ({ ...t, devices: t.devices.map((d) => ({ ...d, parameters })) })) };
}
function stored_change(c: ParameterChange): ParameterChange {
  return { unit: "dB", is_quantized: false, als_track_id: "1", als_device_id: "9", ...c, ...({ reason: "user", observed_arrangement_beats: 8 } as object) };
}

// The page form the core sends (as it sends the Report's records): events of the types the page reads whole keep
// what is set of the columns it reads, the others only their id, type, time and action; control moves keep what
// is set of the fields the Report reads; the layout comes without its devices' parameters.
const EVENT_FIELDS = ["title", "is_heartbeat", "summary", "payload", "track", "track_type", "device", "parameter", "clip_name", "sample_name", "file_path", "bpm"];
const MOVE_FIELDS = [
  "id", "event_type", "parameter_id", "track_name", "track_id", "device_id", "device_name", "parameter_name", "before_value", "after_value",
  "before_value_percent", "after_value_percent", "unit", "before_display_value", "after_display_value", "automation_start_position",
  "observed_arrangement_position", "changed_at_ms",
];
const only = (record: object, fields: string[]) => Object.fromEntries(Object.entries(record).filter(([k, v]) => fields.includes(k) && v != null));
function as_sent(e: StoredEvent): StoredEvent {
  const head = { ...only(e, ["action_cause"]), id: e.id, type: e.type, timestamp_ms: e.timestamp_ms, action_id: e.action_id ?? null };
  return PAYLOAD_TYPES.includes(e.type) ? { ...head, ...only(e, EVENT_FIELDS) } : head;
}

// The core as the counter sees it: stored records that grow, read a page at a time in (time, id) order, whole or
// in the form the core sends.
export class Library {
  records: Stored[] = [];
  schemas = new Map<string, ProjectSchema | null>();
  moments = new Map<string, Moment[]>();
  constructor(
    public takes: string[],
    private stored = false,
    private sent = false,
  ) {}

  private event(r: Stored): StoredEvent {
    const e = this.stored ? stored_event(r.event) : r.event;
    return this.sent ? as_sent(e) : e;
  }

  private change(r: Stored): ParameterChange[] {
    if (!r.change) return [];
    const c = this.stored ? stored_change(r.change) : r.change;
    return [this.sent ? (only(c, MOVE_FIELDS) as unknown as ParameterChange) : c];
  }

  private record(take: string): TakeRecord {
    return { id: take, name: take, take_origin: "recorded", started_at_ms: 0, ended_at_ms: null, event_count: 0, creative_event_count: 0, heartbeat_count: 0, events: [] };
  }

  private sorted(take: string): Stored[] {
    return this.records
      .filter((r) => r.take === take)
      .sort((a, b) => by_time({ at: a.event.timestamp_ms, id: Number(a.event.id) }, { at: b.event.timestamp_ms, id: Number(b.event.id) }));
  }

  page(take: string, after: Cursor | null, limit: number): PageReply {
    const all = this.sorted(take);
    const rest = after ? all.filter((r) => by_time({ at: r.event.timestamp_ms, id: Number(r.event.id) }, { at: after.timestamp_ms, id: after.id }) > 0) : all;
    const page = rest.slice(0, limit);
    const last = page[page.length - 1];
    return {
      take: { ...this.record(take), events: page.map((r) => this.event(r)) },
      schema: this.schemas.get(take) ?? null,
      changes: page.flatMap((r) => this.change(r)),
      noteEdits: page.flatMap((r) => (r.noteEdit ? [r.noteEdit] : [])),
      clipEvents: page.flatMap((r) => (r.clipEvent ? [r.clipEvent] : [])),
      moments: this.moments.get(take) ?? [],
      last: last ? { timestamp_ms: last.event.timestamp_ms, id: Number(last.event.id) } : null,
      more: rest.length > limit,
      total: all.length,
    };
  }

  // What the Report reads for the whole sitting, every stored column included.
  captures(): CaptureRecord[] {
    const whole = new Library(this.takes, this.stored);
    whole.records = this.records;
    return this.takes.map((take) => {
        const all = this.sorted(take);
        return {
          session: { ...this.record(take), events: all.map((r) => whole.event(r)) },
          schema: this.stored ? stored_layout(this.schemas.get(take) ?? null) : (this.schemas.get(take) ?? null),
          changes: all.flatMap((r) => whole.change(r)),
          noteEdits: all.flatMap((r) => (r.noteEdit ? [r.noteEdit] : [])),
          clipEvents: all.flatMap((r) => (r.clipEvent ? [r.clipEvent] : [])),
          moments: this.moments.get(take) ?? [],
        };
      });
  }
}

export const LAYOUTS: ProjectSchema[] = [
  { tracks: [{ id: "s1", ableton_id: "1", name: "Bass", number: 1, type: "midi", devices: [{ id: "d1", name: "Operator" }] }] },
  {
    tracks: [
      { id: "s1", ableton_id: "1", name: "Bass", number: 1, type: "midi", devices: [{ id: "d1", name: "Operator" }, { id: "d2", name: "Operator" }] },
      { id: "s2", ableton_id: "2", name: "Keys", number: 2, type: "midi", devices: [] },
    ],
  },
];

export interface Clock {
  t: number;
  id: number;
  floor: number;
  late: number;
  kinds: string[];
}

export const CALM = [...Array(12).fill("move"), "clip", "clip edit", "notes", "structure", "moment", "tempo"];
export const BUSY = [...CALM, "rename", "rename", "layout", "bridge", "clip", "clip edit"];

// A take's stream: mostly control moves in bursts, with renames, clips, notes, recording passes, undone and
// set-load actions, layout changes, and time stamps that arrive late.
export function grow(lib: Library, r: ReturnType<typeof random>, take: string, count: number, clock: Clock) {
  const names = new Map([["1", "Bass"], ["2", "Keys"], ["7", "Pad"]]);
  for (let i = 0; i < count; i++) {
    const step = r.next();
    clock.t += step < 0.3 ? 0 : step < 0.7 ? r.int(50) : step < 0.95 ? r.int(5_000) : 100_000 + r.int(100_000);
    const late = r.next() < clock.late;
    const at = late ? Math.max(clock.floor, clock.t - r.int(200_000)) : clock.t;
    const id = ++clock.id;
    const track = r.pick(["1", "2", "7", "9"]);
    const action = r.next();
    const base: StoredEvent = {
      id: String(id),
      type: "parameter_changed",
      timestamp_ms: at,
      track: names.get(track) ?? null,
      action_id: action < 0.05 ? null : 1 + r.int(4),
      action_cause: action > 0.93 ? "set_load" : action > 0.88 ? "undo" : "user",
    };
    const kind = r.pick(clock.kinds);
    const stored: Stored = { take, event: base };
    if (kind === "move") {
      stored.change = {
        id: `pc::${id}`,
        event_type: "parameter_changed",
        track_id: r.next() < 0.9 ? track : null,
        track_name: names.get(track) ?? null,
        device_id: r.next() < 0.3 ? "dev-1" : null,
        device_name: r.pick(["Operator", "EQ Eight", "Mixer"]),
        parameter_name: r.pick(["Filter Freq", "Gain", "Volume"]),
        parameter_id: r.next() < 0.3 ? "p-1" : null,
        before_value: r.int(3),
        after_value: r.int(3),
        changed_at_ms: at,
      };
    } else if (kind === "rename") {
      const old = names.get(track) ?? "Untitled";
      const now = r.pick(["Bass", "Keys", "Lead", "Pad", "Drums"]);
      names.set(track, now);
      stored.event = { ...base, type: "track_name_changed", track: now, payload: JSON.stringify({ track_id: track, previous_track_name: old }) };
    } else if (kind === "clip") {
      const type = r.pick(["clip_created", "sample_added", "midi_clip_recorded"]);
      const start = r.int(8);
      stored.event = { ...base, type, clip_name: "Hook" };
      stored.clipEvent = { id: `clip-event-${id}`, event_type: type, track_id: track, track_name: names.get(track), clip_name: "Hook", arrangement_start_beats: start, arrangement_end_beats: start + 4, changed_at_ms: at };
    } else if (kind === "clip edit") {
      const start = r.int(8);
      const type = r.pick(["clip_deleted", "clip_moved", "clip_resized"]);
      stored.event = {
        ...base,
        type,
        payload: JSON.stringify({ track_id: track, clip_id: "c1", arrangement_start_beats: start, arrangement_end_beats: start + 4, previous_arrangement_start_beats: start + 4, previous_arrangement_end_beats: start + 8 }),
      };
    } else if (kind === "notes") {
      stored.event = { ...base, type: "notes_changed" };
      stored.noteEdit = { id: `note-edit-${id}`, track_id: track, track_name: names.get(track), clip_name: "Chords", note_count: r.int(5), previous_note_count: r.int(5), midi_notes: [], changed_at_ms: at };
    } else if (kind === "structure") {
      stored.event = { ...base, type: r.pick(["recording_started", "recording_stopped", "track_created", "track_deleted", "tracks_grouped"]), payload: JSON.stringify({ track_id: track }) };
    } else if (kind === "bridge") {
      stored.event = { ...base, type: "bridge_started", payload: JSON.stringify({ script_version: r.pick(["0.12.0", "0.13.1"]) }) };
    } else if (kind === "layout") {
      lib.schemas.set(take, r.pick(LAYOUTS));
      stored.event = { ...base, type: "live_set_snapshot" };
    } else if (kind === "moment") {
      const list = lib.moments.get(take) ?? [];
      lib.moments.set(take, [...list, { id: `moment-${id}`, title: "Keeper", type: "idea", timeline_start_ms: at, confidence: "keeper", created_at_ms: at, targets: [] }]);
      stored.event = { ...base, type: "heartbeat", is_heartbeat: true };
    } else {
      stored.event = { ...base, type: "tempo_changed", payload: JSON.stringify({ bpm: 120 + r.int(4) }) };
    }
    lib.records.push(stored);
  }
}

// One take's records turned into one ordered list of activities: the action filter, cancelled pairs,
// repeated note edits, duplicates and the state Live reports on arrival.

import { memory_events, type MemoryEvent } from "./memoryEvents";
import type { CaptureRecord, ClipEvent, Moment, NoteEdit, ParameterChange, StoredEvent } from "./records";
import { finite, lower, named, version_at_least } from "./text";
import type { WorkKind } from "./work";

interface ActivityBase {
  id: string;
  atMs: number;
  sourceId?: string;
  sourceLabel?: string;
  trackId?: string;
  trackName?: string;
  actionKey?: string;
}

export type Activity =
  | (ActivityBase & { kind: "move"; deviceName?: string; parameterName?: string; change: ParameterChange })
  | (ActivityBase & { kind: "midi"; clipId?: string; clipName?: string; edit: NoteEdit })
  | (ActivityBase & { kind: "clip"; clipName?: string; sampleName?: string; event: ClipEvent })
  | (ActivityBase & { kind: "memory"; eventType: string; event: MemoryEvent })
  | (ActivityBase & { kind: "moment"; title: string; note?: string; moment: Moment });

export type ActivityKind = Activity["kind"];

export function hands_on(a: Activity): boolean {
  return a.kind === "move" || a.kind === "midi" || a.kind === "clip";
}

export interface TakeActivities {
  activities: Activity[];
  duplicateReportCount: number;
  openingStateEventCount: number;
}

// ---- action filter --------------------------------------------------------------------------

// The events that carry an action, by id: a record finds its action through the event it came from.
// Ids are the core's row numbers: a plain decimal id of up to nine digits is found by its number
// (in a list from the lowest when the take's ids lie close together), so a record's id is looked up
// without cutting its digits out into a string; any other id by its text.
interface EventsById {
  lowest: number;
  byOffset: (StoredEvent | undefined)[] | null;
  byNumber: Map<number, StoredEvent>;
  byText: Map<string, StoredEvent>;
}

// The number a run of digits stands for when it is written plainly (no leading zero, nine digits at
// most), else -1.
function plain_number(text: string, start: number, end: number): number {
  if (end <= start || end - start > 9 || (text.charCodeAt(start) === 48 && end - start > 1)) return -1;
  let n = 0;
  for (let i = start; i < end; i++) {
    const c = text.charCodeAt(i) - 48;
    if (c < 0 || c > 9) return -1;
    n = n * 10 + c;
  }
  return n;
}

function events_by_id(events: StoredEvent[]): EventsById {
  const byText = new Map<string, StoredEvent>();
  const byNumber = new Map<number, StoredEvent>();
  const numbers = new Float64Array(events.length);
  let lowest = Infinity;
  let highest = -Infinity;
  let counted = 0;
  for (let i = 0; i < events.length; i++) {
    const e = events[i];
    numbers[i] = -1;
    if (!("action_id" in e)) continue;
    const id = String(e.id);
    const n = plain_number(id, 0, id.length);
    numbers[i] = n;
    if (n < 0) byText.set(id, e);
    else {
      counted++;
      if (n < lowest) lowest = n;
      if (n > highest) highest = n;
    }
  }
  const dense = counted > 0 && highest - lowest < 2 * counted + 1_024;
  const byOffset: (StoredEvent | undefined)[] | null = dense ? new Array(highest - lowest + 1).fill(undefined) : null;
  // In event order, so of two events with one id the later is found, as with the text.
  for (let i = 0; i < events.length; i++) {
    const n = numbers[i];
    if (n < 0) continue;
    if (byOffset) byOffset[n - lowest] = events[i];
    else byNumber.set(n, events[i]);
  }
  return { lowest, byOffset, byNumber, byText };
}

// The event a record came from: the one whose id is the run of digits that ends the record's id.
function source_event(events: EventsById, id: string): StoredEvent | undefined {
  let start = id.length;
  while (start > 0) {
    const c = id.charCodeAt(start - 1);
    if (c < 48 || c > 57) break;
    start--;
  }
  if (start === id.length) return undefined;
  const n = plain_number(id, start, id.length);
  if (n < 0) return events.byText.get(start === 0 ? id : id.slice(start));
  if (events.byOffset === null) return events.byNumber.get(n);
  const at = n - events.lowest;
  return at >= 0 && at < events.byOffset.length ? events.byOffset[at] : undefined;
}

// Undefined: dropped; otherwise the action key (or null when the record has none).
function action_of(events: EventsById, id: string, keep_without_action: boolean): string | null | undefined {
  const e = source_event(events, id);
  if (e === undefined) return null;
  const action = e.action_id;
  if (action === null || action === undefined) return keep_without_action ? null : undefined;
  return e.action_cause !== "set_load" ? `action:${action}` : undefined;
}

// ---- cancelled pairs and repeated note edits --------------------------------------------------

const ADDED_CLIP = new Set(["sample_added", "audio_clip_added", "midi_clip_created", "clip_created"]);
const SPAN_EDIT = new Set(["clip_moved", "clip_resized"]);

function track_key(id: string | undefined | null, name: string | undefined | null): string {
  const i = named(id);
  return i !== undefined ? `id:${i}` : `name:${lower(named(name))}`;
}

const near = (a: number | null | undefined, b: number | null | undefined) => finite(a) && finite(b) && Math.abs(a - b) <= 0.01;

// Index of the first event at or after `at` in a time-sorted list.
function first_at_or_after(list: MemoryEvent[], at: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].atMs < at) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// A clip added and deleted again at once, or moved and moved straight back, leaves nothing to report.
function drop_cancelled(clips: ClipEvent[], memory: MemoryEvent[]): { clips: ClipEvent[]; memory: MemoryEvent[] } {
  const gone = new Set<MemoryEvent>();
  const gone_clips = new Set<ClipEvent>();
  for (const c of clips) {
    if (!ADDED_CLIP.has(c.event_type)) continue;
    const key = track_key(c.track_id, c.track_name);
    let del: MemoryEvent | undefined;
    for (let i = first_at_or_after(memory, c.changed_at_ms); i < memory.length && memory[i].atMs - c.changed_at_ms <= 5_000; i++) {
      const m = memory[i];
      if (
        m.eventType === "clip_deleted" &&
        !gone.has(m) &&
        track_key(m.trackId, m.trackName) === key &&
        near(m.clip?.startBeats, c.arrangement_start_beats) &&
        near(m.clip?.endBeats, c.arrangement_end_beats)
      ) {
        del = m;
        break;
      }
    }
    if (del) {
      gone.add(del);
      gone_clips.add(c);
    }
  }
  for (let i = 0; i < memory.length; i++) {
    const a = memory[i];
    if (!SPAN_EDIT.has(a.eventType) || gone.has(a)) continue;
    for (let j = i + 1; j < memory.length; j++) {
      const b = memory[j];
      if (b.atMs - a.atMs > 10_000) break;
      if (!SPAN_EDIT.has(b.eventType) || gone.has(b) || b.atMs < a.atMs) continue;
      if (track_key(a.trackId, a.trackName) !== track_key(b.trackId, b.trackName)) continue;
      if (a.clip?.id !== undefined && b.clip?.id !== undefined && a.clip.id !== b.clip.id) continue;
      if (
        near(b.clip?.previousStartBeats, a.clip?.startBeats) &&
        near(b.clip?.previousEndBeats, a.clip?.endBeats) &&
        near(b.clip?.startBeats, a.clip?.previousStartBeats) &&
        near(b.clip?.endBeats, a.clip?.previousEndBeats)
      ) {
        gone.add(a);
        gone.add(b);
        break;
      }
    }
  }
  return { clips: clips.filter((c) => !gone_clips.has(c)), memory: memory.filter((m) => !gone.has(m)) };
}

function drop_repeated_note_edits(edits: NoteEdit[]): NoteEdit[] {
  const last = new Map<string, number>();
  return edits.filter((e) => {
    const clip = e.clip_id ?? `${e.track_id ?? e.track_name}/${e.clip_name}`;
    const key = [clip, e.previous_note_count, e.note_count, JSON.stringify(e.midi_notes ?? null)].join("|");
    const at = last.get(key);
    if (at !== undefined && e.changed_at_ms - at <= 250) return false;
    last.set(key, e.changed_at_ms);
    return true;
  });
}

// ---- activities -------------------------------------------------------------------------------

export function moment_time(m: Moment): number {
  return finite(m.timeline_start_ms) ? m.timeline_start_ms : m.created_at_ms;
}

const text = (v: unknown) => (v === undefined || v === null ? "" : String(v));

function dedupe_key(a: Activity): string {
  const head = `${a.kind}${a.atMs}${named(a.trackId) ?? lower(named(a.trackName))}`;
  switch (a.kind) {
    case "move": {
      const c = a.change;
      return `${head}${text(c.parameter_id)}${text(a.deviceName)}${text(a.parameterName)}${text(c.before_value)}${text(c.after_value)}${text(c.before_display_value)}${text(c.after_display_value)}`;
    }
    case "midi": {
      const e = a.edit;
      return `${head}${a.clipId ?? lower(a.clipName)}${text(e.change_kind)}${text(e.previous_note_count)}${text(e.note_count)}${text(e.previous_pitch_range)}${text(e.pitch_range)}${text(e.summary)}`;
    }
    case "clip": {
      const e = a.event;
      return `${head}${e.event_type}${lower(a.clipName)}${lower(a.sampleName)}${text(e.arrangement_start_beats)}${text(e.arrangement_end_beats)}`;
    }
    case "moment":
      return `${head}${a.title}${text(a.note)}${a.moment.type}`;
    case "memory": {
      const m = a.event;
      return `${head}${m.eventType}${m.title}${m.summary}${text(m.clip?.id)}${text(m.clip?.startBeats)}${text(m.clip?.endBeats)}`;
    }
  }
}

const OPENING_STATE = new Set([
  "track_routing_changed",
  "tempo_changed",
  "signature_changed",
  "time_signature_changed",
  "scale_changed",
  "key_changed",
  "groove_changed",
  "swing_changed",
]);

// A script from 0.13.0 on settles what Live reports on arrival itself; older ones send it as changes.
export function settles_arrival_state(events: StoredEvent[]): boolean {
  let any = false;
  for (let i = 0; i < events.length; i++) {
    const e = events[i];
    if (e.type !== "bridge_started") continue;
    any = true;
    let version: unknown;
    try {
      version = JSON.parse(e.payload ?? "null")?.script_version;
    } catch {
      version = undefined;
    }
    if (!version_at_least(version, [0, 13, 0])) return false;
  }
  return any;
}

export function compare_activities(a: Activity, b: Activity): number {
  if (a.atMs !== b.atMs) return a.atMs - b.atMs;
  const sa = a.sourceId ?? "";
  const sb = b.sourceId ?? "";
  if (sa !== sb) return sa < sb ? -1 : 1;
  if (a.id !== b.id) return a.id < b.id ? -1 : 1;
  return a.kind < b.kind ? -1 : a.kind > b.kind ? 1 : 0;
}

export function take_activities(record: CaptureRecord, several: boolean): TakeActivities {
  const session = record.session;
  const sourceId = several ? session.id : undefined;
  const sourceLabel = several ? (named(session.display_name) ?? session.name) : undefined;
  const actions = events_by_id(session.events);
  // The action key of a record the filter keeps (null when it has none); undefined: dropped.
  const admit = (id: string, atMs: number, keep_without_action: boolean) => (finite(atMs) ? action_of(actions, id, keep_without_action) : undefined);
  // Each activity is one object literal (no spread, no merged parts): a long take makes one per record.
  const list: Activity[] = [];
  const memory = memory_events(session.events);
  const { clips, memory: kept_memory } = drop_cancelled(record.clipEvents, memory);

  for (const c of record.changes) {
    const key = admit(c.id, c.changed_at_ms, false);
    if (key === undefined) continue;
    list.push({
      id: c.id,
      atMs: c.changed_at_ms,
      sourceId,
      sourceLabel,
      trackId: named(c.track_id),
      trackName: named(c.track_name),
      actionKey: key ?? undefined,
      kind: "move",
      deviceName: named(c.device_name),
      parameterName: named(c.parameter_name),
      change: c,
    });
  }
  for (const e of drop_repeated_note_edits(record.noteEdits)) {
    const key = admit(e.id, e.changed_at_ms, true);
    if (key === undefined) continue;
    list.push({
      id: e.id,
      atMs: e.changed_at_ms,
      sourceId,
      sourceLabel,
      trackId: named(e.track_id),
      trackName: named(e.track_name),
      actionKey: key ?? undefined,
      kind: "midi",
      clipId: named(e.clip_id),
      clipName: named(e.clip_name),
      edit: e,
    });
  }
  for (const e of clips) {
    const key = admit(e.id, e.changed_at_ms, true);
    if (key === undefined) continue;
    list.push({
      id: e.id,
      atMs: e.changed_at_ms,
      sourceId,
      sourceLabel,
      trackId: named(e.track_id),
      trackName: named(e.track_name),
      actionKey: key ?? undefined,
      kind: "clip",
      clipName: named(e.clip_name),
      sampleName: named(e.sample_name),
      event: e,
    });
  }
  for (const m of kept_memory) {
    const key = admit(m.id, m.atMs, m.eventType !== "tempo_changed" && m.eventType !== "groove_changed");
    if (key === undefined) continue;
    list.push({
      id: m.id,
      atMs: m.atMs,
      sourceId,
      sourceLabel,
      trackId: named(m.trackId),
      trackName: named(m.trackName),
      actionKey: key ?? undefined,
      kind: "memory",
      eventType: m.eventType,
      event: m,
    });
  }
  for (const m of record.moments) {
    const at = moment_time(m);
    if (!finite(at)) continue;
    list.push({
      kind: "moment",
      id: m.id,
      atMs: at,
      sourceId,
      sourceLabel,
      trackId: named(m.targets.find((t) => t.target_type === "track")?.target_id),
      title: named(m.title) ?? "Saved note",
      note: named(m.note),
      moment: m,
    });
  }
  list.sort(compare_activities);

  // A duplicate shares its millisecond (the key begins with it), so keys are made only where
  // activities do, and a long take builds almost none. Duplicates and the state Live reports on
  // arrival are dropped in place: the list is the take's activities.
  const start = settles_arrival_state(session.events) ? undefined : finite(session.started_at_ms) ? session.started_at_ms : list[0]?.atMs;
  const count = list.length;
  let kept = 0;
  let unique = 0;
  let opening = 0;
  for (let i = 0; i < count; ) {
    let end = i + 1;
    while (end < count && list[end].atMs === list[i].atMs) end++;
    const seen = end === i + 1 ? undefined : new Set<string>();
    for (let j = i; j < end; j++) {
      const a = list[j];
      if (seen) {
        const key = dedupe_key(a);
        if (seen.has(key)) continue;
        seen.add(key);
      }
      unique++;
      if (start !== undefined && a.kind === "memory" && OPENING_STATE.has(a.eventType) && a.atMs >= start - 1_000 && a.atMs <= start + 5_000) {
        opening++;
        continue;
      }
      list[kept++] = a;
    }
    i = end;
  }
  list.length = kept;
  return { activities: list, duplicateReportCount: count - unique, openingStateEventCount: opening };
}

// ---- work category ----------------------------------------------------------------------------

const MIX_WORDS = /\b(volume|pan|send|crossfade|cue volume|track volume)\b/i;

export function work_kind(a: Activity): WorkKind {
  switch (a.kind) {
    case "moment":
      return "moment";
    case "midi":
      return "writing";
    case "clip": {
      const t = a.event.event_type;
      if (t.includes("recorded") || t.includes("capture")) return "recording";
      return t === "sample_added" || t === "audio_clip_added" ? "sound" : "arrangement";
    }
    case "move":
      // The length first: only a five-letter name can lower to "mixer", and no other is lowered.
      return a.deviceName?.length === 5 && a.deviceName.toLowerCase() === "mixer" && MIX_WORDS.test(a.parameterName ?? "") ? "mixing" : "sound";
    case "memory": {
      const { category, eventType: t } = a.event;
      if (category === "recording" || category === "performance") return "recording";
      if (t === "notes_quantized" || t === "quantize_applied") return "writing";
      if (category === "mix" || t === "crossfade_assignment_changed" || t === "mix_energy_summary" || t === "track_routing_changed") return "mixing";
      if (category === "sound" || category === "automation") return "sound";
      if (category === "song") return "arrangement";
      if (category === "project") return "project";
      if (t.startsWith("cue_point_") || t.startsWith("scene_") || t.startsWith("clip_")) return "arrangement";
      return "project";
    }
  }
}

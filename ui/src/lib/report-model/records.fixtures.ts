// Small record builders for the model's tests.
import type { CaptureRecord, ClipEvent, Moment, NoteEdit, ParameterChange, StoredEvent, TakeRecord } from "./records";

let next_id = 1;

export function event(type: string, at: number, over: Partial<StoredEvent> = {}, payload?: Record<string, unknown>): StoredEvent {
  return { id: String(next_id++), type, timestamp_ms: at, action_id: 1, payload: payload ? JSON.stringify(payload) : null, ...over };
}

export function take(events: StoredEvent[] = [], over: Partial<TakeRecord> = {}): TakeRecord {
  return {
    id: "take-a",
    name: "Take A",
    take_origin: "recorded",
    started_at_ms: 0,
    ended_at_ms: 1_000_000,
    event_count: events.length,
    creative_event_count: events.length,
    heartbeat_count: 0,
    events,
    ...over,
  };
}

export function capture(over: Partial<CaptureRecord> = {}): CaptureRecord {
  return { session: take(), schema: null, changes: [], noteEdits: [], clipEvents: [], moments: [], ...over };
}

export function move(at: number, over: Partial<ParameterChange> = {}): ParameterChange {
  return {
    id: `pc::m${next_id++}x`,
    event_type: "parameter_changed",
    track_name: "Lead",
    device_name: "Operator",
    parameter_name: "Filter Freq",
    before_display_value: "100 Hz",
    after_display_value: "200 Hz",
    changed_at_ms: at,
    ...over,
  };
}

export function note_edit(at: number, over: Partial<NoteEdit> = {}): NoteEdit {
  return { id: `note-edit-${next_id++}x`, track_name: "Keys", clip_name: "Chords", note_count: 4, previous_note_count: 3, midi_notes: [], changed_at_ms: at, ...over };
}

export function clip_event(type: string, at: number, over: Partial<ClipEvent> = {}): ClipEvent {
  return { id: `clip-event-${next_id++}x`, event_type: type, track_name: "Drums", changed_at_ms: at, ...over };
}

export function moment(at: number, over: Partial<Moment> = {}): Moment {
  return { id: `moment-${next_id++}x`, title: "Keeper", type: "idea_to_revisit", timeline_start_ms: at, confidence: "keeper", created_at_ms: at, targets: [], ...over };
}

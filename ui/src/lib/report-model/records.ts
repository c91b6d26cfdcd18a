// The capture records of one take as the core sends them (load_version_bundle and the per-take reads).

export type Maybe<T> = T | null | undefined;

export interface StoredEvent {
  id: string;
  type: string;
  timestamp_ms: number;
  summary?: Maybe<string>;
  title?: string;
  payload?: Maybe<string>;
  track?: Maybe<string>;
  track_type?: Maybe<string>;
  device?: Maybe<string>;
  parameter?: Maybe<string>;
  clip_name?: Maybe<string>;
  sample_name?: Maybe<string>;
  file_path?: Maybe<string>;
  bpm?: Maybe<number>;
  is_heartbeat?: boolean;
  action_id?: Maybe<number>;
  action_cause?: Maybe<string>;
}

export interface TakeRecord {
  id: string;
  name: string;
  display_name?: Maybe<string>;
  take_origin: string;
  started_at_ms: number;
  ended_at_ms: Maybe<number>;
  last_updated_at_ms?: number;
  event_count: number;
  creative_event_count: number;
  heartbeat_count: number;
  events: StoredEvent[];
}

export interface ParameterChange {
  id: string;
  event_type: string;
  parameter_id?: Maybe<string>;
  track_name?: Maybe<string>;
  track_id?: Maybe<string>;
  device_id?: Maybe<string>;
  device_name?: Maybe<string>;
  parameter_name?: Maybe<string>;
  before_value?: Maybe<number>;
  after_value?: Maybe<number>;
  before_value_percent?: Maybe<number>;
  after_value_percent?: Maybe<number>;
  unit?: Maybe<string>;
  is_quantized?: Maybe<boolean>;
  als_track_id?: Maybe<string>;
  als_device_id?: Maybe<string>;
  before_display_value?: Maybe<string>;
  after_display_value?: Maybe<string>;
  automation_start_position?: Maybe<string>;
  observed_arrangement_position?: Maybe<string>;
  changed_at_ms: number;
}

export interface NoteEdit {
  id: string;
  track_name?: Maybe<string>;
  track_id?: Maybe<string>;
  clip_name?: Maybe<string>;
  clip_id?: Maybe<string>;
  change_kind?: Maybe<string>;
  note_count?: Maybe<number>;
  previous_note_count?: Maybe<number>;
  pitch_min?: Maybe<number>;
  pitch_max?: Maybe<number>;
  previous_pitch_min?: Maybe<number>;
  previous_pitch_max?: Maybe<number>;
  pitch_range?: Maybe<string>;
  previous_pitch_range?: Maybe<string>;
  midi_notes?: unknown[];
  summary?: Maybe<string>;
  observed_arrangement_position?: Maybe<string>;
  changed_at_ms: number;
}

export interface ClipEvent {
  id: string;
  event_type: string;
  track_name?: Maybe<string>;
  track_id?: Maybe<string>;
  clip_name?: Maybe<string>;
  sample_name?: Maybe<string>;
  observed_arrangement_position?: Maybe<string>;
  arrangement_start_beats?: Maybe<number>;
  arrangement_end_beats?: Maybe<number>;
  changed_at_ms: number;
}

export interface Moment {
  id: string;
  title: string;
  type: string;
  timeline_start_ms?: Maybe<number>;
  note?: Maybe<string>;
  confidence: string;
  created_at_ms: number;
  targets: { target_type: string; target_id: string }[];
}

export interface SchemaDevice {
  id: string;
  name?: Maybe<string>;
}

export interface SchemaTrack {
  id: string;
  ableton_id?: Maybe<string>;
  name?: Maybe<string>;
  number: number;
  type: string;
  devices: SchemaDevice[];
}

export interface ProjectSchema {
  tracks: SchemaTrack[];
  signature_numerator?: Maybe<number>;
  signature_denominator?: Maybe<number>;
  meter_changed?: boolean;
}

// One take's six parts, as the Report reads them.
export interface CaptureRecord {
  session: TakeRecord;
  schema: ProjectSchema | null;
  changes: ParameterChange[];
  noteEdits: NoteEdit[];
  clipEvents: ClipEvent[];
  moments: Moment[];
}

// A capture of load_version_bundle's reply, keys as the core writes them.
export interface BundleCapture {
  session: TakeRecord;
  schema: ProjectSchema | null;
  changes: ParameterChange[];
  note_edits: NoteEdit[];
  clip_events: ClipEvent[];
  moments: Moment[];
}

export function from_bundle(c: BundleCapture): CaptureRecord {
  return {
    session: c.session,
    schema: c.schema,
    changes: c.changes ?? [],
    noteEdits: c.note_edits ?? [],
    clipEvents: c.clip_events ?? [],
    moments: c.moments ?? [],
  };
}

// A generated take in load_version_bundle's shape: mostly control moves, with note edits, clip
// arrivals and the structural events a real evening brings. Deterministic for a given size.

const TRACKS = ["Kick", "Snare", "Bass", "Pad", "Lead", "Vox", "FX", "Keys"];
const DEVICES = ["Operator", "EQ Eight", "Compressor", "Reverb", "Mixer"];
const PARAMETERS = ["Filter Freq", "Resonance", "Attack", "Release", "Track Volume", "Pan", "Dry/Wet"];
const MEMORY = [
  ["track_created", {}],
  ["device_added", {}],
  ["tempo_changed", { previous_bpm: 120, bpm: 122 }],
  ["clip_moved", { arrangement_start_beats: 8, arrangement_end_beats: 16, previous_arrangement_start_beats: 0, previous_arrangement_end_beats: 8 }],
  ["clip_deleted", { arrangement_start_beats: 32, arrangement_end_beats: 40 }],
  ["scene_launched", { scene_index: 2 }],
  ["project_saved", { file_path: "/home/p/Music/Gen Project/Gen.als" }],
  ["focus_changed", { track_name: "Bass", truncated_devices: [{ device_name: "Operator", watched: 8, available: 12 }] }],
];

function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

// `first` numbers the events, so the takes of one report never share an event id.
export function generate_take(n, seed = 7, id = "take-gen", start = 1_700_000_000_000, first = 0) {
  const r = rng(seed);
  const pick = (list) => list[Math.floor(r() * list.length)];
  const events = [];
  const changes = [];
  const note_edits = [];
  const clip_events = [];
  let at = start;
  for (let i = 1; i <= n; i++) {
    at += Math.floor(r() * 4_000) + (r() < 0.01 ? 200_000 : 0);
    const track = pick(TRACKS);
    const roll = r();
    const type = roll < 0.7 ? "parameter_changed" : roll < 0.8 ? "clip_notes_changed" : roll < 0.85 ? "sample_added" : null;
    const [memory_type, memory_payload] = type ? [type, {}] : pick(MEMORY);
    events.push({
      id: String(first + i), type: memory_type, timestamp_ms: at, summary: null, title: memory_type, description: "", source: "control_surface",
      payload: JSON.stringify({ track_name: track, ...memory_payload }), session_id: id, track, track_type: "midi",
      device_id: null, device: null, device_chain: null, parameter: null, parameter_value: null, previous_parameter_value: null,
      parameter_value_percent: null, previous_parameter_value_percent: null, parameter_display_value: null,
      previous_parameter_display_value: null, parameter_is_quantized: null, clip_name: null, sample_name: null, file_path: null,
      bpm: null, playing: null, observed_arrangement_position: null, observed_arrangement_beats: null,
      arrangement_start_beats: null, arrangement_end_beats: null, is_heartbeat: false, action_id: first + i, action_cause: "user",
    });
    if (memory_type === "parameter_changed") {
      const before = Math.round(r() * 1000) / 10;
      changes.push({
        id: `pc::${first + i}`, event_type: "parameter_changed", parameter_id: `param-${track}-${Math.floor(r() * 20)}`, track_name: track,
        track_id: `track-${track}`, device_id: null, device_name: pick(DEVICES), parameter_name: pick(PARAMETERS),
        before_value: before, after_value: before + 1, before_value_percent: null, after_value_percent: null, unit: null,
        before_display_value: `${before} %`, after_display_value: `${before + 1} %`, is_quantized: false, reason: null,
        automation_start_ms: null, automation_start_position: null, automation_end_position: null,
        observed_arrangement_position: "9.1.1", observed_arrangement_beats: 32, changed_at_ms: at,
      });
    } else if (memory_type === "clip_notes_changed") {
      const count = Math.floor(r() * 16);
      note_edits.push({
        id: `note-edit-${first + i}`, track_name: track, track_id: `track-${track}`, clip_name: "Loop", clip_id: `clip-${track}`,
        change_kind: "edited", note_count: count, previous_note_count: count + 1, distinct_pitches: 3, pitch_min: 48, pitch_max: 60,
        previous_pitch_min: 48, previous_pitch_max: 62, pitch_range: "C3–C4", previous_pitch_range: "C3–D4", velocity_mean: 100,
        length_beats: 4, midi_notes: Array.from({ length: Math.min(count, 4) }, (_, k) => ({ pitch: 48 + k, start_time: k, duration: 0.5, velocity: 100, mute: false })),
        summary: null, observed_arrangement_position: null, arrangement_start_beats: 0, arrangement_end_beats: 4, changed_at_ms: at,
      });
    } else if (memory_type === "sample_added") {
      clip_events.push({
        id: `clip-event-${first + i}`, event_type: "sample_added", track_name: track, track_id: `track-${track}`, clip_name: null,
        sample_name: `hit-${i % 50}.wav`, observed_arrangement_position: null, observed_arrangement_beats: null,
        arrangement_start_beats: (i % 64) * 4, arrangement_end_beats: (i % 64) * 4 + 4, changed_at_ms: at,
      });
    }
  }
  const session = {
    id, name: "Generated", project_id: null, capture_name: null, capture_status: "complete", project_name: "Gen",
    project_path: null, als_path: "/home/p/Music/Gen Project/Gen.als", take_origin: "recorded", display_name: null,
    started_at_ms: start, ended_at_ms: at, last_updated_at_ms: at, event_count: n, creative_event_count: n,
    heartbeat_count: 0, events,
  };
  const schema = {
    session_id: id, name: "Gen", has_snapshot: true, signature_numerator: 4, signature_denominator: 4, meter_changed: false,
    tracks: TRACKS.map((name, k) => ({ id: `track-${name}`, name, number: k + 1, type: "midi", devices: DEVICES.map((d) => ({ id: `${name}-${d}`, name: d })) })),
  };
  return { captures: [{ session, schema, changes, note_edits, clip_events, moments: [] }], saves: [] };
}

// The take as the core sends it to the Report (load_report_take): each event with its id, type, time
// and action; those of the types the Report reads whole also with title, heartbeat flag, the other
// columns the Report reads when set and the payload; control moves with the fields it reads that are set.
const KEPT = ["summary", "track", "track_type", "device", "parameter", "clip_name", "sample_name", "file_path", "bpm"];
const MOVE_KEPT = [
  "id", "event_type", "parameter_id", "track_name", "track_id", "device_id", "device_name", "parameter_name", "before_value", "after_value",
  "before_value_percent", "after_value_percent", "unit", "before_display_value", "after_display_value", "automation_start_position",
  "observed_arrangement_position", "changed_at_ms",
];
const set = (v) => v !== null && v !== undefined;
export function report_take(bundle, payload_types) {
  const wanted = new Set(payload_types);
  const [capture] = bundle.captures;
  const events = capture.session.events.map((e) => {
    const out = { id: e.id, type: e.type, timestamp_ms: e.timestamp_ms, action_id: e.action_id ?? null };
    if (set(e.action_cause)) out.action_cause = e.action_cause;
    if (!wanted.has(e.type)) return out;
    Object.assign(out, { title: e.title, is_heartbeat: !!e.is_heartbeat });
    for (const k of KEPT) if (set(e[k])) out[k] = e[k];
    if (set(e.payload)) out.payload = e.payload;
    return out;
  });
  const changes = capture.changes.map((c) => Object.fromEntries(MOVE_KEPT.filter((k) => set(c[k])).map((k) => [k, c[k]])));
  return { ...capture, session: { ...capture.session, events }, changes };
}

// Takes for comparing the core's Report model with the interface's: the shapes of the model's own
// tests (built with its record builders), randomized takes from a seed, and a long realistic take.
// Each case is a list of takes in the shape of the core's Report reply (`reply_text` writes one).
import { generate_take } from "../../bench/report_model/generate.mjs";

// Seeds that lie close together start far apart (the generator's first draws follow the seed closely).
export function rng(seed) {
  let s = Math.imul((seed ^ 0x9e3779b9) >>> 0, 0x85ebca6b) >>> 0;
  return () => (s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32;
}

// ---- the reply text --------------------------------------------------------------------------

// The core's rule for the Report's records: every event keeps its action (null when it has none),
// those of the types the Report reads whole also the rest that is set; control moves keep what is
// set of the fields the Report reads.
const KEPT = ["summary", "track", "track_type", "device", "parameter", "clip_name", "sample_name", "file_path", "bpm"];
const MOVE_KEPT = [
  "id", "event_type", "parameter_id", "track_name", "track_id", "device_id", "device_name", "parameter_name", "before_value", "after_value",
  "before_value_percent", "after_value_percent", "unit", "before_display_value", "after_display_value", "automation_start_position",
  "observed_arrangement_position", "changed_at_ms",
];
const set = (v) => v !== null && v !== undefined;

function lean_event(e, payload_types) {
  const out = { id: e.id, type: e.type, timestamp_ms: e.timestamp_ms, action_id: e.action_id ?? null };
  if (set(e.action_cause)) out.action_cause = e.action_cause;
  if (!payload_types.has(e.type)) return out;
  Object.assign(out, { title: e.title ?? "", is_heartbeat: !!e.is_heartbeat });
  for (const k of KEPT) if (set(e[k])) out[k] = e[k];
  if (set(e.payload)) out.payload = e.payload;
  return out;
}

// A take ({session, schema, changes, note_edits, clip_events, moments}) as reply text: cut as the
// core cuts it when `payload_types` is given, else written whole (records as stored, keys that were
// never set left out).
export function reply_text(take, payload_types) {
  if (!payload_types) return JSON.stringify(take);
  const wanted = new Set(payload_types);
  const events = take.session.events.map((e) => lean_event(e, wanted));
  const changes = take.changes.map((c) => Object.fromEntries(MOVE_KEPT.filter((k) => set(c[k])).map((k) => [k, c[k]])));
  return JSON.stringify({ ...take, session: { ...take.session, events }, changes });
}

// ---- the model's test shapes -----------------------------------------------------------------

const S = 1_000;
const bundle = (c) => ({ session: c.session, schema: c.schema, changes: c.changes, note_edits: c.noteEdits, clip_events: c.clipEvents, moments: c.moments });

// The records of the model's own tests, one case each (`f`: the model's record builders).
export function fixture_cases(f) {
  const { capture, clip_event, event, moment, move, note_edit, take } = f;
  const cases = [];
  const add = (name, ...captures) => cases.push({ name, takes: captures.map(bundle) });

  // Control bursts and their wording.
  add("ten moves in two minutes and one later", capture({ changes: [...Array.from({ length: 10 }, (_, i) => move(i * 10 * S)), move(270 * S)] }));
  for (const values of [["0 dB", "-3 dB", "0 dB"], ["0 dB", "-3 dB", "-6 dB"], [undefined, undefined]])
    add(`a burst of moves ${values.join(" ")}`, capture({ changes: values.slice(1).map((after, i) => move(i * S, { before_display_value: values[i], after_display_value: after })) }));
  const twice = move(0);
  add("a move sent twice under one id", capture({ changes: [twice, { ...twice, changed_at_ms: 5 * S }] }));
  add("a plain id taken by an earlier timed id", capture({ changes: [move(0), move(200 * S), move(300 * S, { parameter_name: `Filter Freq:${200 * S}` })] }));
  add("two labels of one parameter id", capture({ changes: [move(0, { parameter_id: "p1" }), move(S, { parameter_id: "p1", parameter_name: "Cutoff" })] }));

  // Work periods: a move exactly a period's gap after the last stays in its period, one a
  // millisecond later starts the next; the mixer's crossfader is a mixing control.
  add(
    "moves at the edge of a work period",
    capture({
      session: take([], { ended_at_ms: 3_600 * S }),
      changes: [move(0), move(900 * S, { device_name: "Mixer", parameter_name: "Crossfade" }), move(1_800 * S + 1, { device_name: "Mixer", parameter_name: "crossFADER" })],
    }),
  );

  // Structure folding.
  const deleted = (at, track) => event("track_deleted", at, { track });
  for (const gap of [3 * S, 4 * S]) add(`three tracks deleted ${gap} ms apart`, capture({ session: take([deleted(10 * S, "Bass"), deleted(10 * S + gap, "Pad"), deleted(10 * S + 2 * gap, "Vox")]) }));
  add(
    "a recording pass with a MIDI clip recorded twice",
    capture({
      session: take([event("recording_started", 10 * S, { track: "Keys" }), event("recording_stopped", 40 * S, { track: "Keys" })]),
      clipEvents: [
        clip_event("midi_clip_recorded", 20 * S, { track_name: "Keys", clip_name: "Take 1" }),
        clip_event("midi_clip_recorded", 30 * S, { track_name: "Keys", clip_name: "Take 2" }),
      ],
    }),
  );
  add("a recording pass without a clip", capture({ session: take([event("recording_started", 10 * S), event("recording_stopped", 85 * S)]) }));
  add("a track swap", capture({ session: take([event("track_created", 10 * S, { track: "Sub" }), event("track_deleted", 10 * S + 200, { track: "Bass" })]) }));
  const clip_del = (at, s) => event("clip_deleted", at, { track: "Drums" }, { arrangement_start_beats: s, arrangement_end_beats: s + 4 });
  add(
    "a consolidation",
    capture({
      schema: { tracks: [], signature_numerator: 4, signature_denominator: 4 },
      session: take([clip_del(10 * S, 0), clip_del(10 * S + 100, 4)]),
      clipEvents: [clip_event("clip_created", 10 * S + 500, { arrangement_start_beats: 0, arrangement_end_beats: 8 })],
    }),
  );
  add(
    "grouped tracks and their group renamed",
    capture({
      session: take([
        event("tracks_grouped", 10 * S, { track: "Kick" }, { group_track_name: "Group" }),
        event("tracks_grouped", 11 * S, { track: "Snare" }, { group_track_name: "Group" }),
        event("track_name_changed", 12 * S, { track: "Drums" }, { previous_track_name: "Group" }),
      ]),
    }),
  );

  // Decisions of one millisecond.
  const at = 10 * S;
  const same_ms = () => [move(at, { id: "pc::1", device_name: "Zeta" }), move(at, { id: "pc::2", device_name: "Alpha" })];
  add("moves at one millisecond", capture({ changes: same_ms() }));
  add(
    "moves at one millisecond beside folded ones",
    capture({
      session: take([event("track_deleted", at, { track: "Bass" }), event("track_deleted", at + S, { track: "Pad" })]),
      changes: same_ms(),
      moments: [moment(at, { title: "Removed 2 tracks", note: "kept" })],
    }),
  );

  // Tracks.
  const schema = {
    tracks: [
      { id: "t1", name: "Bass", number: 1, type: "midi", devices: [] },
      { id: "t2", name: "Bass", number: 2, type: "audio", devices: [] },
      { id: "t3", name: "Pad", number: 3, type: "midi", devices: [] },
    ],
  };
  add("a move on an ambiguous name", capture({ schema, session: take([event("focus_changed", 1, {}, { track_name: "Pad" })]), changes: [move(10, { track_name: "Bass" })] }));
  add("a move without focus changes", capture({ changes: [move(10)] }));

  // MIDI headlines.
  for (const over of [
    { summary: "Chords C3 to E3", clip_name: "Chords" },
    { summary: "untitled clip: 4 notes" },
    { previous_note_count: 0, note_count: 3, pitch_range: "C3–G3" },
    { change_kind: "cleared", previous_note_count: 5, note_count: 0 },
    { previous_pitch_min: 48, previous_pitch_max: 60, pitch_min: 60, pitch_max: 72, note_count: 3, previous_note_count: 3 },
    { previous_pitch_min: 48, previous_pitch_max: 60, pitch_min: 34, pitch_max: 46, note_count: 3, previous_note_count: 3 },
    { previous_note_count: 5, note_count: 3 },
    { previous_note_count: 3, note_count: 3 },
  ])
    add(`a note edit ${JSON.stringify(over)}`, capture({ noteEdits: [note_edit(0, over)] }));

  // The action filter.
  add(
    "moves outside an action and of set loads",
    capture({
      session: take(
        [
          event("parameter_changed", 10, { id: "7", action_id: null }),
          event("clip_notes_changed", 20, { id: "8", action_id: null }),
          event("parameter_changed", 30, { id: "9", action_id: 4, action_cause: "set_load" }),
          event("parameter_changed", 40, { id: "10", action_id: 5, action_cause: "user" }),
          event("tempo_changed", 50_000, { id: "11", action_id: null }, { bpm: 100 }),
          event("track_created", 60_000, { id: "12", action_id: null }, {}),
        ],
        { started_at_ms: 0 },
      ),
      changes: [move(10, { id: "pc::7" }), move(30, { id: "pc::9" }), move(40, { id: "pc::10" }), move(45, { id: "pc::unstored" })],
      noteEdits: [note_edit(20, { id: "note-8" })],
    }),
  );
  for (const [name, ids, moves] of [
    ["close together", ["7", "8"], ["7", "8", "9"]],
    ["far apart", ["5", "900000000"], ["5", "900000000", "6"]],
    ["with leading zeros", ["07", "7"], ["07", "7", "007"]],
    ["longer than nine digits", ["1234567890123", "12"], ["1234567890123", "234567890123"]],
    ["sent twice", ["9", "9"], ["9"]],
  ]) {
    const events = ids.map((id, i) => event("parameter_changed", 10, { id, action_id: i + 1, action_cause: "user" }));
    add(`events with ids ${name}`, capture({ session: take(events), changes: moves.map((id, i) => move(10 + i, { id: `pc::${id}` })) }));
  }

  // Cancelled pairs.
  for (const [later, track, start] of [[4_000, "Drums", 16], [6_000, "Drums", 16], [4_000, "Bass", 16], [4_000, "Drums", 17]]) {
    const del = event("clip_deleted", 1_000 + later, { track }, { arrangement_start_beats: start, arrangement_end_beats: start + 16 });
    add(`a sample added and deleted ${later} ms later on ${track} at ${start}`, capture({ session: take([del]), clipEvents: [clip_event("sample_added", 1_000, { arrangement_start_beats: 16, arrangement_end_beats: 32 })] }));
  }
  const there = { previous_arrangement_start_beats: 0, previous_arrangement_end_beats: 4, arrangement_start_beats: 8, arrangement_end_beats: 12 };
  const back = { previous_arrangement_start_beats: 8, previous_arrangement_end_beats: 12, arrangement_start_beats: 0, arrangement_end_beats: 4 };
  add("a clip moved and moved straight back", capture({ session: take([event("clip_moved", 100, {}, there), event("clip_moved", 9_000, {}, back), event("clip_moved", 30_000, {}, there)]) }));

  // Repeated note edits and duplicates.
  const same = { clip_id: "c1", midi_notes: [{ pitch: 60 }] };
  add(
    "an identical note edit within 250 ms and exact duplicates",
    capture({
      noteEdits: [note_edit(0, same), note_edit(200, same), note_edit(500, same), note_edit(600, { ...same, note_count: 9 })],
      changes: [move(1_000, { id: "pc::a" }), move(1_000, { id: "pc::b" })],
    }),
  );

  // The state Live reports on arrival.
  const bridge = (v) => event("bridge_started", 0, {}, { script_version: v });
  for (const [name, starts] of [["no script start", []], ["an old script", [bridge("0.12.9")]], ["a 0.13 script", [bridge("0.13")]], ["one old among new", [bridge("0.13.0"), bridge("0.12")]], ["a version that is not text", [bridge(13)]]])
    add(`a tempo change 2 s after the start with ${name}`, capture({ session: take([...starts, event("tempo_changed", 2_000, {}, { bpm: 100 })], { started_at_ms: 0 }) }));
  add("a tempo change 6 s after the start", capture({ session: take([event("tempo_changed", 6_000, {}, { bpm: 100 })], { started_at_ms: 0 }) }));

  // Work categories.
  add(
    "one of each work category",
    capture({
      session: take([
        event("track_routing_changed", 9_000, {}, { previous_output_routing_type: "A", output_routing_type: "B" }),
        event("notes_quantized", 9_100),
        event("cue_point_added", 9_200),
        event("track_created", 9_300),
        event("project_saved", 9_400),
        event("scene_launched", 9_500),
      ]),
      changes: [move(0, { device_name: "Mixer", parameter_name: "Track Volume" }), move(1, { device_name: "mixer", parameter_name: "Volumetric" }), move(2)],
      noteEdits: [note_edit(3)],
      clipEvents: [clip_event("audio_clip_recorded", 4), clip_event("sample_added", 5), clip_event("clip_created", 6)],
    }),
  );

  // Several takes read as one: the later take's row, the earlier take's layout.
  add(
    "two takes read as one",
    capture({ session: take([event("track_created", 5 * S, { track: "Sub" })], { id: "take-a", name: "Take A", ended_at_ms: 60 * S }), schema, changes: [move(10 * S)] }),
    capture({ session: take([], { id: "take-b", name: "Take B", display_name: " Evening ", started_at_ms: 100 * S, ended_at_ms: null }), changes: [move(110 * S, { track_name: "Pad" })] }),
  );
  return cases;
}

// ---- randomized takes ------------------------------------------------------------------------

// A layout with two tracks of one name, a track whose device is there twice, a track without a
// name and one Live knows by another id; devices Live knows by another id, an instrument, and
// mixing devices told by their class.
function layout(r) {
  const tracks = [
    {
      id: "t-kick",
      ableton_id: "als-1",
      name: "Kick",
      number: 1,
      type: "midi",
      devices: [{ id: "d-op", ableton_id: "dev-1", name: "Operator", role: "instrument" }, { id: "d-mix-1", name: "Mixer" }],
    },
    { id: "t-bass-1", name: "Bass", number: 2, type: "midi", devices: [{ id: "d-b1", name: "Operator", class_name: " Compressor2 " }] },
    { id: "t-bass-2", name: " bass ", number: 3, type: "audio", devices: [] },
    {
      id: "t-pad",
      name: "Pad",
      number: 4,
      type: "midi",
      devices: [{ id: "d-eq-1", name: "EQ Eight" }, { id: "d-eq-2", name: "eq eight" }, { id: "d-rev", ableton_id: "dev-2", name: null, class_name: "Eq8" }],
    },
    { id: "t-none", name: r() < 0.5 ? null : "", number: 5, type: "audio", devices: [{ id: "d-x", name: "  ", class_name: null, role: null }] },
    { id: "t-vox", name: "Vox", number: 6, type: "audio", devices: [{ id: "d-c", name: "Compressor" }] },
    { id: "t-sigma", name: "ΣΟΦΟΣ", number: 7, type: "midi", devices: [] },
  ];
  const [num, den] = [[4, 4], [3, 4], [6, 8], [null, null]][Math.floor(r() * 4)];
  return { tracks, signature_numerator: num, signature_denominator: den, meter_changed: r() < 0.2 };
}

// Where a record says it was: by the layout's id, by Live's id, by name alone (ambiguous or not), by
// an id the layout lacks, or nowhere; names with spaces, in other scripts, "0" and empty.
const TRACK_REFS = [
  { id: "t-kick", name: "Kick" },
  { id: "als-1", name: "Kick" },
  { id: null, name: "Kick" },
  { id: "t-bass-1", name: "Bass" },
  { id: "t-bass-2", name: "Bass" },
  { id: null, name: "Bass" },
  { id: null, name: "BASS " },
  { id: "t-pad", name: "Pad" },
  { id: "t-pad", name: null },
  { id: "t-none", name: null },
  { id: "t-vox", name: "Vox" },
  { id: "t-ghost", name: "Ghost" },
  { id: null, name: "\u00a0Ghost\u3000" },
  { id: null, name: "0" },
  { id: "", name: "" },
  { id: null, name: null },
  { id: "t-sigma", name: "ΣΟΦΟΣ" },
  { id: null, name: "Bäss İ" },
  { id: null, name: "🎹 Keys" },
  { id: "t-odd", name: 'Tab\t"Quoted" \\ back\u2028line' },
];
const DEVICES = ["Operator", "EQ Eight", "eq eight", "Mixer", "mixer", "MIXER", "Compressor", null, "", " Reverb "];
const PARAMETERS = ["Filter Freq", "Track Volume", "Pan", "Send A", "Volumetric", "Cue Volume", "Dry/Wet", null, "", "Track  Volume"];
const ODD_NUMBERS = [0, 1, -1, 0.1, 0.2 + 0.1, 1 / 3, -0.5, 2.5, 1.005, 33.35, -12.345, 1e21, 1e-7, 123456789.125, 99.95, -0];
const DISPLAYS = ["0 dB", "-3 dB", "-6 dB", "100 Hz", "2.5 kHz", "", "0", " 50 % ", null, null];
const CLIP_TYPES = ["sample_added", "audio_clip_added", "midi_clip_created", "clip_created", "midi_clip_recorded", "audio_clip_recorded", "clip_captured"];

// A plausible payload for each type the model words, some keys left out or of another spelling;
// `ctx` gives the track and time.
function payload_of(type, r, ctx) {
  const p = (x) => r() < x;
  const pick = (l) => l[Math.floor(r() * l.length)];
  const num = () => pick(ODD_NUMBERS);
  const maybe = (x, v) => (p(x) ? v : undefined);
  // Beats a hair apart now and then: the model calls spans within 0.01 beat the same place.
  const jitter = () => pick([0, 0, 0, 0, 0.005, -0.005, 0.02, 1e-7]);
  const span = () => {
    const s = pick([0, 4, 8, 16, 32.5]);
    return { arrangement_start_beats: s + jitter(), arrangement_end_beats: s + pick([4, 8, 2.25]) + jitter() };
  };
  const prev_span = () => {
    const s = pick([0, 4, 8, 16]);
    return { previous_arrangement_start_beats: s + jitter(), previous_arrangement_end_beats: s + pick([4, 8]) + jitter() };
  };
  const clip = () => ({ clip_name: maybe(0.7, pick(["Hook", "Take 1", "Untitled clip", " ", "Loop"])), clip_id: maybe(0.5, pick(["c-1", "c-2"])), ...span() });
  const device = () => ({ device_name: maybe(0.8, pick(["Operator", "Simpler", "Drum Rack", ""])) });
  switch (type) {
    case "tempo_changed":
      return p(0.5) ? { previous_bpm: maybe(0.8, pick([120, 120.5, 99.94])), bpm: pick([122, 98.25, 140]) } : { previous_tempo: 90, tempo: maybe(0.8, 91.5) };
    case "signature_changed":
    case "time_signature_changed":
      return pick([{ signature_numerator: 3, signature_denominator: 4 }, { numerator: 7, denominator: 8 }, { numerator: 5 }]);
    case "scale_changed":
    case "key_changed":
      return pick([
        { previous_root_note: 0, previous_scale_name: "Major", root_note: pick([2, 14, -3]), scale_name: "Minor" },
        { previous_root_note_name: "D", previous_scale_name: "Minor", root_note_name: "E", scale_name: "Minor" },
        { root_note: 7 },
        { root_note: 2.5, scale_name: "Dorian" },
        {},
      ]);
    case "track_name_changed":
      return pick([
        { previous_track_name: ctx.previous ?? "Vox", track_name: ctx.name },
        { previous_name: "1 Kick", track_name: "2 Kick" },
        { previous_name: "1-Kick", track_name: "1-kick" },
        { track_name: ctx.name },
      ]);
    case "tracks_grouped":
      return { group_track_name: maybe(0.8, pick(["Group", "Drums"])) };
    case "track_routing_changed":
      return pick([
        { previous_output_routing_type: "Main", output_routing_type: "Bus" },
        { previous_output_routing_type: "No Output", output_routing_type: "Master" },
        { previous_output_routing_type: "Bus", output_routing_type: "No output" },
        { previous_output_routing_channel: "<Track.RoutingChannel object at 0x7f3a>", output_routing_type: "Bus" },
        { previous_input_routing_type: "Ext. In", input_routing_type: "Resampling" },
        { output_routing_type: "Main", previous_output_routing_type: "Main" },
      ]);
    case "device_toggled":
      return { ...device(), ...pick([{ is_active: 0 }, { is_active: 1 }, { is_active: false }, { enabled: false }, { enabled: true }, {}]) };
    case "device_preset_changed":
      return { ...device(), preset_name: maybe(0.7, "Warm Pad") };
    case "macro_mapped":
      return pick([{ macro_name: "Macro 1", mapped_parameter_name: "Cutoff" }, { parameter_name: "Macro 2", target_name: "Drive" }, {}]);
    case "rack_variation_stored":
      return { ...device(), ...pick([{ variation_name: "Bright" }, { variation_count: 3 }, { variation_count: 2.5 }, {}]) };
    case "rack_variation_tavrined":
      return { ...device(), ...pick([{ selected_variation_index: 0 }, { selected_variation_index: 1.257 }, { variation_name: "Dark" }, {}]) };
    case "chain_added":
    case "chain_removed":
    case "chain_renamed":
      return { chain_name: maybe(0.7, "Chain B"), previous_chain_name: maybe(0.5, "Chain A") };
    case "drum_pad_renamed":
      return pick([{ drum_pad_name: "Snare" }, { pad_name: "Hat" }, {}]);
    case "automation_deleted":
    case "automation_envelope_cleared":
    case "automation_envelope_changed":
      return { ...device(), parameter_name: maybe(0.7, "Cutoff"), ...pick([{ automation_points: [1, 2, 3] }, { envelope_points: [] }, { points: [0] }, {}]) };
    case "scene_launched":
      return pick([{ scene_name: "Drop" }, { scene_index: 2 }, { scene_index: 0.5 }, {}]);
    case "scene_created":
    case "scene_renamed":
    case "scene_deleted":
      return pick([{ scene_name: "Verse", previous_scene_name: "Intro" }, { name: "Outro" }, {}]);
    case "clip_moved":
    case "clip_resized":
      return { ...clip(), ...maybe(0.8, prev_span()) };
    case "clip_renamed":
      return { ...clip(), previous_clip_name: maybe(0.6, "Old") };
    case "clip_gain_changed":
      return { ...clip(), ...pick([{ previous_gain: 0.5, gain: 0.707 }, { gain_display_string: "-3.0 dB", previous_gain_display_string: "0.0 dB" }, { gain: 1 / 3 }, {}]) };
    case "clip_pitch_changed":
      return { ...clip(), ...pick([{ pitch_coarse: -12, pitch_fine: 12.5 }, { pitch_fine: -3 }, {}]) };
    case "warp_mode_changed":
      return { ...clip(), ...pick([{ warp_mode_name: "Complex Pro" }, { warp_mode: 4 }, { warp_mode: "Beats" }]) };
    case "warp_markers_changed":
      return { ...clip(), warp_markers: maybe(0.7, [{ beat_time: 0 }, { beat_time: 4 }]) };
    case "groove_changed":
      return pick([{ previous_groove_amount: 1, groove_amount: 0 }, { groove_amount: 0.355 }, { groove_name: "MPC 16 Swing-55" }, { name: "Groove" }, {}]);
    case "swing_changed":
      return pick([{ swing_amount: 0.25 }, { swing_amount: 0.333333 }, {}]);
    case "crossfade_assignment_changed":
      return { crossfade_assign: pick([0, 1, 2, 5, 1.5, undefined]) };
    case "mix_energy_summary":
      return pick([{ average_db: -12.345, peak_db: -0.5 }, { mean_db: -20 }, { dynamic_range_db: 9.99 }, {}]);
    case "cue_point_added":
    case "cue_point_moved":
    case "cue_point_deleted":
    case "cue_point_renamed":
      return { cue_name: maybe(0.6, "Drop"), name: maybe(0.3, "Break"), cue_time: maybe(0.7, pick([32, 16.5, 0])), previous_cue_time: maybe(0.5, 8), previous_cue_name: maybe(0.5, "Intro") };
    case "project_saved":
      return pick([{ set_name: "Night Drive" }, { project_name: "Gen" }, { file_path: "/home/p/Music/Gen Project/Gen v2.ALS" }, { path: "C:\\Music\\Set.als" }, {}]);
    case "focus_changed":
      return { track_name: ctx.name ?? undefined, truncated_devices: maybe(0.7, [{ device_name: pick(["Operator", "Wavetable", ""]), watched: pick([8, 8.5, 0]), available: pick([12, 16, 8]) }, { device_name: "Operator", watched: 4, available: 16 }, null]) };
    case "bridge_started":
      return { script_version: pick(["0.12.9", "0.13.0", "0.13", "1.2.3", " 0.13.1 ", "0.13.0-beta", 13, null]) };
    default:
      if (type.startsWith("clip_") || ["notes_quantized", "quantize_applied", "audio_clip_changed", "capture_midi", "midi_captured"].includes(type)) return clip();
      if (type.startsWith("device_") || type.startsWith("macro_") || type.startsWith("rack_")) return device();
      return {};
  }
}

// Keys the facts read, sprinkled over any payload now and then.
function extra_facts(r) {
  const all = {
    file_path: "/samples/Kick 01.wav", length_beats: 4.5, note_count: 12, pitch_range: "C3–G4", distinct_pitches: 5, velocity_mean: 99.875,
    warp_mode_name: "Beats", gain: 0.5, pitch_coarse: 3, pitch_fine: -7.5, sample_rate: 44100, loop_start: 0, loop_end: 8,
    input_routing_type: "Ext. In", output_routing_type: "Main", average_db: -18.25, peak_db: -1, dynamic_range_db: 12,
    scene_tempo: 128, scene_signature_numerator: 7, scene_signature_denominator: 8, time: 64, midi_notes: [1, 2], warp_markers: [1],
    observed_arrangement_position: "17.1.1", arrangement_position: "9.3.2", observed_arrangement_beats: 64.25, track_type: "audio",
  };
  const out = {};
  for (const [k, v] of Object.entries(all)) if (r() < 0.08) out[k] = v;
  return out;
}

// The take's events and records, grown episode by episode.
class TakeWriter {
  constructor(r, id, start, first_event_id, payload_types) {
    this.r = r;
    this.id = id;
    this.at = start;
    this.start = start;
    this.next_event = first_event_id;
    this.payload_types = payload_types;
    this.events = [];
    this.changes = [];
    this.note_edits = [];
    this.clip_events = [];
    this.moments = [];
    this.action = 1;
    this.renamed = new Map();
    // Beside another take: the milliseconds its events hold (sorted) and the stream choosing them.
    this.shared = [];
    this.tie = null;
  }
  p(x) {
    return this.r() < x;
  }
  pick(list) {
    return list[Math.floor(this.r() * list.length)];
  }
  // The time moves on: mostly seconds, now and then the same millisecond or minutes.
  step() {
    const roll = this.r();
    this.at += roll < 0.08 ? 0 : roll < 0.75 ? Math.floor(this.r() * 3_000) + 1 : roll < 0.93 ? Math.floor(this.r() * 60_000) : 121_000 + Math.floor(this.r() * 400_000);
    // Beside another take, now and then on the next millisecond one of its events holds.
    if (this.shared.length && this.tie() < 0.35) this.at = this.shared.find((t) => t >= this.at) ?? this.at;
    return this.at;
  }
  track() {
    const ref = this.pick(TRACK_REFS);
    const now = ref.id && this.renamed.get(ref.id);
    return now ? { id: ref.id, name: now } : ref;
  }
  // An event with its action: a user's action mostly, else none, a set load, or (as stored records
  // may be) no action key at all.
  event(type, at, fields = {}, payload) {
    const id = String(this.next_event++);
    const roll = this.r();
    const e = { id, type, timestamp_ms: at, title: type, summary: this.p(0.1) ? "said" : null, is_heartbeat: false, ...fields };
    if (roll < 0.72) Object.assign(e, { action_id: this.p(0.3) ? this.action++ : this.action, action_cause: this.pick(["user", "user", "undo", null]) });
    else if (roll < 0.85) e.action_id = null;
    else if (roll < 0.95) Object.assign(e, { action_id: this.action++, action_cause: "set_load" });
    if (payload !== undefined) e.payload = typeof payload === "string" ? payload : JSON.stringify(payload);
    this.events.push(e);
    return e;
  }
  memory(type, at, ctx = {}) {
    const t = ctx.track ?? this.track();
    const payload = { ...payload_of(type, this.r, { name: t.name, previous: ctx.previous }), ...(this.p(0.2) ? extra_facts(this.r) : {}), ...(ctx.payload ?? {}) };
    if (this.p(0.5) && t.name !== null) payload.track_name ??= t.name;
    if (this.p(0.4) && t.id) payload.track_id = t.id;
    const fields = {};
    if (this.p(0.6) && t.name !== null) fields.track = t.name;
    if (this.p(0.2)) fields.device = this.pick(["Operator", " ", "Reverb"]);
    if (this.p(0.1)) fields.clip_name = "Column Clip";
    if (this.p(0.1)) fields.track_type = "midi";
    if (type === "tempo_changed" && this.p(0.3)) fields.bpm = this.pick([126, 127.5]);
    if (type === "project_saved" && this.p(0.3)) fields.file_path = "/home/p/Music/Evening Project/Evening.als";
    const text = this.p(0.03) ? this.pick(["not json", "[1,2]", "", "null"]) : payload;
    return this.event(type, at, fields, text);
  }
  move(at, over = {}) {
    const t = over.track ?? this.track();
    const e = this.event("parameter_changed", at);
    const before = this.p(0.6) ? this.pick(ODD_NUMBERS) : null;
    const c = {
      id: this.p(0.03) ? `pc::unstored-${e.id}x` : `pc::${e.id}`,
      event_type: "parameter_changed",
      parameter_id: this.p(0.3) ? this.pick(["p-1", "p-2", "p-3"]) : null,
      track_name: t.name,
      track_id: t.id,
      device_id: this.p(0.1) ? this.pick(["dev-1", "dev-2"]) : null,
      device_name: this.pick(DEVICES),
      parameter_name: this.pick(PARAMETERS),
      before_value: before,
      after_value: this.p(0.8) ? this.pick(ODD_NUMBERS) : null,
      before_value_percent: this.p(0.2) ? this.pick(ODD_NUMBERS) : null,
      after_value_percent: this.p(0.2) ? this.pick(ODD_NUMBERS) : null,
      unit: this.pick(["dB", " Hz ", "", "0", null, null]),
      before_display_value: this.pick(DISPLAYS),
      after_display_value: this.pick(DISPLAYS),
      automation_start_position: this.p(0.1) ? "5.1.1" : null,
      observed_arrangement_position: this.p(0.3) ? this.pick(["9.1.1", " ", "0"]) : null,
      is_quantized: false,
      changed_at_ms: at,
      ...over.fields,
    };
    this.changes.push(c);
    return c;
  }
  note(at, over = {}) {
    const t = over.track ?? this.track();
    const e = this.event("clip_notes_changed", at);
    const count = Math.floor(this.r() * 6);
    const n = {
      id: `note-edit-${e.id}`,
      track_name: t.name,
      track_id: t.id,
      clip_name: this.pick(["Chords", "Untitled Clip", "untitled clip", null, " Bass line "]),
      clip_id: this.p(0.5) ? this.pick(["clip-1", "clip-2"]) : null,
      change_kind: this.pick(["edited", "cleared", "added", null]),
      note_count: this.p(0.9) ? count : null,
      previous_note_count: this.p(0.8) ? this.pick([0, count, count + 2, count - 1]) : null,
      pitch_min: 48,
      pitch_max: this.pick([60, 62]),
      previous_pitch_min: this.pick([48, 36, 55, null]),
      previous_pitch_max: this.pick([60, 48, 74, null]),
      pitch_range: this.pick(["C3–C4", "C3–D4", null, ""]),
      previous_pitch_range: this.pick(["C3–C4", "C2–C3", null]),
      midi_notes: this.p(0.8) ? Array.from({ length: Math.min(count, 3) }, (_, k) => ({ pitch: 48 + k, start_time: k / 2, duration: 0.25, velocity: 100, mute: false })) : undefined,
      summary: this.pick([null, null, "Chords C3 to E3", "untitled clip: 4 notes", "3 notes", "Bass line moved G2 -> A2", "  "]),
      observed_arrangement_position: this.p(0.3) ? "5.1.1" : null,
      changed_at_ms: at,
      ...over.fields,
    };
    this.note_edits.push(n);
    return n;
  }
  clip(type, at, over = {}) {
    const t = over.track ?? this.track();
    const e = this.event(type, at);
    const s = over.start ?? this.pick([0, 4, 16, 31.75]);
    const c = {
      id: `clip-event-${e.id}`,
      event_type: type,
      track_name: t.name,
      track_id: t.id,
      clip_name: over.clip_name !== undefined ? over.clip_name : this.pick(["Take 1", "Take 2", "Hook", null, "  "]),
      sample_name: over.sample_name !== undefined ? over.sample_name : type.includes("audio") || type === "sample_added" ? this.pick(["kick.wav", "Kick.WAV", null]) : null,
      observed_arrangement_position: this.p(0.3) ? "1.1.1" : null,
      arrangement_start_beats: s,
      arrangement_end_beats: over.end ?? s + this.pick([4, 8, 1.5]),
      changed_at_ms: at,
    };
    this.clip_events.push(c);
    return c;
  }

  // One episode of work, chosen at random: what the model folds, cancels, merges or tells apart.
  episode() {
    const roll = this.r();
    const at = this.step();
    const t = this.track();
    if (roll < 0.22) {
      // A burst on one control, sometimes back where it began.
      const fields = { parameter_id: this.p(0.4) ? "p-burst" : null, device_name: this.pick(DEVICES), parameter_name: this.pick(PARAMETERS) };
      const n = 1 + Math.floor(this.r() * 6);
      for (let i = 0; i < n; i++) this.move(i === 0 ? at : this.p(0.15) ? (this.at += this.pick([120_000, 120_001])) : this.step(), { track: t, fields });
    } else if (roll < 0.3) this.move(at);
    else if (roll < 0.38) {
      // Edits of one clip, an identical one repeated within 250 ms now and then.
      const n = this.note(at, { track: t });
      if (this.p(0.4)) {
        const e = this.event("clip_notes_changed", at + this.pick([0, 100, 250, 251]));
        this.note_edits.push({ ...n, id: `note-edit-${e.id}`, changed_at_ms: e.timestamp_ms });
      }
    } else if (roll < 0.44) {
      // A clip, or the same sample placed a few times.
      const type = this.pick(CLIP_TYPES);
      const c = this.clip(type, at, { track: t });
      if (this.p(0.3)) for (let i = 0; i < 2; i++) this.clip(type, this.p(0.3) ? (this.at += this.pick([120_000, 120_001])) : this.step(), { track: t, sample_name: c.sample_name, clip_name: c.clip_name, start: 16 * (i + 1) });
    } else if (roll < 0.48) {
      // A clip added and deleted again at once (or not quite).
      const c = this.clip(this.pick(["sample_added", "midi_clip_created", "clip_created", "audio_clip_added"]), at, { track: t });
      const payload = { arrangement_start_beats: c.arrangement_start_beats + (this.p(0.2) ? 0.5 : 0), arrangement_end_beats: c.arrangement_end_beats };
      this.memory("clip_deleted", at + this.pick([-1, 0, 2_000, 5_000, 5_001]), { track: this.p(0.8) ? t : this.track(), payload });
    } else if (roll < 0.52) {
      // A clip moved and moved straight back, or on in a chain.
      const j = () => this.pick([0, 0, 0, 0.005, -0.005, 0.02]);
      const there = { clip_id: "c-move", previous_arrangement_start_beats: 0, previous_arrangement_end_beats: 4, arrangement_start_beats: 8, arrangement_end_beats: 12 };
      const back = this.p(0.7)
        ? { clip_id: "c-move", previous_arrangement_start_beats: 8 + j(), previous_arrangement_end_beats: 12 + j(), arrangement_start_beats: j(), arrangement_end_beats: 4 + j() }
        : { clip_id: "c-move", previous_arrangement_start_beats: 8 + j(), previous_arrangement_end_beats: 12 + j(), arrangement_start_beats: 16, arrangement_end_beats: 24 + j() };
      this.memory(this.pick(["clip_moved", "clip_resized"]), at, { track: t, payload: there });
      this.memory(this.pick(["clip_moved", "clip_resized"]), at + this.pick([1_000, 9_000, 10_000, 10_001]), { track: t, payload: back });
    } else if (roll < 0.55) {
      // A recording pass, with clips recorded in it or none.
      this.memory(this.pick(["recording_started", "clip_recording_started"]), at, { track: t });
      const n = Math.floor(this.r() * 3);
      for (let i = 0; i < n; i++) this.clip(this.pick(["midi_clip_recorded", "audio_clip_recorded"]), this.at += 5_000, { track: t });
      if (this.p(0.3)) this.memory("clip_renamed", (this.at += 1_000), { track: t, payload: { clip_name: "Keeper" } });
      this.memory(this.pick(["recording_stopped", "clip_recording_stopped"]), (this.at += this.pick([1_000, 65_000])), { track: t });
      if (this.p(0.3)) this.clip(this.pick(["midi_clip_recorded", "audio_clip_recorded", "clip_created"]), this.at + this.pick([3_000, 3_001]), { track: t });
    } else if (roll < 0.57) {
      // A track swapped for another.
      this.memory("track_created", at, { track: t });
      this.memory("track_deleted", at + this.pick([-501, -500, -200, 0, 200, 500, 501]), {});
      if (this.p(0.2)) this.memory(this.pick(["track_created", "track_deleted"]), at + this.pick([-300, 300]), {});
    } else if (roll < 0.59) {
      // Clips consolidated or split.
      const j = () => this.pick([0, 0, 0.005, -0.005, 0.02, -0.02]);
      this.memory("clip_deleted", at, { track: t, payload: { arrangement_start_beats: j(), arrangement_end_beats: 4 } });
      if (this.p(0.7)) this.memory("clip_deleted", at + 100, { track: t, payload: { arrangement_start_beats: 4, arrangement_end_beats: 8 + j() } });
      else this.memory("clip_resized", at + 100, { track: t, payload: { previous_arrangement_start_beats: 0, previous_arrangement_end_beats: 8, arrangement_start_beats: 0, arrangement_end_beats: 4 } });
      this.clip("clip_created", at + this.pick([500, 2_100, 2_101]), { track: t, start: this.pick([0, 4]), end: 8 });
    } else if (roll < 0.61) {
      // Tracks removed or grouped in a run.
      const type = this.pick(["track_deleted", "tracks_grouped"]);
      for (let i = 0; i < 3; i++) this.memory(type, at + i * this.pick([1_000, 3_000, 3_001]), { payload: { group_track_name: "Group" } });
      if (type === "tracks_grouped" && this.p(0.5)) this.memory("track_name_changed", at + 7_000, { track: { id: null, name: "Drums" }, previous: "Group", payload: { previous_track_name: "Group", track_name: "Drums" } });
    } else if (roll < 0.63) {
      // A track renamed: later records name it anew.
      const ref = this.pick(TRACK_REFS.filter((x) => x.id));
      const name = this.pick(["Lead Vox", "Sub Bass", "Bass"]);
      this.memory("track_name_changed", at, { track: { id: ref.id, name }, previous: ref.name, payload: { track_id: ref.id } });
      this.renamed.set(ref.id, name);
    } else if (roll < 0.65) {
      // A quick run of key changes.
      const keys = [["C", "D"], ["D", "E"], ["E", "C"], ["E", "F"]];
      for (const [a, b] of keys.slice(0, 1 + Math.floor(this.r() * 4)))
        this.memory(this.pick(["scale_changed", "key_changed"]), (this.at += this.pick([1_000, 4_000, 6_000, 10_000, 11_000])), { payload: { previous_root_note_name: a, root_note_name: b, previous_scale_name: "Major", scale_name: "Major" } });
    } else if (roll < 0.85) {
      this.memory(this.pick(this.rule_types), at);
    } else if (roll < 0.88) {
      this.moments.push({
        id: `moment-${this.id}-${this.moments.length}`,
        title: this.pick(["Keeper", "", "  Hook idea ", "0"]),
        type: "idea_to_revisit",
        timeline_start_ms: this.p(0.7) ? at : null,
        note: this.pick([null, "", "kept", " try again "]),
        confidence: this.pick(["keeper", "maybe"]),
        created_at_ms: at + 10,
        targets: this.p(0.5) ? [{ target_type: this.pick(["track", "clip"]), target_id: this.pick(["t-kick", "t-ghost", "Bass"]) }] : [],
      });
    } else if (roll < 0.92) {
      // A heartbeat, and now and then an event of a worded type sent as one.
      this.event("heartbeat", at, { is_heartbeat: true }, { uptime: 5 });
      if (this.p(0.3)) this.event("tempo_changed", at, { is_heartbeat: true }, { bpm: 121 });
    } else if (roll < 0.95) this.memory("focus_changed", at, { track: t });
    else if (roll < 0.97) this.memory("bridge_started", at, {});
    else if (roll < 0.985) {
      // Sent twice: the same record again at the same millisecond, or under its id a little later.
      const last = this.changes[this.changes.length - 1];
      // (or, now and then, with what it moved told otherwise).
      if (last) this.changes.push(this.pick([{ ...last }, { ...last, changed_at_ms: last.changed_at_ms + 1_000 }, { ...last, parameter_id: null, parameter_name: "Other", changed_at_ms: last.changed_at_ms + 500 }, { ...last, after_display_value: "sent again" }]));
      const edit = this.note_edits[this.note_edits.length - 1];
      if (edit && this.p(0.5)) this.note_edits.push({ ...edit });
      const clip = this.clip_events[this.clip_events.length - 1];
      if (clip && this.p(0.5)) this.clip_events.push({ ...clip });
    } else this.event(this.pick(["live_set_snapshot", "transport_changed", "clip_notes_changed"]), at, {}, { anything: 1 });
  }
}

// One take: the script's start and the state Live reports on arrival, then episodes of work.
// `beside`: the earlier takes this one overlaps ({ takes, tie }), whose milliseconds it shares now
// and then and of which it may hold a move again (a take resumed sends its last records once more).
function random_take(r, id, start, first_event_id, payload_types, schema, episodes, beside = null) {
  const w = new TakeWriter(r, id, start, first_event_id, payload_types);
  if (beside) {
    w.tie = beside.tie;
    w.shared = [...new Set(beside.takes.flatMap((t) => t.session.events.map((e) => e.timestamp_ms)))].sort((a, b) => a - b);
  }
  w.rule_types = payload_types.filter((t) => t !== "focus_changed" && t !== "bridge_started");
  const starts = w.pick([[], ["0.13.0"], ["0.12.9"], ["0.13.1", "0.12"], ["1.0.0"]]);
  for (const v of starts) w.event("bridge_started", start + 50, {}, { script_version: v });
  if (w.p(0.8)) w.memory(w.pick(["tempo_changed", "tempo_changed", "groove_changed", "key_changed"]), start + w.pick([-1_001, -1_000, 0, 2_000, 5_000, 5_001, 6_000]), { payload: { bpm: 120 } });
  if (w.p(0.3)) w.memory("track_routing_changed", start + 1_000, { payload: { previous_output_routing_type: "Main", output_routing_type: "Bus" } });
  for (let i = 0; i < episodes; i++) w.episode();
  if (beside && beside.tie() < 0.3) {
    const earlier = beside.takes[Math.floor(beside.tie() * beside.takes.length)];
    const move = earlier.changes[Math.floor(beside.tie() * earlier.changes.length)];
    const event = move && earlier.session.events.find((e) => `pc::${e.id}` === move.id);
    if (event) {
      w.events.push({ ...event });
      w.changes.push({ ...move });
    }
  }
  const events = w.events.sort((a, b) => a.timestamp_ms - b.timestamp_ms);
  const open = w.p(0.15);
  return {
    session: {
      id,
      name: `Take ${id}`,
      display_name: w.pick([null, "", "  Evening ", "Night Drive"]),
      project_name: "Gen",
      take_origin: w.pick(["recorded", "recorded", "scanned"]),
      started_at_ms: start,
      ended_at_ms: open ? null : w.at + 1_000,
      last_updated_at_ms: w.at + 1_000,
      event_count: events.length,
      creative_event_count: Math.floor(events.length / 2),
      heartbeat_count: events.filter((e) => e.is_heartbeat).length,
      events,
    },
    schema,
    changes: w.changes,
    note_edits: w.note_edits,
    clip_events: w.clip_events,
    moments: w.moments,
  };
}

// Take ids and first event ids for takes that overlap, in start order: ids whose text order is the
// start order, runs against it, or goes by digits or a prefix; event ids of as many digits, or of
// more and fewer (text order then differs from number order).
const OVERLAP_TAKE_IDS = [["0", "1", "2"], ["2", "1", "0"], ["9", "10", "100"], ["b", "", "a"]];
const OVERLAP_FIRST_EVENTS = [null, [9_501, 20_001, 100_001], [100_001, 9_501, 20_001]];

// Where an overlapping take starts, inside the one before it: at the same millisecond, at one of its
// events (resumed there), or somewhere in its span.
function overlapping_start(before, tie) {
  const events = before.session.events;
  const roll = tie();
  if (roll < 0.3 || events.length === 0) return before.session.started_at_ms;
  if (roll < 0.65) return events[Math.floor(tie() * events.length)].timestamp_ms;
  const last = events[events.length - 1].timestamp_ms;
  return before.session.started_at_ms + Math.floor(tie() * Math.max(1, last - before.session.started_at_ms));
}

// A case of one to three takes read as one, sharing a layout (or some without one), the takes'
// events numbered apart as the core numbers them. Most are cut as the core cuts them; some come
// whole, with events that carry no action key at all. Most cases of several takes overlap in time,
// their records sharing milliseconds, so the merge's order among ties across takes shows.
export function random_case(seed, payload_types) {
  const r = rng(seed);
  // The overlap's choices draw from a stream of their own: a case whose takes lie apart stays as it was.
  const tie = rng(seed ^ 0x5bd1e995);
  const takes = [];
  const count = [1, 1, 2, 3][Math.floor(r() * 4)];
  const schema = layout(r);
  const lean = r() < 0.8;
  const overlap = count > 1 && tie() < 0.6;
  const take_ids = overlap ? OVERLAP_TAKE_IDS[Math.floor(tie() * OVERLAP_TAKE_IDS.length)] : null;
  const first_events = overlap ? OVERLAP_FIRST_EVENTS[Math.floor(tie() * OVERLAP_FIRST_EVENTS.length)] : null;
  for (let k = 0; k < count; k++) {
    const apart = 1_700_000_000_000 + seed * 100_000_000 + k * Math.floor(r() * 10_000_000);
    const start = overlap && k > 0 ? overlapping_start(takes[k - 1], tie) : apart;
    const with_schema = k === count - 1 ? r() < 0.8 : r() < 0.5;
    const id = take_ids ? `take-${seed}${take_ids[k] && "-" + take_ids[k]}` : `take-${seed}-${k}`;
    const first_event = first_events ? first_events[k] : seed * 100_000 + k * 10_000 + 1;
    const beside = overlap && k > 0 ? { takes: takes.slice(), tie } : null;
    const take = random_take(r, id, start, first_event, payload_types, with_schema ? schema : null, 20 + Math.floor(r() * 60), beside);
    if (!lean) for (const e of take.session.events) if (r() < 0.1) delete e.action_id;
    takes.push(take);
  }
  return { name: `random takes, seed ${seed}`, takes, lean };
}

// A long take as a real evening brings it (the benchmark's), and two read as one.
export function realistic_cases() {
  const one = generate_take(4_000, 11, "take-real-a", 1_700_000_000_000, 0);
  const two = generate_take(2_000, 12, "take-real-b", 1_700_100_000_000, 4_000);
  return [
    { name: "a realistic take", takes: one.captures },
    { name: "two realistic takes read as one", takes: [...one.captures, ...two.captures] },
  ];
}

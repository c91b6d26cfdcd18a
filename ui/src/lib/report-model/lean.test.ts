// The report from the lean path (events cut to what the report reads, as the core sends them for the
// Report, and takes reused between builds) against the report from the full records.
import { describe, expect, it } from "vitest";
import { PAYLOAD_TYPES } from "./memoryEvents";
import type { CaptureRecord, ParameterChange, StoredEvent } from "./records";
import { build_report, type Report } from "./report";
import { sample_record, SAMPLE_IDS } from "./samples";

// The core's rule for the Report's records (load_report_take): every event keeps its action, those
// of the types the Report reads whole also what is set of the rest; control moves keep what is set
// of the fields the Report reads.
const KEPT = ["summary", "track", "track_type", "device", "parameter", "clip_name", "sample_name", "file_path", "bpm"] as const;
const set = (v: unknown) => v !== null && v !== undefined;
function lean_event(e: StoredEvent & Record<string, unknown>): StoredEvent {
  const out: Record<string, unknown> = { id: e.id, type: e.type, timestamp_ms: e.timestamp_ms, action_id: e.action_id ?? null };
  if (set(e.action_cause)) out.action_cause = e.action_cause;
  if (!PAYLOAD_TYPES.includes(e.type)) return out as unknown as StoredEvent;
  Object.assign(out, { title: e.title ?? "", is_heartbeat: !!e.is_heartbeat });
  for (const k of KEPT) if (set(e[k])) out[k] = e[k];
  if (set(e.payload)) out.payload = e.payload;
  return out as unknown as StoredEvent;
}
const MOVE_KEPT = [
  "id", "event_type", "parameter_id", "track_name", "track_id", "device_id", "device_name", "parameter_name", "before_value", "after_value",
  "before_value_percent", "after_value_percent", "unit", "before_display_value", "after_display_value", "automation_start_position",
  "observed_arrangement_position", "changed_at_ms",
] as const;
function lean_change(c: ParameterChange & Record<string, unknown>): ParameterChange {
  const out: Record<string, unknown> = {};
  for (const k of MOVE_KEPT) if (set(c[k])) out[k] = c[k];
  return out as unknown as ParameterChange;
}
const lean = (c: CaptureRecord): CaptureRecord => ({
  ...c,
  session: { ...c.session, events: c.session.events.map((e) => lean_event(e as never)) },
  changes: c.changes.map((m) => lean_change(m as never)),
});

// Everything a view reads, without the raw events the report carries along nor the fields of the
// control moves no view reads; a value not set reads the same whether it came as null or not at all.
const is_move = (v: object) => "changed_at_ms" in v && String((v as { id?: unknown }).id).startsWith("pc::");
const plain = (v: unknown): unknown => {
  if (v instanceof Map || v instanceof Set) return [...v].map(plain);
  if (Array.isArray(v)) return v.map(plain);
  if (!v || typeof v !== "object") return v;
  const fields = is_move(v) ? lean_change(v as never) : v;
  return Object.fromEntries(
    Object.entries(fields)
      .filter(([, x]) => set(x))
      .map(([k, x]) => [k, plain(x)]),
  );
};
const shown = (r: Report) => plain({ ...r, session: { ...r.session, events: r.session.events.map((e) => [e.id, e.type, e.timestamp_ms]) } });

function rng(seed: number) {
  let s = seed >>> 0;
  return () => (s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32;
}

const TYPES = [
  "parameter_changed", "parameter_changed", "clip_notes_changed", "track_created", "track_name_changed", "track_deleted", "device_added",
  "device_removed", "tempo_changed", "track_routing_changed", "clip_moved", "scene_launched", "project_saved", "focus_changed",
  "bridge_started", "heartbeat", "live_set_snapshot", "cue_point_added", "device_toggled", "recording_started",
];
const TRACKS = ["Kick", "Bass", "Pad", "Vox"];

// A random take: events with payloads and the extra columns the core stores, and the projected records.
function random_take(seed: number, id: string, start: number): CaptureRecord {
  const r = rng(seed);
  const pick = <T,>(l: readonly T[]) => l[Math.floor(r() * l.length)];
  const events: StoredEvent[] = [];
  const changes: CaptureRecord["changes"] = [];
  const noteEdits: CaptureRecord["noteEdits"] = [];
  const clipEvents: CaptureRecord["clipEvents"] = [];
  let at = start;
  const n = 40 + Math.floor(r() * 160);
  // Each take opens with its script's start and the state Live reports on arrival.
  const script = pick(["0.12.0", "0.13.1"]);
  for (let i = 0; i < n; i++) {
    at += i < 2 ? 500 : Math.floor(r() * 90_000);
    const type = i === 0 ? "bridge_started" : i === 1 ? "tempo_changed" : pick(TYPES);
    const track = pick(TRACKS);
    const payload = {
      track_name: track,
      previous_name: pick(TRACKS),
      previous_bpm: 120,
      bpm: 120 + Math.floor(r() * 8),
      output_routing_type: pick(["Main", "Bus", "No output"]),
      previous_output_routing_type: pick(["Main", "Bus"]),
      script_version: script,
      truncated_devices: [{ device_name: "Operator", watched: 8, available: 12 }],
      is_active: pick([0, 1]),
      cue_name: "Drop",
      cue_time: 32,
    };
    // Numbered as the core numbers events, so the records find their event's action.
    const eventId = String(seed * 1000 + i);
    events.push({
      id: eventId, type, timestamp_ms: at, summary: r() < 0.3 ? "said" : null, title: type, payload: i < 2 || r() < 0.9 ? JSON.stringify(payload) : null,
      track: r() < 0.8 ? track : null, device: r() < 0.5 ? pick(["Operator", "Reverb"]) : null, parameter: null, is_heartbeat: type === "heartbeat",
      action_id: r() < 0.9 ? Math.floor(i / 3) : null, action_cause: pick(["user", "set_load", null]),
      ...({ description: "D", source: "control_surface", session_id: id, parameter_value: r(), device_chain: null } as object),
    } as StoredEvent);
    if (type === "parameter_changed")
      changes.push({
        id: `pc::${eventId}`, event_type: type, parameter_id: r() < 0.5 ? `p-${i % 5}` : null, track_name: track, track_id: r() < 0.5 ? `t-${track}` : null,
        device_id: null, device_name: pick(["Operator", "Mixer", null]), parameter_name: pick(["Filter Freq", "Track Volume", null]),
        before_value: r() < 0.5 ? i / 10 : null, after_value: i / 10 + 0.1, before_value_percent: null, after_value_percent: r() < 0.3 ? 40 : null,
        unit: pick(["dB", null]), before_display_value: r() < 0.7 ? `${i} %` : null, after_display_value: `${i + 1} %`,
        automation_start_position: r() < 0.1 ? "5.1.1" : null, observed_arrangement_position: r() < 0.5 ? "9.1.1" : null, changed_at_ms: at,
        ...({ is_quantized: false, reason: null, automation_start_ms: null, automation_end_position: null, observed_arrangement_beats: 32 } as object),
      });
    if (type === "clip_notes_changed")
      noteEdits.push({ id: `note-edit-${eventId}`, track_name: track, clip_name: "Loop", note_count: i % 9, previous_note_count: (i % 9) + 1, midi_notes: [], changed_at_ms: at });
    if (type === "clip_moved") clipEvents.push({ id: `clip-event-${eventId}`, event_type: "sample_added", track_name: track, sample_name: "hit.wav", changed_at_ms: at });
  }
  const schema = { tracks: TRACKS.slice(0, 3).map((name, k) => ({ id: `t-${name}`, name, number: k + 1, type: "midi", devices: [{ id: `d-${name}`, name: "Operator" }] })) };
  return {
    session: { id, name: id, take_origin: "recorded", started_at_ms: start, ended_at_ms: at, event_count: events.length, creative_event_count: events.length, heartbeat_count: 0, events },
    schema,
    changes,
    noteEdits,
    clipEvents,
    moments: r() < 0.5 ? [{ id: `moment-${id}`, title: "Keeper", type: "idea_to_revisit", timeline_start_ms: start + 1_000, confidence: "keeper", created_at_ms: start, targets: [] }] : [],
  };
}

const clone = <T,>(v: T): T => structuredClone(v);

describe("the lean path gives the same report", () => {
  it.each(SAMPLE_IDS)("sample take %s", (id) => {
    const record = sample_record(id);
    expect(shown(build_report([lean(clone(record))]))).toEqual(shown(build_report([clone(record)])));
  });

  it.each([1, 2, 3, 4, 5, 6, 7, 8])("random takes, seed %i", (seed) => {
    const takes = [0, 1, 2].map((k) => random_take(seed * 10 + k, `take-${seed}-${k}`, 1_700_000_000_000 + k * 50_000_000));
    const full = build_report(takes.map(clone));
    expect(shown(build_report(takes.map((t) => lean(clone(t)))))).toEqual(shown(full));
    expect(shown(build_report([lean(clone(takes[0]))]))).toEqual(shown(build_report([clone(takes[0])])));
  });

  it("a take that grows is read again while the others are reused, with the same result as a fresh build", () => {
    const takes = [0, 1, 2].map((k) => lean(random_take(90 + k, `take-g-${k}`, 1_700_000_000_000 + k * 50_000_000)));
    build_report(takes);
    const grown = random_take(200, "take-g-2", 1_700_000_000_000 + 2 * 50_000_000);
    const again = [takes[0], takes[1], lean(grown)];
    expect(shown(build_report(again))).toEqual(shown(build_report(again.map(clone))));
    // The same records built twice give equal reports (nothing shared is changed by a build).
    expect(shown(build_report(again))).toEqual(shown(build_report(again.map(clone))));
  });

  it("a report reads the same whichever of its parts is read first", () => {
    const takes = [0, 1].map((k) => random_take(300 + k, `take-o-${k}`, 1_700_000_000_000 + k * 50_000_000));
    const at_once = shown(build_report(takes.map(clone)));
    for (const several of [true, false]) {
      const report = build_report(several ? takes.map(clone) : [clone(takes[0])]);
      // Later tabs first, in reverse order of the fields, the analysis's own parts before the report's.
      for (const key of Object.keys(report.analysis).reverse()) void report.analysis[key as keyof typeof report.analysis];
      for (const key of Object.keys(report).reverse()) void report[key as keyof Report];
      expect(shown(report)).toEqual(several ? at_once : shown(build_report([clone(takes[0])])));
    }
  });
});

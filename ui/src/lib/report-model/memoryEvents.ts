// Stored telemetry events that no projection covers, turned into titled lines for the report.

import type { StoredEvent } from "./records";
import { beat_text, counts, finite, named, short_number } from "./text";

export type MemoryCategory = "song" | "recording" | "structure" | "sound" | "automation" | "performance" | "mix" | "project";

export interface Fact {
  label: string;
  value: string;
}

export interface MemoryClip {
  id?: string;
  name?: string;
  startBeats?: number;
  endBeats?: number;
  previousStartBeats?: number;
  previousEndBeats?: number;
}

export interface MemoryEvent {
  id: string;
  eventType: string;
  atMs: number;
  trackId?: string;
  trackName?: string;
  trackType?: string;
  deviceName?: string;
  // A renamed track's old name.
  previousTrackName?: string;
  title: string;
  summary: string;
  category: MemoryCategory;
  observedArrangementPosition?: string;
  observedArrangementBeats?: number;
  evidence: Fact[];
  clip?: MemoryClip;
}

type Payload = Record<string, unknown>;

function parse_payload(text: StoredEvent["payload"]): Payload {
  if (typeof text !== "string" || text === "") return {};
  try {
    const v = JSON.parse(text);
    return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Payload) : {};
  } catch {
    return {};
  }
}

// Reading helpers over one event and its payload.
class Reader {
  constructor(
    readonly e: StoredEvent,
    readonly p: Payload,
  ) {}
  // The first key whose value counts; up to three keys, named one by one (a list of them would be
  // made for every lookup, and a take's events make a few dozen lookups each).
  text(a: string, b?: string, c?: string): string | undefined {
    const v = named(this.p[a]);
    if (v !== undefined || b === undefined) return v;
    const w = named(this.p[b]);
    return w !== undefined || c === undefined ? w : named(this.p[c]);
  }
  num(a: string, b?: string, c?: string): number | undefined {
    const v = this.p[a];
    if (finite(v)) return v;
    if (b === undefined) return undefined;
    const w = this.p[b];
    if (finite(w)) return w;
    if (c === undefined) return undefined;
    const x = this.p[c];
    return finite(x) ? x : undefined;
  }
  get track(): string {
    return named(this.e.track) ?? this.text("track_name") ?? "Untitled track";
  }
  get device(): string {
    return named(this.e.device) ?? this.text("device_name") ?? "Device";
  }
  get clip(): string {
    return named(this.e.clip_name) ?? this.text("clip_name") ?? "Clip";
  }
  get hasTrack(): boolean {
    return counts(this.e.track) || this.text("track_name") !== undefined;
  }
  list(a: string, b?: string, c?: string): unknown[] | undefined {
    const p = this.p;
    if (Array.isArray(p[a])) return p[a] as unknown[];
    if (b !== undefined && Array.isArray(p[b])) return p[b] as unknown[];
    if (c !== undefined && Array.isArray(p[c])) return p[c] as unknown[];
    return undefined;
  }
}

// "{old} → {new}", "Set to {new}", the old one alone, or "Changed".
export function change_text(old: string | undefined, now: string | undefined): string {
  if (old !== undefined && now !== undefined) return old !== now ? `${old} → ${now}` : `Set to ${now}`;
  if (now !== undefined) return `Set to ${now}`;
  if (old !== undefined) return old;
  return "Changed";
}

const bpm_text = (n: number | undefined) => (n === undefined ? undefined : `${Number.isInteger(n) ? n : n.toFixed(1)} BPM`);
const beats = (n: number | undefined) => (n === undefined ? undefined : beat_text(n));
const NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

function key_of(r: Reader, prefix: string): string | undefined {
  let root = r.text(`${prefix}root_note_name`);
  const n = r.num(`${prefix}root_note`);
  if (root === undefined && n !== undefined && Number.isInteger(n)) root = NOTE_NAMES[((n % 12) + 12) % 12];
  const parts = [root, r.text(`${prefix}scale_name`)].filter((x): x is string => x !== undefined);
  return parts.length ? parts.join(" ") : undefined;
}

const RENUMBERED = /^(\d+)([\s._-]+)(.*)$/;
function only_renumbered(a: string, b: string): boolean {
  const x = RENUMBERED.exec(a);
  const y = RENUMBERED.exec(b);
  return !!x && !!y && Number(x[1]) !== Number(y[1]) && x[2] === y[2] && x[3].toLowerCase() === y[3].toLowerCase();
}

const OBJECT_DESCRIPTION = /^<.*object at 0x[0-9a-f]+.*>$/i;
function routing(r: Reader, prefix: string, dir: string): string | undefined {
  for (const suffix of ["_routing_channel", "_routing_type", "_routing"]) {
    const v = r.text(`${prefix}${dir}${suffix}`);
    if (v !== undefined && !OBJECT_DESCRIPTION.test(v)) return v;
  }
  return undefined;
}

function routing_line(r: Reader): { title: string; summary: string } | null {
  for (const dir of ["output", "input"]) {
    const old = routing(r, "previous_", dir);
    const now = routing(r, "", dir);
    if (old === now) continue;
    if (dir === "output") {
      if (old?.toLowerCase() === "no output" && ["main", "master"].includes(now?.toLowerCase() ?? "")) return null;
      const summary =
        now?.toLowerCase() === "no output" ? `${r.track} now has no output instead of ${old ?? "—"}` : `${r.track} now feeds ${now ?? "—"} instead of ${old ?? "—"}`;
      return { title: "Signal path updated", summary };
    }
    return { title: "Input source updated", summary: `${r.track} now listens to ${now ?? "—"} instead of ${old ?? "—"}` };
  }
  return null;
}

function clip_span_title(r: Reader): string {
  const [s, e, ps, pe] = [
    r.num("arrangement_start_beats"),
    r.num("arrangement_end_beats"),
    r.num("previous_arrangement_start_beats"),
    r.num("previous_arrangement_end_beats"),
  ];
  if (s === undefined || e === undefined || ps === undefined || pe === undefined) {
    return r.e.type === "clip_resized" ? "Clip resized" : "Clip moved";
  }
  const moved = (a: number, b: number) => Math.abs(a - b) > 0.000001;
  const length = moved(e - s, pe - ps);
  if (moved(s, ps) && moved(e, pe) && length) return "Clip moved and resized";
  return length ? "Clip resized" : "Clip moved";
}

const file_stem = (path: string | undefined) => {
  if (path === undefined) return undefined;
  return named(path.split(/[\\/]/).pop()?.replace(/\.als$/i, ""));
};

type Line = { category: MemoryCategory; title: string; summary: string; previousTrackName?: string } | null;
type Rule = (r: Reader) => Line;

const clip_on_track = (category: MemoryCategory, title: string): Rule => (r) => ({ category, title, summary: `${r.clip} on ${r.track}` });
const fixed = (category: MemoryCategory, title: string, summary: (r: Reader) => string): Rule => (r) => ({ category, title, summary: summary(r) });
const automation = (title: string): Rule => (r) => {
  let summary = `${r.device} · ${named(r.e.parameter) ?? r.text("parameter_name") ?? "parameter"}`;
  const points = r.list("automation_points", "envelope_points", "points");
  if (title === "Automation shaped" && points) summary += ` · ${points.length} points`;
  return { category: "automation", title, summary };
};
const variation = (title: string, indexKey: string, plusOne: number): Rule => (r) => {
  const name = r.text("variation_name");
  const n = r.num(indexKey);
  const what = name ?? (n !== undefined ? `Variation ${short_number(n + plusOne)}` : undefined);
  return { category: "sound", title, summary: what === undefined ? "Rack variation" : `${r.device}: ${what}` };
};

const RULES: Record<string, Rule> = {
  tempo_changed: (r) => ({
    category: "song",
    title: "Tempo changed",
    summary: change_text(bpm_text(r.num("previous_bpm", "previous_tempo")), bpm_text(finite(r.e.bpm) ? r.e.bpm : r.num("bpm", "tempo"))),
  }),
  signature_changed: (r) => {
    const n = r.num("signature_numerator", "numerator");
    const d = r.num("signature_denominator", "denominator");
    return { category: "song", title: "Time signature changed", summary: n !== undefined && d !== undefined ? `Set to ${n}/${d}` : "Meter changed" };
  },
  scale_changed: (r) => {
    const old = key_of(r, "previous_");
    const now = key_of(r, "");
    const summary = old !== undefined && now !== undefined ? `${old} → ${now}` : (now ?? "Song scale changed");
    return { category: "song", title: "Key and scale changed", summary };
  },
  recording_started: fixed("recording", "Recording started", (r) => (r.hasTrack ? `Recording on ${r.track}` : "A recording pass began")),
  recording_stopped: fixed("recording", "Recording stopped", (r) => (r.hasTrack ? `Finished recording on ${r.track}` : "The recording pass ended")),
  track_created: fixed("structure", "Track added", (r) => `Added ${r.track}`),
  track_duplicated: fixed("structure", "Track duplicated", (r) => `Duplicated ${r.track}`),
  return_track_added: fixed("structure", "Return added", (r) => `Added return ${r.track}`),
  track_deleted: fixed("structure", "Track removed", (r) => `Removed ${r.track}`),
  track_name_changed: (r) => {
    // The control surface sends the old name as previous_name; stored takes may carry either key.
    const previous = r.text("previous_track_name", "previous_name");
    const old = previous ?? "Untitled track";
    if (only_renumbered(old, r.track)) return null;
    return { category: "structure", title: "Track renamed", summary: `${old} → ${r.track}`, previousTrackName: previous };
  },
  tracks_grouped: fixed("structure", "Track grouped", (r) => `Moved ${r.track} into ${r.text("group_track_name") ?? "a group"}`),
  track_ungrouped: fixed("structure", "Track ungrouped", (r) => `Removed ${r.track} from its group`),
  track_frozen: fixed("structure", "Track frozen", (r) => `Froze ${r.track}`),
  track_flattened: fixed("structure", "Track flattened", (r) => `Flattened ${r.track} to audio`),
  track_unfrozen: fixed("structure", "Track unfrozen", (r) => `Unfroze ${r.track}`),
  track_routing_changed: (r) => {
    const line = routing_line(r);
    return line && { category: "structure", ...line };
  },
  device_added: fixed("sound", "Device added", (r) => `Added ${r.device} to ${r.track}`),
  device_removed: fixed("sound", "Device removed", (r) => `Removed ${r.device} from ${r.track}`),
  device_chain_changed: fixed("sound", "Signal chain changed", (r) => `Changed the device chain on ${r.track}`),
  device_toggled: (r) => {
    const v = "is_active" in r.p ? r.p.is_active : r.p.enabled;
    const off = v === false || v === 0;
    return { category: "sound", title: off ? "Device bypassed" : "Device enabled", summary: `${r.device} on ${r.track}` };
  },
  device_preset_changed: fixed("sound", "Preset changed", (r) => `${r.device}: ${r.text("preset_name") ?? "a new preset"}`),
  macro_mapped: fixed(
    "sound",
    "Macro mapped",
    (r) => `${r.text("macro_name", "parameter_name") ?? "Macro"} → ${r.text("mapped_parameter_name", "target_name") ?? "a parameter"}`,
  ),
  macro_unmapped: fixed("sound", "Macro unmapped", (r) => `Changed macro control on ${r.device}`),
  rack_variation_stored: variation("Rack variation stored", "variation_count", 0),
  rack_variation_tavrined: variation("Rack variation recalled", "selected_variation_index", 1),
  rack_variation_deleted: fixed("sound", "Rack variation removed", (r) => r.device),
  chain_added: fixed("sound", "Rack chain added", (r) => `${r.text("chain_name") ?? "Chain"} on ${r.track}`),
  chain_removed: fixed("sound", "Rack chain removed", (r) => `${r.text("chain_name") ?? "Chain"} on ${r.track}`),
  chain_renamed: fixed("sound", "Rack chain renamed", (r) => `${r.text("previous_chain_name") ?? "Chain"} → ${r.text("chain_name") ?? "Chain"}`),
  drum_pad_renamed: fixed("sound", "Drum pad named", (r) => r.text("drum_pad_name", "pad_name") ?? "Drum pad"),
  automation_deleted: automation("Automation removed"),
  automation_envelope_changed: automation("Automation shaped"),
  scene_launched: (r) => {
    const name = r.text("scene_name");
    const i = r.num("scene_index");
    const summary = name !== undefined ? `Played ${name}` : i !== undefined ? `Scene ${short_number(i + 1)}` : "Scene";
    return { category: "performance", title: "Scene launched", summary };
  },
  scene_created: fixed("structure", "Scene added", (r) => `Added ${r.text("scene_name") ?? "Scene"}`),
  scene_renamed: fixed("structure", "Scene renamed", (r) => `${r.text("previous_scene_name") ?? "Scene"} → ${r.text("scene_name") ?? "Scene"}`),
  scene_deleted: fixed("structure", "Scene removed", (r) => r.text("scene_name", "name") ?? "Scene"),
  clip_launched: fixed("performance", "Clip launched", (r) => `Played ${r.clip} on ${r.track}`),
  clip_deleted: fixed("structure", "Clip removed", (r) => `Removed ${r.clip} from ${r.track}`),
  clip_renamed: fixed("structure", "Clip renamed", (r) => `${r.text("previous_clip_name") ?? "Untitled clip"} → ${r.clip}`),
  clip_moved: (r) => ({ category: "structure", title: clip_span_title(r), summary: `${r.clip} on ${r.track}` }),
  clip_duplicated: clip_on_track("structure", "Clip duplicated"),
  clip_cropped: clip_on_track("structure", "Clip cropped"),
  clip_loop_duplicated: clip_on_track("structure", "Loop duplicated"),
  clip_loop_changed: clip_on_track("structure", "Clip loop changed"),
  clip_markers_changed: clip_on_track("structure", "Clip start and end moved"),
  clip_quantized: clip_on_track("structure", "Clip quantized"),
  notes_quantized: clip_on_track("structure", "Notes quantized"),
  quantize_applied: clip_on_track("structure", "Quantized"),
  clip_consolidated: fixed("structure", "Clips consolidated", (r) => `Consolidated into one clip on ${r.track}`),
  clip_gain_changed: (r) => {
    const num = (k: string) => {
      const n = r.num(k);
      return n === undefined ? undefined : short_number(n);
    };
    const old = r.text("previous_gain_display_string") ?? num("previous_gain");
    const now = r.text("gain_display_string") ?? num("gain");
    return { category: "sound", title: "Clip gain changed", summary: `${r.clip}: ${change_text(old, now)}` };
  },
  clip_pitch_changed: (r) => {
    const coarse = r.num("pitch_coarse");
    const fine = r.num("pitch_fine");
    const parts = [coarse !== undefined ? `${short_number(coarse)} st` : undefined, fine !== undefined ? `${short_number(fine)} ct` : undefined];
    const text = parts.filter(Boolean).join(" · ");
    return { category: "sound", title: "Clip pitch changed", summary: `${r.clip}: ${text || "Pitch adjusted"}` };
  },
  warp_mode_changed: fixed("sound", "Warp mode changed", (r) => `${r.clip}: ${r.text("warp_mode_name", "warp_mode") ?? "a new warp mode"}`),
  warp_markers_changed: fixed("sound", "Timing warped", (r) => {
    const markers = r.list("warp_markers");
    return markers ? `${r.clip}: ${markers.length} warp markers` : r.clip;
  }),
  audio_clip_changed: clip_on_track("sound", "Audio clip shaped"),
  capture_midi: clip_on_track("performance", "MIDI captured"),
  take_comped: fixed("recording", "Take comped", (r) => `Built a comp on ${r.track}`),
  groove_changed: (r) => {
    if (r.num("previous_groove_amount") === 1 && r.num("groove_amount") === 0) return null;
    const amount = r.num("groove_amount");
    const summary = amount !== undefined ? `Amount set to ${short_number(amount)}` : (r.text("groove_name", "name") ?? "Groove");
    return { category: "song", title: "Groove changed", summary };
  },
  swing_changed: fixed("song", "Swing changed", (r) => {
    const n = r.num("swing_amount");
    return n !== undefined ? `Set to ${short_number(n)}` : "Song swing adjusted";
  }),
  crossfade_assignment_changed: fixed("mix", "Crossfade assignment changed", (r) => {
    const side = ["A", "None", "B"][r.num("crossfade_assign") ?? -1];
    return `${r.track}: ${side ?? "Assignment changed"}`;
  }),
  mix_energy_summary: fixed("mix", "Levels", (r) => {
    const avg = r.num("average_db", "mean_db");
    const peak = r.num("peak_db");
    const parts = [avg !== undefined ? `${short_number(avg)} dB average` : "", peak !== undefined ? `${short_number(peak)} dB peak` : ""].filter(Boolean);
    return parts.length ? parts.join(" · ") : `Levels captured on ${r.track}`;
  }),
  cue_point_added: (r) => {
    const at = beats(r.num("cue_time"));
    return {
      category: "structure",
      title: `Locator added: ${r.text("cue_name", "name") ?? "Locator"}`,
      summary: at ? `Marked at ${at}` : "Added to the arrangement",
    };
  },
  cue_point_renamed: fixed(
    "structure",
    "Locator renamed",
    (r) => `${r.text("previous_cue_name") ?? "Unnamed locator"} → ${r.text("cue_name", "name") ?? "Unnamed locator"}`,
  ),
  cue_point_moved: (r) => {
    const old = beats(r.num("previous_cue_time"));
    const now = beats(r.num("cue_time"));
    return {
      category: "structure",
      title: `Locator moved: ${r.text("cue_name", "name") ?? "Unnamed locator"}`,
      summary: old === undefined && now === undefined ? "Position changed in the arrangement" : change_text(old, now),
    };
  },
  cue_point_deleted: (r) => {
    const at = beats(r.num("cue_time"));
    return {
      category: "structure",
      title: `Locator removed: ${r.text("cue_name", "name") ?? "Unnamed locator"}`,
      summary: at ? `Removed from ${at}` : "Removed from the arrangement",
    };
  },
  project_saved: fixed("project", "Version saved", (r) => r.text("set_name", "project_name") ?? file_stem(named(r.e.file_path) ?? r.text("file_path", "path")) ?? "Live Set"),
};
RULES.time_signature_changed = RULES.signature_changed;
RULES.key_changed = RULES.scale_changed;
RULES.clip_recording_started = RULES.recording_started;
RULES.clip_recording_stopped = RULES.recording_stopped;
RULES.automation_envelope_cleared = RULES.automation_deleted;
RULES.clip_resized = RULES.clip_moved;
RULES.midi_captured = RULES.capture_midi;

// Looked up for every event a take holds: a map finds a type faster than the object's own keys.
const RULE_OF = new Map(Object.entries(RULES));

export function has_memory_rule(type: string): boolean {
  return RULE_OF.has(type);
}

// The event types whose payloads the report reads: the lines above, the focus changes of the
// coverage and the script version of a bridge start. The core leaves out every other payload.
export const PAYLOAD_TYPES: readonly string[] = [...Object.keys(RULES), "focus_changed", "bridge_started"].sort();

const AUTOMATION_TYPES = new Set(["automation_deleted", "automation_envelope_cleared", "automation_envelope_changed"]);

function facts(r: Reader): Fact[] {
  const out: Fact[] = [];
  // Every label below is its own, so a fact is added once without looking.
  const add = (label: string, value: string | undefined) => {
    if (value !== undefined) out.push({ label, value });
  };
  const n = (v: number | undefined, unit = "") => (v === undefined ? undefined : `${short_number(v)}${unit}`);
  add("Source", named(r.e.file_path) ?? r.text("file_path", "path"));
  add("Clip length", n(r.num("length_beats", "span_beats"), " quarter-note beats"));
  add("Notes", n(r.num("note_count", "count")));
  add("Pitch range", r.text("pitch_range"));
  add("Pitches used", n(r.num("distinct_pitches")));
  add("Average velocity", n(r.num("velocity_mean")));
  add("Warp mode", r.text("warp_mode_name", "warp_mode"));
  add("Gain", r.text("gain_display_string", "gain_display") ?? n(r.num("gain")));
  add("Transpose", n(r.num("pitch_coarse"), " st"));
  add("Detune", n(r.num("pitch_fine"), " ct"));
  add("Sample rate", n(r.num("sample_rate"), " Hz"));
  add("Loop start", n(r.num("loop_start"), " beats"));
  add("Loop end", n(r.num("loop_end"), " beats"));
  add("Input", r.text("input_routing_type", "input_routing_channel"));
  add("Output", r.text("output_routing_type", "output_routing_channel"));
  add("Average level", n(r.num("average_db", "mean_db"), " dB"));
  add("Peak level", n(r.num("peak_db"), " dB"));
  add("Dynamic range", n(r.num("dynamic_range_db"), " dB"));
  add("Scene tempo", n(r.num("scene_tempo"), " BPM"));
  const sn = r.num("scene_signature_numerator");
  const sd = r.num("scene_signature_denominator");
  add("Scene meter", sn !== undefined && sd !== undefined ? `${sn}/${sd}` : undefined);
  add("Song position", n(r.num("cue_time", "time"), " beats"));
  const count = (list: unknown[] | undefined, one: string, many: string) =>
    list === undefined ? undefined : `${list.length} captured ${list.length === 1 ? one : many}`;
  if (AUTOMATION_TYPES.has(r.e.type)) add("Envelope", count(r.list("automation_points", "envelope_points", "points"), "point", "points"));
  add("Pattern", count(r.list("midi_notes", "notes", "note_snapshot"), "note", "notes"));
  add("Warping", count(r.list("warp_markers"), "marker", "markers"));
  return out;
}

export function memory_event(e: StoredEvent): MemoryEvent | null {
  if (e.is_heartbeat) return null;
  const rule = RULE_OF.get(e.type);
  if (!rule || !finite(e.timestamp_ms)) return null;
  const r = new Reader(e, parse_payload(e.payload));
  const line = rule(r);
  if (!line) return null;
  const m: MemoryEvent = {
    id: `event-memory-${e.id}`,
    eventType: e.type,
    atMs: e.timestamp_ms,
    trackId: r.text("track_id"),
    trackName: named(e.track) ?? r.text("track_name"),
    trackType: named(e.track_type) ?? r.text("track_type"),
    deviceName: named(e.device) ?? r.text("device_name"),
    ...line,
    observedArrangementPosition: r.text("observed_arrangement_position", "arrangement_position", "cue_position"),
    observedArrangementBeats: r.num("observed_arrangement_beats", "arrangement_beats"),
    evidence: facts(r),
  };
  if (e.type.startsWith("clip_")) {
    m.clip = {
      id: r.text("clip_id"),
      name: r.text("clip_name") ?? named(e.clip_name),
      startBeats: r.num("arrangement_start_beats"),
      endBeats: r.num("arrangement_end_beats"),
      previousStartBeats: r.num("previous_arrangement_start_beats"),
      previousEndBeats: r.num("previous_arrangement_end_beats"),
    };
  }
  return m;
}

const KEY_CHANGE = new Set(["scale_changed", "key_changed"]);
const by_time = (a: MemoryEvent, b: MemoryEvent) => a.atMs - b.atMs;

// A quick run of key changes (C major → D major → E minor) reads as one line from its start to its end.
function chain_key_changes(list: MemoryEvent[]): MemoryEvent[] {
  const out: MemoryEvent[] = [];
  const shown = new Set<string>();
  let chain: { first: MemoryEvent; start: string; end: string } | null = null;
  const close = () => {
    if (!chain) return;
    const { first, start, end } = chain;
    chain = null;
    if (start === end || shown.has(`${start}\u0000${end}`) || shown.has(`${end}\u0000${start}`)) return;
    shown.add(`${start}\u0000${end}`);
    out.push({ ...first, summary: `${start} → ${end}` });
  };
  for (const m of list) {
    const pair = KEY_CHANGE.has(m.eventType) ? m.summary.split(" → ") : [];
    if (pair.length !== 2) {
      out.push(m);
      continue;
    }
    const [a, b] = pair;
    if (chain && m.atMs - chain.first.atMs <= 10_000 && a === chain.end) {
      chain.end = b;
    } else {
      close();
      chain = { first: m, start: a, end: b };
    }
  }
  close();
  return out.sort(by_time);
}

export function memory_events(events: StoredEvent[]): MemoryEvent[] {
  const list: MemoryEvent[] = [];
  for (let i = 0; i < events.length; i++) {
    const m = memory_event(events[i]);
    if (m) list.push(m);
  }
  return chain_key_changes(list.sort(by_time));
}


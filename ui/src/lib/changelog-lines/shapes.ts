// The visual shape of a decision: what kind of before/after it has, which decides how a card draws it.

import type { LineDecision } from "./text";
import type { Maybe, NoteEdit, ParameterChange } from "../report-model/records";
import { arrow_pair } from "./text";

export type Shape =
  | { type: "binary"; on: boolean; previous: boolean | null; label: string }
  | { type: "enum"; from: string | null; to: string | null; note: string | null }
  | {
      type: "scalar";
      before: string | null;
      after: string | null;
      beforeFraction: number | null;
      afterFraction: number | null;
      rose: boolean | null;
      frequencies: { from: number; to: number } | null;
    }
  | { type: "pattern"; edit: NoteEdit }
  | { type: "placement"; startBeats: number | null; endBeats: number | null }
  | { type: "tree"; sign: "+" | "−" | "~"; text: string }
  | { type: "global"; label: string; from: string | null; to: string }
  | { type: "endpoints"; from: string | null; to: string }
  | { type: "text"; text: string };

const ON_WORDS = ["on", "yes", "true"];
const OFF_WORDS = ["off", "no", "false"];
const SWITCH_NAMES = ["device on", "activator", "mute", "solo", "arm", "record arm"];

// A display text counts only when it says something.
export function shown(text: Maybe<string>): string | null {
  const t = (text ?? "").trim();
  return t === "" || t === "0" || t === "—" ? null : t;
}

function state_of(display: Maybe<string>, value: Maybe<number>): boolean | null {
  const d = (display ?? "").trim().toLowerCase();
  if (ON_WORDS.includes(d)) return true;
  if (OFF_WORDS.includes(d)) return false;
  if (value === 1) return true;
  if (value === 0) return false;
  return null;
}

const is_switch_word = (d: Maybe<string>) => {
  const t = (d ?? "").trim().toLowerCase();
  return ON_WORDS.includes(t) || OFF_WORDS.includes(t);
};

function number_text(n: number): string {
  return Number.isInteger(n) ? String(n) : String(Number(n.toFixed(4)));
}

export function formatted(value: Maybe<number>, unit: Maybe<string>, percent: Maybe<number>): string | null {
  if (typeof value === "number" && Number.isFinite(value)) return `${number_text(value)}${unit ? ` ${unit}` : ""}`;
  if (typeof percent === "number" && Number.isFinite(percent)) return `${Number(percent.toFixed(2))}%`;
  return null;
}

export function frequency(display: Maybe<string>, value: Maybe<number>, unit: Maybe<string>): number | null {
  const m = /^\s*(\d+(?:\.\d+)?)\s*(k?hz)\s*$/i.exec(display ?? "");
  if (m) return Number(m[1]) * (m[2].toLowerCase() === "khz" ? 1000 : 1);
  if ((unit ?? "").toLowerCase() === "hz" && typeof value === "number" && value > 0) return value;
  return null;
}

const fraction = (percent: Maybe<number>) =>
  typeof percent === "number" && Number.isFinite(percent) ? Math.min(1, Math.max(0, percent / 100)) : null;

export function control_shape(first: ParameterChange, last: ParameterChange): Shape {
  const on = state_of(last.after_display_value, last.after_value);
  const name = (last.parameter_name ?? first.parameter_name ?? "").trim();
  const lower = name.toLowerCase();
  const texts = [first.before_display_value, first.after_display_value, last.before_display_value, last.after_display_value];
  const switchy =
    SWITCH_NAMES.includes(lower) || /(enable|enabled|bypass|bypassed)$/.test(lower) || texts.some(is_switch_word);
  if (on !== null && switchy)
    return { type: "binary", on, previous: state_of(first.before_display_value, first.before_value), label: name || "Switch" };
  const afterShown = shown(last.after_display_value);
  const afterValue = formatted(last.after_value, last.unit, last.after_value_percent);
  if (last.is_quantized) {
    if (afterShown === null && afterValue === null) return { type: "text", text: "Switched settings — the value was not captured." };
    return {
      type: "enum",
      from: shown(first.before_display_value) ?? formatted(first.before_value, first.unit, first.before_value_percent),
      to: afterShown ?? afterValue,
      note: afterShown === null ? "Option names were not captured by Live." : null,
    };
  }
  const before = shown(first.before_display_value) ?? formatted(first.before_value, first.unit, first.before_value_percent);
  const after = afterShown ?? afterValue;
  const beforeFraction = fraction(first.before_value_percent);
  const afterFraction = fraction(last.after_value_percent);
  if (after === null && afterFraction === null) return { type: "text", text: "Adjusted — the value was not captured." };
  const a = first.before_value ?? beforeFraction;
  const b = last.after_value ?? afterFraction;
  const f1 = frequency(first.before_display_value, first.before_value, first.unit);
  const f2 = frequency(last.after_display_value, last.after_value, last.unit);
  return {
    type: "scalar",
    before,
    after,
    beforeFraction,
    afterFraction,
    rose: typeof a === "number" && typeof b === "number" ? b > a : null,
    frequencies: f1 !== null && f2 !== null ? { from: f1, to: f2 } : null,
  };
}

const GLOBAL_LABELS: Record<string, string> = {
  tempo_changed: "Tempo",
  signature_changed: "Time signature",
  time_signature_changed: "Time signature",
  scale_changed: "Key",
  key_changed: "Key",
  groove_changed: "Groove",
  swing_changed: "Swing",
};
const ROUTING = ["track_routing_changed", "input_routing_changed", "output_routing_changed", "crossfade_assignment_changed"];
const ADDED = [
  "track_created", "track_duplicated", "return_track_added", "device_added", "chain_added", "scene_created",
  "clip_duplicated", "cue_point_added", "tracks_grouped", "rack_variation_stored", "macro_mapped",
];
const REMOVED = [
  "track_deleted", "device_removed", "chain_removed", "scene_deleted", "clip_deleted", "cue_point_deleted",
  "automation_deleted", "automation_envelope_cleared", "rack_variation_deleted", "macro_unmapped",
];
const CHANGED = [
  "track_renamed", "track_name_changed", "chain_renamed", "scene_renamed", "clip_renamed", "clip_moved",
  "clip_resized", "device_chain_changed", "drum_pad_renamed", "track_list_changed",
];

function routing(summary: string): Shape {
  const pair = arrow_pair(summary);
  if (pair) return { type: "endpoints", from: pair.from, to: pair.to };
  const m = /now (?:listens to|feeds) (.+) instead of (.+?)\.?$/i.exec(summary);
  if (m) return { type: "endpoints", from: m[2].trim(), to: m[1].trim() };
  const none = /now has no output instead of (.+?)\.?$/i.exec(summary);
  if (none) return { type: "endpoints", from: none[1].trim(), to: "No output" };
  return { type: "text", text: summary };
}

function structure_shape(eventType: string, title: string, summary: string): Shape {
  const label = GLOBAL_LABELS[eventType];
  if (label) {
    const pair = arrow_pair(summary);
    return pair ? { type: "global", label, from: pair.from, to: pair.to } : { type: "global", label, from: null, to: summary };
  }
  if (ROUTING.includes(eventType)) return routing(summary);
  if (eventType === "device_toggled") {
    const words = `${title} ${summary}`.toLowerCase();
    if (/\b(off|disabled|bypassed|deactivated)\b/.test(words)) return { type: "binary", on: false, previous: null, label: title };
    if (/\b(on|enabled|active|activated)\b/.test(words)) return { type: "binary", on: true, previous: null, label: title };
  }
  if (ADDED.includes(eventType)) return { type: "tree", sign: "+", text: summary };
  if (REMOVED.includes(eventType)) return { type: "tree", sign: "−", text: summary };
  if (CHANGED.includes(eventType)) return { type: "tree", sign: "~", text: summary };
  return { type: "text", text: summary };
}

export function shape_of(d: LineDecision): Shape {
  const f = d.facts;
  switch (f.of) {
    case "midi":
      return { type: "pattern", edit: f.edit };
    case "control":
      return control_shape(f.first, f.last);
    case "clip":
      return { type: "placement", startBeats: f.event.arrangement_start_beats ?? null, endBeats: f.event.arrangement_end_beats ?? null };
    case "structure":
      return structure_shape(f.eventType, f.event.title ?? "", f.event.summary ?? "");
    default:
      return { type: "text", text: d.outcome };
  }
}

export function shape_badge(s: Shape): string {
  switch (s.type) {
    case "binary":
      return "Switch";
    case "enum":
      return "Mode";
    case "scalar":
      return "Value";
    case "pattern":
      return "Piano roll";
    case "placement":
      return "Created";
    case "tree":
      return s.sign === "+" ? "Added" : s.sign === "−" ? "Removed" : "Changed";
    case "global":
      return "Set";
    case "endpoints":
      return "Signal path";
    default:
      return "Captured note";
  }
}

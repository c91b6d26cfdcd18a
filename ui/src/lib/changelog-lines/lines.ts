// The line of one decision: what was done to what, the value it was and the value it became.

import { midi_headline } from "../report-model/midiHeadline";
import { shape_of, type Shape } from "./shapes";
import { arrow_pair, clean_list, clean_name, control_label, line, named, under_track_trim, type Line, type LineDecision } from "./text";

// The version's meter, null when it changed during the version or is unknown.
export interface Meter {
  numerator: number;
  denominator: number;
}

export interface LineContext {
  underTrack: boolean; // shown under its own track heading
  meter: Meter | null;
}

const PLAIN: LineContext = { underTrack: false, meter: null };

export function line_of(d: LineDecision, ctx: LineContext = PLAIN, shape: Shape = shape_of(d)): Line {
  const f = d.facts;
  switch (f.of) {
    case "control":
      return control_line(d, shape);
    case "midi":
      return line([midi_headline(f.edit).headline]);
    case "clip": {
      const subject = d.subject.trim();
      if (/\b(added|created|recorded)$/i.test(subject)) return line([subject]);
      return line(["Added clip ", named(clean_name(d.subject))]);
    }
    case "structure":
      return structure_line(d, f.eventType, shape, ctx);
    default:
      return line([d.subject]);
  }
}

function control_line(d: LineDecision, shape: Shape): Line {
  const label = control_label(d.subject, d.track);
  switch (shape.type) {
    case "binary": {
      const bare = label.replace(/\s+(device on|activator)$/i, "");
      const verb = shape.on ? "Turned on " : bare !== label ? "Bypassed " : "Turned off ";
      return line([verb, named(bare)]);
    }
    case "scalar":
      return line(["Turned ", named(label)], shape.before, shape.after);
    case "enum":
      return line(["Set ", named(label)], shape.from, shape.to);
    default:
      return line(["Turned ", named(label)]);
  }
}

const RENAMES: Record<string, string> = {
  track_name_changed: "Renamed track",
  clip_renamed: "Renamed clip",
  chain_renamed: "Renamed chain",
  scene_renamed: "Renamed scene",
  cue_point_renamed: "Renamed locator",
};
const CLIP_OPERATIONS: Record<string, string> = {
  clip_duplicated: "Duplicated clip",
  clip_cropped: "Cropped clip",
  clip_loop_duplicated: "Duplicated loop of",
  clip_loop_changed: "Changed loop of",
  clip_markers_changed: "Moved start and end of",
  audio_clip_changed: "Shaped audio clip",
  clip_quantized: "Quantized clip",
  notes_quantized: "Quantized notes in",
  quantize_applied: "Quantized",
  capture_midi: "Captured MIDI into",
  midi_captured: "Captured MIDI into",
  clip_launched: "Played clip",
};
const PRESETS: Record<string, string> = {
  device_preset_changed: "Loaded preset",
  rack_variation_stored: "Stored variation",
  rack_variation_tavrined: "Tavrined variation",
};
const CLIP_SETTINGS: Record<string, string> = {
  warp_mode_changed: "Warp mode",
  clip_gain_changed: "Clip gain",
  clip_pitch_changed: "Pitch",
};
const VERBS = [
  "Added", "Removed", "Moved", "Froze", "Unfroze", "Flattened", "Duplicated", "Played", "Consolidated", "Finished",
  "Built", "Changed", "Split", "Grouped", "Recording", "Wrote", "Cleared", "Rewrote",
];
const VERB_SUFFIX: Record<string, string> = {
  track_created: " track",
  track_deleted: " track",
  track_duplicated: " track",
  clip_deleted: " clip",
  scene_created: " scene",
};

const cut_before_last = (text: string, marker: string) => {
  const at = text.lastIndexOf(marker);
  return at > 0 ? text.slice(0, at) : text;
};

function structure_line(d: LineDecision, type: string, shape: Shape, ctx: LineContext): Line {
  const outcome = d.outcome.trim();
  const subject = d.subject;
  if (shape.type === "global") return line([shape.label], shape.from, shape.to.replace(/^Set to /, ""));
  if (shape.type === "endpoints")
    return line([/input/i.test(subject) ? "Input" : "Output"], shape.from === null ? null : clean_name(shape.from), clean_name(shape.to));
  if (shape.type === "binary")
    return line([shape.on ? "Turned on " : "Bypassed ", named(cut_before_last(clean_name(shape.label), " on "))]);
  if (type === "project_saved") return line(["Saved as ", named(outcome)]);
  if (type === "burst:clip-edits" || type === "clip_moved" || type === "clip_resized") return clip_line(d, ctx);
  if (type === "burst:tracks-removed") return line(["Removed ", named(clean_list(outcome))]);
  if (type === "burst:tracks-grouped") {
    const into = /\binto\s+(.+)$/.exec(subject);
    return line(["Grouped ", named(clean_list(outcome)), into ? " into " : null, into ? named(clean_name(into[1])) : null]);
  }
  if (type === "burst:consolidated") {
    if (outcome === "") return line([subject]);
    return line([subject.replace(/ into one$/, ""), " into ", named(clean_name(outcome))]);
  }
  if (type === "burst:recording-pass") {
    const parts = outcome.split(" · ");
    return line([parts.length > 1 ? "Recorded, no clip captured" : "Recorded"], null, parts[0]);
  }
  if (type === "burst:recording") {
    const parts = outcome.split(" · ");
    const kept = parts[1] !== undefined ? clean_name(parts[1].replace(/^kept /, "")) : null;
    return line([parts[0] || subject, kept ? ", kept " : null, named(kept)]);
  }
  if (type.startsWith("burst:")) return line([subject, outcome ? " " : null, named(outcome ? clean_list(outcome) : null)]);
  if (RENAMES[type]) {
    const pair = arrow_pair(outcome);
    return pair ? line([RENAMES[type]], clean_name(pair.from), clean_name(pair.to)) : line([RENAMES[type]], null, outcome);
  }
  if (CLIP_OPERATIONS[type]) return line([CLIP_OPERATIONS[type], " ", named(clean_name(cut_before_last(outcome, " on ")))]);
  const colon = outcome.indexOf(":");
  if (PRESETS[type] && colon >= 0)
    return line([PRESETS[type], " ", named(outcome.slice(colon + 1).trim()), " on ", named(outcome.slice(0, colon).trim())]);
  if (CLIP_SETTINGS[type] && colon >= 0) {
    const value = outcome.slice(colon + 1).trim();
    const pair = arrow_pair(value);
    const what = [CLIP_SETTINGS[type], " on ", named(clean_name(outcome.slice(0, colon)))];
    return pair ? line(what, pair.from, pair.to) : line(what, null, value);
  }
  if (type === "macro_mapped") {
    const pair = arrow_pair(outcome);
    if (pair) return line(["Mapped ", named(pair.from), " to ", named(pair.to)]);
  }
  if (type === "automation_envelope_changed" || type === "automation_deleted" || type === "automation_envelope_cleared") {
    const verb = type === "automation_envelope_changed" ? "Drew automation on " : "Removed automation on ";
    const parts = outcome
      .split("·")
      .map((p) => p.trim())
      .filter((p) => p !== "" && !/^\d+ points?$/.test(p));
    return line([verb, named(parts.join(" "))]);
  }
  if (type === "device_chain_changed") return line(["Changed device chain"]);
  if (type.startsWith("cue_point_")) {
    const verb = type === "cue_point_added" ? "Added locator " : type === "cue_point_deleted" ? "Removed locator " : "Moved locator ";
    const what = [verb, named(subject.replace(/^Locator \S+: /, ""))];
    const pair = arrow_pair(outcome);
    return pair ? line(what, pair.from, pair.to) : line(what, null, outcome.replace(/^(Marked at |Removed from )/, ""));
  }
  if (type === "scene_deleted") return line(["Removed scene ", named(outcome)]);
  if (type === "rack_variation_deleted") return line(["Removed variation on ", named(outcome)]);
  if (type === "drum_pad_renamed") return line(["Named pad"], null, outcome);
  const trimmed = ctx.underTrack ? under_track_trim(outcome, d.track) : outcome;
  const verb = new RegExp(`^(${VERBS.join("|")})\\b\\s*(.*)$`).exec(trimmed);
  if (verb) return verb_line(verb[1], verb[2], type, d, ctx);
  if (trimmed !== "" && trimmed !== subject) return line([subject, " ", named(clean_name(trimmed))]);
  return line([subject]);
}

function verb_line(verb: string, rest: string, type: string, d: LineDecision, ctx: LineContext): Line {
  let object = rest;
  if (type === "clip_deleted" || type === "device_added" || type === "device_removed") {
    const from = object.indexOf(" from ");
    const to = object.indexOf(" to ");
    const marker = from >= 0 && (to < 0 || from < to) ? " from " : to >= 0 ? " to " : null;
    if (marker) object = cut_before_last(object, marker);
  }
  const into = /^(.*) into (.*)$/.exec(object);
  if (into) {
    const x = clean_name(into[1]);
    const own = ctx.underTrack && d.track !== undefined && clean_name(d.track).toLowerCase() === x.toLowerCase();
    return line([verb, " ", own ? null : named(x), own ? null : " ", "into ", named(clean_name(into[2]))]);
  }
  const list = clean_list(object);
  return line([verb + (VERB_SUFFIX[type] ?? ""), list ? " " : null, named(list || null)]);
}

// Beats of a length such as "1 bar 2 beats"; bars need the meter.
export function length_beats(text: string, meter: Meter | null): number | null {
  const m = /^\s*(?:(\d+(?:\.\d+)?)\s*bars?)?\s*(?:(\d+(?:\.\d+)?)\s*beats?)?\s*$/i.exec(text);
  if (!m || (m[1] === undefined && m[2] === undefined)) return null;
  if (m[1] !== undefined && meter === null) return null;
  const perBar = meter ? (meter.numerator * 4) / meter.denominator : 0;
  return Number(m[1] ?? 0) * perBar + Number(m[2] ?? 0);
}

function clip_line(d: LineDecision, ctx: LineContext): Line {
  const parts = d.outcome.trim().split(" · ");
  const pairs = parts.map(arrow_pair).filter((p): p is { from: string; to: string } => p !== null);
  const plain = parts.find((p) => arrow_pair(p) === null);
  let name: string | null = plain === undefined ? null : clean_name(plain);
  if (name && ctx.underTrack && d.track && clean_name(d.track).toLowerCase() === name.toLowerCase()) name = null;
  const subject = d.subject.toLowerCase();
  const clip = (verb: string) => [verb, name ? " " : null, named(name)];
  const first = pairs[0];
  if (subject.includes("moved") && subject.includes("resized"))
    return line([...clip("Moved and resized clip"), pairs[1] ? ` to ${pairs[1].to}` : null], first?.from, first?.to);
  if (subject.includes("moved")) return line(clip("Moved clip"), first?.from, first?.to);
  if (!first) return line(clip("Resized clip"));
  const a = length_beats(first.from, ctx.meter);
  const b = length_beats(first.to, ctx.meter);
  const verb = a === null || b === null || a === b ? "Resized clip" : b < a ? "Shortened clip" : "Lengthened clip";
  return line(clip(verb), first.from, first.to);
}

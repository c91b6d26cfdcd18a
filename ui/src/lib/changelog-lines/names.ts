// Note and time names the cards use, and the rule for a control that ended where it started.

import type { ParameterChange } from "../report-model/records";

const PITCH_CLASSES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

// Live's naming: 60 is C3.
export function note_name(n: number): string {
  return `${PITCH_CLASSES[((n % 12) + 12) % 12]}${Math.floor(n / 12) - 2}`;
}

const LENGTHS: [number, string][] = [
  [0.125, "1/32 note"],
  [0.25, "1/16 note"],
  [0.375, "dotted 1/16 note"],
  [0.5, "1/8 note"],
  [0.75, "dotted 1/8 note"],
  [1, "1/4 note"],
  [1.5, "dotted 1/4 note"],
  [2, "1/2 note"],
  [3, "dotted 1/2 note"],
  [4, "whole note"],
];

const beats = (n: number) => `${Number(n.toFixed(3))} ${n === 1 ? "beat" : "beats"}`;

export function note_length(lengthBeats: number): string {
  return LENGTHS.find(([b]) => Math.abs(b - lengthBeats) < 1e-9)?.[1] ?? beats(lengthBeats);
}

export function offset_text(offsetBeats: number, origin: "clip" | "song" = "clip"): string {
  if (offsetBeats === 0) return origin === "clip" ? "Clip start" : "Song start";
  return `${beats(offsetBeats)} after ${origin} start`;
}

// A control whose last value is its first: the final view leaves it out.
export function unchanged_control(first: ParameterChange, last: ParameterChange): boolean {
  const a = (first.before_display_value ?? "").trim();
  const b = (last.after_display_value ?? "").trim();
  if (a !== "" && b !== "" && a === b) return true;
  const x = first.before_value;
  const y = last.after_value;
  return typeof x === "number" && typeof y === "number" && Math.abs(x - y) < 1e-9;
}

// The category of a line (its group in "By type" and the colour of its icon) and a card's kind label.

import type { LineDecision } from "./text";
import { what_text, type Line } from "./text";

export type Category =
  | "saved" | "added" | "removed" | "duplicated" | "recorded" | "notes" | "moved" | "resized" | "grouped"
  | "renamed" | "turned" | "set" | "switched" | "preset" | "automation" | "routed" | "tempo" | "other";

export type Family = "song" | "add" | "remove" | "notes" | "arrange" | "tweak" | "other";

// In the order "By type" lists them.
export const CATEGORIES: readonly { id: Category; label: string; family: Family }[] = [
  { id: "saved", label: "Saved", family: "song" },
  { id: "added", label: "Added", family: "add" },
  { id: "removed", label: "Removed", family: "remove" },
  { id: "duplicated", label: "Duplicated", family: "add" },
  { id: "recorded", label: "Recorded", family: "add" },
  { id: "notes", label: "Notes", family: "notes" },
  { id: "moved", label: "Moved", family: "arrange" },
  { id: "resized", label: "Resized", family: "arrange" },
  { id: "grouped", label: "Grouped", family: "arrange" },
  { id: "renamed", label: "Renamed", family: "arrange" },
  { id: "turned", label: "Turned", family: "tweak" },
  { id: "set", label: "Set", family: "tweak" },
  { id: "switched", label: "Switched on or off", family: "tweak" },
  { id: "preset", label: "Presets", family: "tweak" },
  { id: "automation", label: "Automation", family: "tweak" },
  { id: "routed", label: "Routed", family: "arrange" },
  { id: "tempo", label: "Tempo and key", family: "song" },
  { id: "other", label: "Other edits", family: "other" },
];

const begins = (text: string, ...starts: string[]) => starts.some((s) => text.startsWith(s));

export function category_of(d: LineDecision, l: Line): Category {
  if (d.kind === "midi") return "notes";
  const w = what_text(l);
  if (w.startsWith("Saved")) return "saved";
  if (begins(w, "Drew automation", "Removed automation")) return "automation";
  if (w === "Input" || w === "Output") return "routed";
  if (/^(tempo|key|time signature|swing|scale|root note|groove)/i.test(w) && l.now !== null) return "tempo";
  if (begins(w, "Turned on", "Turned off", "Bypassed")) return "switched";
  if (w.startsWith("Turned")) return "turned";
  if (w.startsWith("Set")) return "set";
  if (begins(w, "Loaded preset", "Stored variation", "Tavrined variation", "Removed variation")) return "preset";
  if (w.startsWith("Grouped") || w.startsWith("Moved into") || /^Moved\b.*\binto\b/.test(w)) return "grouped";
  if (begins(w, "Shortened", "Lengthened", "Resized", "Moved and resized")) return "resized";
  if (begins(w, "Moved", "Changed loop", "Moved start and end")) return "moved";
  if (begins(w, "Renamed", "Named")) return "renamed";
  if (begins(w, "Recorded", "Recording", "Captured MIDI")) return "recorded";
  if (w.startsWith("Duplicated")) return "duplicated";
  if (w.startsWith("Added")) return "added";
  if (w.startsWith("Removed")) return "removed";
  return "other";
}

export const category_info = (id: Category) => CATEGORIES.find((c) => c.id === id)!;

export function kind_label(d: LineDecision): string {
  switch (d.kind) {
    case "midi":
      return "MIDI note edit";
    case "clip":
      return d.workKind === "recording" ? "Recorded clip" : d.workKind === "sound" ? "Audio clip" : "Arrangement clip";
    case "moment":
      return "Locator";
    case "structure":
      return d.workKind === "arrangement" ? "Arrangement edit" : d.workKind === "mixing" ? "Mix routing" : "Set structure";
    default:
      return d.workKind === "mixing" ? "Mix control" : "Sound control";
  }
}

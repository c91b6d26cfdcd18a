// What a note edit did, in words: a cleaned capture summary, or a headline from the note counts and range.

import type { NoteEdit } from "./records";
import { finite, named, plural } from "./text";

const NOTE = "[A-G][#b]?-?\\d+";
const NOTE_TO_NOTE = new RegExp(`\\b(${NOTE}) to (${NOTE})\\b`, "g");
const COUNT_ONLY = /^\d+\s+notes?\.?$/i;

const notes = (n: number) => plural(n, "note", "notes");

function clean_summary(e: NoteEdit): string | undefined {
  let s = named(e.summary);
  if (s === undefined) return undefined;
  const clip = named(e.clip_name);
  if (clip && s.startsWith(`${clip} `)) s = s.slice(clip.length + 1).trim();
  s = s.replace(/^untitled clip\s*[:·\-–—]?\s*/i, "");
  s = s.replace(/\s*(->|→)\s*/g, " → ").replace(NOTE_TO_NOTE, "$1 → $2");
  s = s.trim();
  if (s === "" || COUNT_ONLY.test(s)) return undefined;
  return s[0].toUpperCase() + s.slice(1);
}

function range_text(e: NoteEdit): string | undefined {
  const now = named(e.pitch_range);
  const before = named(e.previous_pitch_range);
  if (before !== undefined && now !== undefined && before !== now) return `${before} → ${now}`;
  return now;
}

const with_range = (text: string, range: string | undefined) => (range ? `${text} · ${range}` : text);

function interval(k: number): string {
  const dir = k > 0 ? "up" : "down";
  const a = Math.abs(k);
  const octaves = Math.floor(a / 12);
  const rest = a % 12;
  if (rest === 0) return `Moved ${dir} ${plural(octaves, "octave", "octaves")}`;
  if (a > 12) return `Transposed ${dir} ${plural(octaves, "octave", "octaves")} and ${plural(rest, "semitone", "semitones")}`;
  return `Transposed ${dir} ${plural(rest, "semitone", "semitones")}`;
}

export function midi_headline(e: NoteEdit): { headline: string; detail?: string } {
  const range = range_text(e);
  const cleaned = clean_summary(e);
  if (cleaned !== undefined) {
    return { headline: cleaned, detail: range && !cleaned.includes(range) ? range : undefined };
  }
  const now = finite(e.note_count) ? e.note_count : 0;
  const before = finite(e.previous_note_count) ? e.previous_note_count : undefined;
  if (e.change_kind === "cleared" || (now === 0 && (before ?? 0) > 0)) {
    return { headline: "Cleared the part", detail: `${notes(before ?? 0)} removed` };
  }
  if ((before ?? 0) === 0 && now > 0) return { headline: "Wrote a new part", detail: with_range(notes(now), range) };
  const lo = [e.previous_pitch_min, e.pitch_min];
  const hi = [e.previous_pitch_max, e.pitch_max];
  if (lo.every(finite) && hi.every(finite)) {
    const shift = (lo[1] as number) - (lo[0] as number);
    if (shift !== 0 && shift === (hi[1] as number) - (hi[0] as number)) return { headline: interval(shift), detail: range };
  }
  if (before !== undefined && now > before) return { headline: `Added ${notes(now - before)}`, detail: with_range(`${before} → ${notes(now)}`, range) };
  if (before !== undefined && now < before) return { headline: `Removed ${notes(before - now)}`, detail: with_range(`${before} → ${notes(now)}`, range) };
  return { headline: "Rewrote the part", detail: with_range(notes(now), range) };
}

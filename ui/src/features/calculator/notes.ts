// Note to frequency, in Live's naming: middle C is C3 and A3 is 440 Hz.

export const NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
const LETTERS: Record<string, number> = { c: 0, d: 2, e: 4, f: 5, g: 7, a: 9, b: 11 };
export const MIN_MIDI = 0;
export const MAX_MIDI = 127;

export type NoteReading = { ok: true; value: number } | { ok: false; problem: string };

// The value is the MIDI note number.
export function read_note(text: string): NoteReading {
  const t = text.trim();
  if (t === "") return { ok: false, problem: "Enter a note like A3 or F#1." };
  let midi: number;
  if (/^\d+$/.test(t)) {
    midi = Number(t);
  } else {
    const m = /^([A-Ga-g])(#|♯|b|♭)?(-?\d)$/.exec(t);
    if (!m) return { ok: false, problem: "Use a note name like C3 or F#1." };
    const accidental = m[2] === "#" || m[2] === "♯" ? 1 : m[2] ? -1 : 0;
    midi = (Number(m[3]) + 2) * 12 + LETTERS[m[1].toLowerCase()] + accidental;
  }
  if (midi < MIN_MIDI || midi > MAX_MIDI) return { ok: false, problem: "Notes run from C-2 to G8." };
  return { ok: true, value: midi };
}

export function note_name(midi: number): string {
  return `${NOTE_NAMES[midi % 12]}${Math.floor(midi / 12) - 2}`;
}

export function frequency(midi: number): number {
  return 440 * 2 ** ((midi - 69) / 12);
}

export function clamp_note(midi: number): number {
  return Math.min(MAX_MIDI, Math.max(MIN_MIDI, midi));
}

// The twelve notes from the C at or below, not past the top note.
export function octave_of(midi: number): number[] {
  const first = midi - (midi % 12);
  return Array.from({ length: 12 }, (_, i) => first + i).filter((n) => n <= MAX_MIDI);
}

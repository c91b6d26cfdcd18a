// Tempo to delay time: reading a typed tempo, nudging it, tap tempo, and the note-length grid.

export const MIN_BPM = 20;
export const MAX_BPM = 999;
export const TAP_RESET_MS = 2000;
export const TAPS_KEPT = 16;
export const TAPS_USED = 8;

export type Feel = "straight" | "dotted" | "triplet";
export const FEELS: { id: Feel; label: string; factor: number }[] = [
  { id: "straight", label: "Straight", factor: 1 },
  { id: "dotted", label: "Dotted", factor: 1.5 },
  { id: "triplet", label: "Triplet", factor: 2 / 3 },
];

export const DIVISIONS: { d: number; label: string; name: string }[] = [
  { d: 1, label: "1/1", name: "Whole" },
  { d: 2, label: "1/2", name: "Half" },
  { d: 4, label: "1/4", name: "Quarter" },
  { d: 8, label: "1/8", name: "Eighth" },
  { d: 16, label: "1/16", name: "Sixteenth" },
  { d: 32, label: "1/32", name: "Thirty-second" },
];

export type Reading<T> = { ok: true; value: T } | { ok: false; problem: string };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function read_tempo(text: string): Reading<number> {
  const t = text.trim().replace(",", ".");
  if (t === "") return { ok: false, problem: `Enter a tempo between ${MIN_BPM} and ${MAX_BPM} BPM.` };
  if (!/^(\d+(\.\d+)?|\.\d+)$/.test(t)) return { ok: false, problem: "Use numbers only, like 120 or 128.5." };
  const value = Number(t);
  if (value < MIN_BPM || value > MAX_BPM) return { ok: false, problem: `Tempo needs to be between ${MIN_BPM} and ${MAX_BPM} BPM.` };
  return { ok: true, value };
}

// A whole number shows as one; otherwise up to three decimals, no trailing zeros.
export function tempo_text(tempo: number): string {
  return String(Number(tempo.toFixed(3)));
}

export function nudge_tempo(tempo: number, by: number): number {
  return clamp(Number((tempo + by).toFixed(3)), MIN_BPM, MAX_BPM);
}

// A tap long after the last one starts a new series; only the newest taps are kept.
export function add_tap(taps: readonly number[], now: number): number[] {
  const last = taps[taps.length - 1];
  if (last === undefined || now - last >= TAP_RESET_MS) return [now];
  return [...taps, now].slice(-TAPS_KEPT);
}

export function tap_estimate(taps: readonly number[]): number | null {
  let start = taps.length - 1;
  while (start > 0 && taps[start] - taps[start - 1] < TAP_RESET_MS) start--;
  const run = taps.slice(Math.max(start, taps.length - TAPS_USED));
  if (run.length < 2) return null;
  const mean = (run[run.length - 1] - run[0]) / (run.length - 1);
  if (!(mean > 0)) return null;
  return clamp(Math.round((60000 / mean) * 10) / 10, MIN_BPM, MAX_BPM);
}

export interface Length {
  label: string;
  name: string;
  ms: number;
  hz: number;
}

export function note_lengths(tempo: number, feel: Feel): Length[] {
  const factor = FEELS.find((f) => f.id === feel)!.factor;
  return DIVISIONS.map(({ d, label, name }) => {
    const ms = (60000 / tempo) * (4 / d) * factor;
    return { label, name, ms, hz: 1000 / ms };
  });
}

// What a click copies: two decimals at most, no trailing zeros (375, 333.33).
export function copy_value(value: number): string {
  return String(Number(value.toFixed(2)));
}

// The open set as the Key & BPM screen sees it, key names and Camelot codes, and the lines that set
// a reading against the set's tempo and scale.
import type { KeyChoice, Mode, Reading } from "./reader/reading";

export type OpenSetMusic = {
  connected?: boolean | null;
  set_path?: string | null;
  set_name?: string | null;
  tempo?: number | null;
  tempo_automated?: boolean | null;
  root_note?: number | null;
  scale_name?: string | null;
  scale_intervals?: number[] | null;
  scale_mode?: boolean | null;
  scale_set_by_producer?: boolean | null;
};

export type SongScale =
  | { kind: "off" }
  | { kind: "unknown" }
  | { kind: "unconfirmed" }
  | { kind: "scale"; root: number; name: string; mode: Mode | null; intervals: number[] | null };

export type Song =
  | { kind: "none"; reason: "not-connected" | "waiting" }
  | { kind: "set"; name: string; tempo: number | null; tempoAutomated: boolean; scale: SongScale };

const MAJOR_STEPS = [0, 2, 4, 5, 7, 9, 11];
const MINOR_STEPS = [0, 2, 3, 5, 7, 8, 10];
const mod12 = (n: number) => ((n % 12) + 12) % 12;

export function songScale(music: OpenSetMusic): SongScale {
  const name = (music.scale_name ?? "").trim();
  // Live's untouched default (C Major, Scale Mode off, never chosen) is named before "off", so the
  // producer learns that no scale was set rather than that Scale Mode is off.
  const untouched = music.scale_mode !== true && music.scale_set_by_producer !== true &&
    music.root_note != null && mod12(music.root_note) === 0 && name.toLowerCase() === "major";
  if (untouched) return { kind: "unconfirmed" };
  if (music.scale_mode === false) return { kind: "off" };
  if (music.root_note == null || name === "") return { kind: "unknown" };
  const root = mod12(music.root_note);
  const lower = name.toLowerCase();
  const mode: Mode | null = lower === "major" || lower === "ionian" ? "major" : lower === "minor" || lower === "aeolian" ? "minor" : null;
  const stored = music.scale_intervals ?? [];
  const intervals = stored.length > 0 ? stored.map(mod12) : mode === "major" ? MAJOR_STEPS : mode === "minor" ? MINOR_STEPS : null;
  return { kind: "scale", root, name, mode, intervals };
}

export function songOf(music: OpenSetMusic | null): Song {
  if (!music || music.connected === false) return { kind: "none", reason: "not-connected" };
  if (music.tempo == null && music.root_note == null && music.scale_name == null && music.set_name == null) {
    return { kind: "none", reason: "waiting" };
  }
  const fromPath = music.set_path ? music.set_path.split(/[\\/]/).pop()?.replace(/\.als$/i, "") : "";
  const name = fromPath || music.set_name || "this set";
  return { kind: "set", name, tempo: music.tempo ?? null, tempoAutomated: music.tempo_automated === true, scale: songScale(music) };
}

const FLAT_NAMES = ["C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"];
const MINOR_NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B"];

export const pitchName = (pc: number) => FLAT_NAMES[mod12(pc)];
export const keyName = ({ tonic, mode }: KeyChoice) => (mode === "minor" ? MINOR_NAMES : FLAT_NAMES)[mod12(tonic)] + " " + mode;

export function camelot({ tonic, mode }: KeyChoice): string {
  const t = mod12(tonic * 7);
  return mode === "minor" ? `${mod12(t + 4) + 1}A` : `${mod12(t + 7) + 1}B`;
}

export function scaleName(scale: Extract<SongScale, { kind: "scale" }>): string {
  return scale.mode ? keyName({ tonic: scale.root, mode: scale.mode }) : pitchName(scale.root) + " " + scale.name;
}

const signed = (n: number) => (n > 0 ? `+${n}` : `${n}`);
/** The smallest move from `from` to `to`, written -6…+5. */
const smallestShift = (from: number, to: number) => {
  const up = mod12(to - from);
  return up >= 6 ? up - 12 : up;
};
const oneDecimalOrWhole = (n: number) => (Math.abs(n - Math.round(n)) < 0.05 ? String(Math.round(n)) : n.toFixed(1));

export function tempoFit(reading: Reading, shift: number, song: Extract<Song, { kind: "set" }>): string | null {
  if (reading.tempo.kind !== "tempo" || song.tempo == null || song.tempoAutomated) return null;
  const detected = reading.tempo.source === "audio";
  const sample = reading.tempo.bpm * 2 ** shift;
  if (Math.abs(sample - song.tempo) <= 0.05) return (detected ? "About the same" : "Same") + " tempo as " + song.name;
  const warpOf = (s: number) => Math.abs(song.tempo! / s - 1) * 100;
  const warp = warpOf(sample);
  const tilde = detected ? "~" : "";
  const warpText = warp < 10 ? warp.toFixed(1) : String(Math.round(warp));
  let line = `${tilde}${oneDecimalOrWhole(sample)} → ${oneDecimalOrWhole(song.tempo)} · ${tilde}${warpText}% warp`;
  const doubling = shift < 1 && warpOf(sample * 2) < warp / 2;
  const halving = shift > -1 && warpOf(sample / 2) < warp / 2;
  if (doubling) line += " · ×2 is closer";
  else if (halving) line += " · ÷2 is closer";
  return line;
}

export function keyFit(reading: Reading, song: Extract<Song, { kind: "set" }>): string | null {
  const scale = song.scale;
  if (scale.kind !== "scale") return null;
  const key = reading.key;
  const name = scaleName(scale);
  if (key.kind === "note" || key.kind === "root") {
    if (!scale.intervals) return null;
    const n = mod12(key.tonic - scale.root);
    if (n === 0) return "Root of " + name;
    if (scale.intervals.includes(n)) return pitchName(key.tonic) + " is in " + name;
    return "Not in " + name + " · shift " + signed(smallestShift(key.tonic, scale.root)) + " to " + pitchName(scale.root);
  }
  if (key.kind !== "key" || !scale.mode) return null;
  if (key.tonic === scale.root && key.mode === scale.mode) return "Same key as " + name;
  const target = key.mode === scale.mode ? scale.root : mod12(scale.root + (scale.mode === "minor" ? 3 : 9));
  const shift = smallestShift(key.tonic, target);
  if (shift === 0) return `Relative ${key.mode} of ${name}: same notes`;
  if (key.mode === scale.mode && Math.abs(shift) === 5) return `A fifth away: 6 of 7 notes shared · shift ${signed(shift)} to match`;
  return `Shift ${signed(shift)} semitone${Math.abs(shift) === 1 ? "" : "s"} to match`;
}

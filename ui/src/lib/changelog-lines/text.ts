// Text rules of changelog lines: clean names, arrow pairs, trimming a line under its own track, the
// label of a control edit, and the line value itself.

import type { Decision } from "../report-model";

// What a line is phrased from: a decision, whether or not its evidence comes with it.
export type LineDecision = Omit<Decision, "evidenceIds">;

export interface Piece {
  text: string;
  name?: boolean; // outside text that names something (a track, device, clip…): shown emphasised
}

export interface Line {
  what: Piece[];
  was: string | null;
  now: string | null;
}

const trim_or_null = (s: string | null | undefined) => {
  const t = (s ?? "").trim();
  return t === "" ? null : t;
};

// Plain text pieces and named pieces; empty pieces are dropped.
export function line(what: (Piece | string | null | undefined)[], was?: string | null, now?: string | null): Line {
  const pieces = what
    .map((p) => (typeof p === "string" ? { text: p } : p))
    .filter((p): p is Piece => !!p && p.text !== "");
  const n = trim_or_null(now);
  const w = trim_or_null(was);
  return { what: pieces, was: w !== null && w !== n ? w : null, now: n };
}

export const named = (text: string | null | undefined): Piece | null => (text ? { text, name: true } : null);

export const what_text = (l: Line) => l.what.map((p) => p.text).join("");

export function full_text(l: Line): string {
  const what = what_text(l);
  if (l.was !== null && l.now !== null) return `${what} ${l.was} → ${l.now}`;
  if (l.now !== null) return `${what} ${l.now}`;
  return what;
}

// "07-Bass" reads "Bass": Live numbers tracks in some names.
export function clean_name(s: string | null | undefined): string {
  return (s ?? "").trim().replace(/^\d{1,3}-(?=\s*\S)/, "").trim();
}

export function clean_list(s: string | null | undefined): string {
  return (s ?? "").split(/,\s+/).map(clean_name).join(", ");
}

export function arrow_pair(s: string | null | undefined): { from: string; to: string } | null {
  const sides = (s ?? "").split(/\s*(?:→|->)\s*/);
  if (sides.length !== 2) return null;
  const [from, to] = sides.map((x) => x.trim());
  return from !== "" && to !== "" ? { from, to } : null;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// Under its own track heading, "… on Bass" says nothing the heading does not.
export function under_track_trim(text: string, track: string | null | undefined): string {
  const raw = (track ?? "").trim();
  if (raw === "") return text;
  const names = [...new Set([raw, clean_name(raw)])].filter((n) => n !== "").map(escape);
  const pattern = new RegExp(`\\s(?:on|from|to)\\s+(?:\\d{1,3}-)?(?:${names.join("|")})\\s*$`, "i");
  return text.replace(pattern, "");
}

const AUDIO_EXTENSION = /\.(wav|aif|aiff|mp3|flac|ogg|m4a)$/i;

function track_form(s: string): string {
  return s
    .trim()
    .replace(/^\d+\s*[-–]\s*/, "")
    .replace(AUDIO_EXTENSION, "")
    .toLowerCase();
}

// The subject of a control edit without the parts that only repeat the track.
export function control_label(subject: string, track: string | null | undefined): string {
  const own = track_form(track && track.trim() !== "" ? track : "Set-wide");
  let parts = subject
    .split("·")
    .map((p) => p.trim())
    .filter((p) => p !== "" && track_form(p) !== own);
  if (parts.length > 1 && parts[0] === "Mixer") parts = parts.slice(1);
  return parts.length === 0 ? subject.trim() : parts.join(" ");
}

// Bars and clip spans, from the set's time signature when it held still during the take.

import type { ProjectSchema } from "./records";
import { finite, plural, short_number } from "./text";

export function beats_per_bar(schema: ProjectSchema | null): number | undefined {
  const n = schema?.signature_numerator;
  const d = schema?.signature_denominator;
  if (!finite(n) || !finite(d) || n <= 0 || d <= 0 || schema?.meter_changed) return undefined;
  return (n * 4) / d;
}

const bar_of = (beat: number, bpb: number) => Math.floor(beat / bpb) + 1;

// An end exactly on a bar line belongs to the bar before it.
export function bar_range(start: number, end: number, bpb: number): string {
  const a = bar_of(start, bpb);
  const b = Math.max(a, end % bpb === 0 && end > start ? end / bpb : bar_of(end, bpb));
  return a === b ? `Bar ${a}` : `Bar ${a}–${b}`;
}

export function length_text(beats: number, bpb: number | undefined): string {
  if (bpb === undefined) return plural(Number(short_number(beats)), "beat", "beats");
  const bars = Math.floor(beats / bpb + 1e-9);
  const rest = Number(short_number(beats - bars * bpb));
  if (bars > 0 && rest > 0) return `${plural(bars, "bar", "bars")} ${plural(rest, "beat", "beats")}`;
  if (bars > 0) return plural(bars, "bar", "bars");
  return plural(rest, "beat", "beats");
}

function position_text(beat: number, bpb: number | undefined): string {
  return bpb === undefined ? `beat ${short_number(beat)}` : `Bar ${bar_of(beat, bpb)}`;
}

export interface Span {
  start?: number;
  end?: number;
  previousStart?: number;
  previousEnd?: number;
}

const moved = (a: number, b: number) => Math.abs(a - b) > 0.000001;

// Subject and outcome of a clip that moved or changed length; undefined without both spans.
export function span_change(span: Span, name: string | undefined, bpb: number | undefined): { subject: string; outcome: string } | undefined {
  const { start, end, previousStart: ps, previousEnd: pe } = span;
  if (!finite(start) || !finite(end) || !finite(ps) || !finite(pe)) return undefined;
  const length_changed = moved(end - start, pe - ps);
  const start_moved = moved(start, ps);
  const subject = start_moved && moved(end, pe) && length_changed ? "Clip moved and resized" : length_changed ? "Clip resized" : "Clip moved";
  const parts: string[] = [];
  if (name) parts.push(name);
  if (length_changed) parts.push(`${length_text(pe - ps, bpb)} → ${length_text(end - start, bpb)}`);
  if (start_moved) {
    const from = position_text(ps, bpb);
    const to = position_text(start, bpb);
    if (from !== to) parts.push(`${from} → ${to}`);
  }
  return { subject, outcome: parts.join(" · ") };
}

// A reading of one version: its captures grouped into sittings, each with its saves and the Report
// model of its captures. Pure.

import { sittings, type ObservedSave, type Sitting } from "../../../lib/history";
import { build_report, type CaptureRecord, type Report } from "../../../lib/report-model";
import type { Meter } from "../../../lib/changelog-lines";
import type { Take } from "../../../lib/types";

export interface ReadSitting {
  sitting: Sitting;
  sessionId: string;
  captureIds: string[];
  saves: number[]; // times of its observed saves, ascending
  startedAtMs: number;
  endedAtMs: number;
  merged: boolean;
  report: Report;
}

export interface Reading {
  sittings: ReadSitting[]; // newest first
  meter: Meter | null;
}

// The newest capture whose schema has a numeric meter gives it; a change anywhere makes it unknown.
export function meter_of(captures: CaptureRecord[]): Meter | null {
  const newestFirst = [...captures].sort((a, b) => b.session.started_at_ms - a.session.started_at_ms);
  if (newestFirst.some((c) => c.schema?.meter_changed)) return null;
  const withMeter = newestFirst.find(
    (c) => typeof c.schema?.signature_numerator === "number" && typeof c.schema?.signature_denominator === "number",
  );
  const n = withMeter?.schema?.signature_numerator;
  const d = withMeter?.schema?.signature_denominator;
  return typeof n === "number" && typeof d === "number" && n > 0 && d > 0 ? { numerator: n, denominator: d } : null;
}

// `takes`: the version's takes as the library lists them (their set paths decide which sittings merge).
export function read_version(takes: Take[], captures: CaptureRecord[], saves: ObservedSave[]): Reading {
  const byId = new Map(captures.map((c) => [c.session.id, c]));
  const out: ReadSitting[] = [];
  for (const s of sittings(takes.filter((t) => byId.has(t.id)))) {
    const own = s.takes.map((t) => byId.get(t.id)!);
    const ids = new Set(s.takes.map((t) => t.id));
    out.push({
      sitting: s,
      sessionId: s.id,
      captureIds: s.takes.map((t) => t.id),
      saves: saves
        .filter((v) => ids.has(v.session_id))
        .map((v) => v.saved_at_ms)
        .sort((a, b) => a - b),
      startedAtMs: s.start_ms,
      endedAtMs: s.end_ms,
      merged: s.merged,
      report: build_report(own),
    });
  }
  return { sittings: out.reverse(), meter: meter_of(captures) };
}

// What the printable document's sections say, worked out from the selection: its time range, the
// device chains, reflections, the sound summary and the time section.

import type { Reflection } from "../../../lib/reflections/loader";
import type { Take } from "../../../lib/types";
import { date_time, day_ms, local_midnight, same_day, time_text } from "../dates";
import { device_name, devices_in_order, layout_tracks, track_name } from "../devices";
import { counted_periods, listed_sessions, session_rows, type ListedSessions } from "../log/days";
import { capture_time, time_logged, with_periods, work_periods, type LogSession } from "../log/periods";
import { greatest, least, type Report } from "../../../lib/report-model";
import { processing_of, type ExportRecord } from "./records";
import type { ExportSettings } from "./settings";

const DAY_MS = 86_400_000;

// A filter or scope that narrows the evidence: chains then show only the devices it names.
export const narrowed = (s: ExportSettings) =>
  !!(s.processing || s.device || s.parameter || s.minAmount.trim() || s.fromDate || s.toDate || s.scopeMode !== "project");

export interface ChainSection {
  note: string;
  lines: { track: string; devices: string }[];
  bare: string[];
  empty: string | null;
}

export function chain_section(report: Report, records: ExportRecord[], s: ExportSettings): ChainSection {
  const filtered = narrowed(s);
  const note = filtered
    ? "Devices named in the selected edits, located in the latest project snapshot. This is not a historical chain reconstruction."
    : "Latest captured layout in the loaded project record.";
  if (!report.schema) return { note, lines: [], bare: [], empty: "No matching device chain snapshot." };
  const named = new Set(records.map((r) => r.device.toLowerCase()).filter(Boolean));
  const rows = layout_tracks(report.schema, report.analysis.activities)
    .filter((t) => !s.track || track_name(t) === s.track)
    .map((t) => ({
      track: track_name(t),
      devices: devices_in_order(t).filter((d) => {
        const name = device_name(d);
        if (s.device && name !== s.device) return false;
        if (s.processing && processing_of(name, d.class_name ?? "", s.deviceTags) !== s.processing) return false;
        return !filtered || named.has(name.toLowerCase());
      }),
    }))
    .filter((r) => !filtered || r.devices.length > 0);
  const lines = rows
    .filter((r) => r.devices.length > 0)
    .map((r) => ({ track: r.track, devices: r.devices.map((d) => `${device_name(d)}${d.enabled === false ? " (off)" : ""}`).join(" → ") }));
  const bare = rows.filter((r) => r.devices.length === 0).map((r) => r.track);
  const empty = lines.length > 0 ? null : filtered ? "No matching device chain snapshot." : "No devices were captured on these tracks.";
  return { note, lines, bare, empty };
}

// Reflections on a take in scope, written by `asOfMs`, on a local day inside the range.
export function reflections_in(reflections: Reflection[], s: ExportSettings): Reflection[] {
  const captures = new Set(s.captureIds);
  const from = day_ms(s.fromDate);
  const to = day_ms(s.toDate);
  return reflections
    .filter((r) => r.captureIds.some((id) => captures.has(id)))
    .filter((r) => s.asOfMs === undefined || r.createdAtMs <= s.asOfMs)
    .filter((r) => {
      const day = local_midnight(r.createdAtMs);
      return (from === null || day >= from) && (to === null || day <= to);
    })
    .sort((a, b) => a.createdAtMs - b.createdAtMs);
}

// Devices named in the selected edits, most edited first.
export function sound_summary(records: ExportRecord[]): { device: string; edits: number }[] {
  const counts = new Map<string, number>();
  for (const r of records) if (r.device) counts.set(r.device, (counts.get(r.device) ?? 0) + r.evidenceIds.length);
  return [...counts.entries()].map(([device, edits]) => ({ device, edits })).sort((a, b) => b.edits - a.edits || a.device.localeCompare(b.device));
}

export interface TimeSection {
  sessions: LogSession[];
  loggedMs: number;
  openMs: number;
  listed: ListedSessions;
  names: Map<string, string>;
  firstEditMs: number | null;
  lastEditMs: number | null;
}

// The scope's takes as sessions: one starting after `asOfMs` is left out and one still open then
// ends there; only those touching the date range count.
export function time_sessions(takes: Take[], s: ExportSettings): LogSession[] {
  const captures = new Set(s.captureIds);
  const from = day_ms(s.fromDate);
  const to = day_ms(s.toDate);
  const asOf = s.asOfMs;
  return takes
    .filter((t) => captures.has(t.id) && (asOf === undefined || t.started_at_ms <= asOf))
    .map((t) => ({
      id: t.id,
      startedAtMs: t.started_at_ms,
      endedAtMs: asOf !== undefined && (t.ended_at_ms === null || t.ended_at_ms > asOf) ? asOf : t.ended_at_ms,
    }))
    .filter((x) => (from === null || (x.endedAtMs ?? Infinity) >= from) && (to === null || x.startedAtMs < to + DAY_MS));
}

export function time_section(takes: Take[], report: Report, records: ExportRecord[], s: ExportSettings, now: number, nameOf: (t: Take) => string): TimeSection {
  const given = time_sessions(takes, s);
  const items = [...report.evidence.values()].filter((i) => s.asOfMs === undefined || i.atMs <= s.asOfMs);
  const periods = work_periods(given, items, now);
  const sessions = with_periods(given, periods);
  const times = records.map((r) => r.atMs);
  return {
    sessions,
    loggedMs: time_logged(periods),
    openMs: capture_time(sessions, now),
    listed: listed_sessions(session_rows(sessions, counted_periods(periods), now)),
    names: new Map(takes.map((t) => [t.id, nameOf(t)])),
    firstEditMs: times.length ? least(times) : null,
    lastEditMs: times.length ? greatest(times) : null,
  };
}

// "{start} – {end}" over the selected sessions ("now" for an open one, only the time when both fall
// on one day); else the first and last selected records.
export function document_range(sessions: LogSession[], records: ExportRecord[]): string {
  const span = (start: number, end: number | null) =>
    `${date_time(start)} – ${end === null ? "now" : same_day(start, end) ? time_text(end) : date_time(end)}`;
  if (sessions.length > 0) {
    const start = Math.min(...sessions.map((x) => x.startedAtMs));
    const end = sessions.some((x) => x.endedAtMs === null) ? null : Math.max(...sessions.map((x) => x.endedAtMs as number));
    return span(start, end);
  }
  if (records.length > 0) {
    const times = records.map((r) => r.atMs);
    return span(least(times), greatest(times));
  }
  return "No matching captured evidence";
}

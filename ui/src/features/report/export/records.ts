// Export records: the report's evidence as rows with kind, amount and processing type, selected,
// optionally folded to net results, and sorted as the producer chose.

import type { EvidenceItem, Report } from "../../../lib/report-model";
import type { ParameterChange } from "../../../lib/report-model/records";
import { day_ms, local_midnight } from "../dates";
import type { ExportSettings } from "./settings";

export const PROCESSING_TYPES = [
  "Compression and dynamics",
  "EQ",
  "Saturation and distortion",
  "Reverb and delay",
  "Modulation",
  "Filter",
  "Pitch and time",
  "Utility and gain",
  "Instruments",
  "Sampling",
  "Other",
] as const;
export type Processing = (typeof PROCESSING_TYPES)[number];

export type ExportKind = "parameter" | "device" | "notes" | "clips" | "saves" | "other";

export interface ExportRecord {
  id: string;
  evidenceIds: string[];
  atMs: number;
  captureId: string;
  version: string;
  kind: ExportKind;
  track: string;
  device: string;
  deviceClass: string;
  parameter: string;
  processing: Processing | "";
  subject: string;
  detail: string;
  amount?: number;
  unit?: string;
  moves: number;
  change?: ParameterChange;
  countsAsChange: boolean;
}

const word = (w: string) => new RegExp(`\\b${w}\\b`, "i");
const RULES: [Processing, (string | RegExp)[]][] = [
  ["Compression and dynamics", ["compress", word("comp"), "pro-c", "1176", "la-2a", "ssl bus", "limiter", word("gate"), "drum buss", "drumbuss", "multiband", "dynamics"]],
  ["EQ", [word("eq"), "eq eight", "eqeight", "eq8", "filtereq3", "equaliz", "pro-q", "channel eq", "channeleq"]],
  ["Saturation and distortion", ["saturat", "distort", "overdrive", "pedal", word("amp"), "decimort", word("trash")]],
  ["Reverb and delay", ["reverb", "delay", "echo", "hybrid reverb", "valhalla"]],
  ["Modulation", ["chorus", "flanger", "phaser", "vibrato", "auto pan", "autopan"]],
  ["Filter", ["filter", "autofilter"]],
  ["Pitch and time", ["pitch", "transpose", "warp", "time stretch", "timestretch"]],
  ["Utility and gain", ["utility", "gain", "stereo width", "spectrum", "tuner"]],
  ["Sampling", ["sampler", "simpler", "drum rack", "drumrack", "slice"]],
  ["Instruments", ["instrument", "serum", "operator", "analog", "wavetable", "synth", "piano", "kontakt", "simpler"]],
];

export function processing_of(device: string, deviceClass: string, tags: Record<string, string>): Processing {
  const tag = tags[device.trim().toLowerCase()];
  if (tag && (PROCESSING_TYPES as readonly string[]).includes(tag)) return tag as Processing;
  const text = `${deviceClass} ${device}`.toLowerCase();
  for (const [type, tests] of RULES) if (tests.some((t) => (typeof t === "string" ? text.includes(t) : t.test(text)))) return type;
  return "Other";
}

const NUMBER_UNIT = /^\s*([−-]?\d+(?:\.\d+)?)\s*(\S.*?)\s*$/;

function read_display(text: string | null | undefined): { n: number; unit: string } | null {
  const m = NUMBER_UNIT.exec(text ?? "");
  if (!m) return null;
  return { n: Number(m[1].replace("−", "-")), unit: m[2] };
}

// The size of a move in one unit: display texts when both carry the same unit, else raw values.
export function amount_of(c: ParameterChange, quantized: boolean): { amount?: number; unit?: string } {
  if (quantized) return {};
  const a = read_display(c.before_display_value);
  const b = read_display(c.after_display_value);
  if (a && b && a.unit === b.unit) return { amount: Math.abs(b.n - a.n), unit: a.unit };
  if (typeof c.before_value === "number" && typeof c.after_value === "number") return { amount: Math.abs(c.after_value - c.before_value), unit: c.unit ?? undefined };
  return {};
}

function kind_of(item: EvidenceItem): ExportKind | null {
  if (item.kind === "moment") return null;
  if (item.kind === "move") return "parameter";
  if (item.kind === "midi") return "notes";
  if (item.kind === "clip") return "clips";
  const text = item.subject.toLowerCase();
  if (/save|version/.test(text)) return "saves";
  if (/device|chain|preset/.test(text)) return "device";
  return "other";
}

interface SchemaDeviceView {
  id: string;
  ableton_id?: string | null;
  name?: string | null;
  class_name?: string | null;
  parameters?: { name?: string | null; is_quantized?: boolean | null }[];
}

export function export_records(report: Report, versionOf: (captureId: string) => string, tags: Record<string, string>): ExportRecord[] {
  const tracks = (report.schema?.tracks ?? []) as unknown as { id: string; ableton_id?: string; name?: string; devices?: SchemaDeviceView[] }[];
  const device_for = (item: EvidenceItem): SchemaDeviceView | undefined => {
    const c = item.control;
    if (!c) return undefined;
    const track = tracks.find((t) => (c.track_id && (t.id === c.track_id || t.ableton_id === c.track_id)) || (item.track && t.name === item.track));
    const pool = track ? (track.devices ?? []) : [];
    if (c.device_id) return pool.find((d) => d.id === c.device_id || d.ableton_id === c.device_id);
    const same = pool.filter((d) => (d.name ?? "").trim().toLowerCase() === (c.device_name ?? "").trim().toLowerCase());
    return same.length === 1 ? same[0] : undefined;
  };
  const out: ExportRecord[] = [];
  for (const item of report.evidence.values()) {
    const kind = kind_of(item);
    if (!kind) continue;
    const c = item.control;
    const schemaDevice = device_for(item);
    const device = c?.device_name?.trim() ?? "";
    const parameter = c?.parameter_name?.trim() ?? "";
    const quantized = !!schemaDevice?.parameters?.find((p) => p.name === c?.parameter_name)?.is_quantized;
    out.push({
      id: item.id,
      evidenceIds: [item.id],
      atMs: item.atMs,
      captureId: item.captureId,
      version: versionOf(item.captureId),
      kind,
      track: item.track ?? "Set-wide / unassigned",
      device,
      deviceClass: schemaDevice?.class_name ?? "",
      parameter,
      processing: kind === "parameter" ? processing_of(device, schemaDevice?.class_name ?? "", tags) : "",
      subject: item.subject,
      detail: item.detail,
      ...(c ? amount_of(c, quantized) : {}),
      moves: 1,
      change: c,
      countsAsChange: item.countsAsChange,
    });
  }
  return out;
}

// Records of the chosen takes, recorded by `asOfMs` and inside the date range (before any focus).
export function within_scope(records: ExportRecord[], s: ExportSettings): ExportRecord[] {
  const captures = new Set(s.captureIds);
  const from = day_ms(s.fromDate);
  const to = day_ms(s.toDate);
  return records.filter((r) => {
    if (!captures.has(r.captureId)) return false;
    if (s.asOfMs !== undefined && r.atMs > s.asOfMs) return false;
    const day = local_midnight(r.atMs);
    return (from === null || day >= from) && (to === null || day <= to);
  });
}

export function select_records(records: ExportRecord[], s: ExportSettings): ExportRecord[] {
  const min = s.minAmount.trim() === "" ? null : Number(s.minAmount);
  let out = within_scope(records, s).filter((r) => {
    if (!s.kinds.includes(r.kind)) return false;
    if (s.processing && (r.kind !== "parameter" || r.processing !== s.processing)) return false;
    if (s.track && r.track !== s.track) return false;
    if (s.device && r.device !== s.device) return false;
    if (s.parameter && r.parameter !== s.parameter) return false;
    if (min !== null && Number.isFinite(min) && !(r.amount !== undefined && r.amount >= min)) return false;
    return true;
  });
  if (s.reading === "net") out = net_results(out);
  return sort_records(out, s);
}

// Moves of one control folded into one record: first before, last after, how many moves.
export function net_results(records: ExportRecord[]): ExportRecord[] {
  const groups = new Map<string, { first: ExportRecord; latest: ExportRecord; ids: string[]; n: number }>();
  const out: (ExportRecord | string)[] = [];
  for (const r of [...records].sort((a, b) => a.atMs - b.atMs || (a.id < b.id ? -1 : 1))) {
    if (r.kind !== "parameter") {
      out.push(r);
      continue;
    }
    const c = r.change;
    const key = [r.captureId, c?.track_id ?? r.track, c?.device_id ?? r.device, c?.parameter_id ?? r.parameter].join("\u0000");
    const g = groups.get(key);
    if (g) {
      g.latest = r;
      g.ids.push(...r.evidenceIds);
      g.n++;
    } else {
      groups.set(key, { first: r, latest: r, ids: [...r.evidenceIds], n: 1 });
      out.push(key);
    }
  }
  return out.map((entry) => {
    if (typeof entry !== "string") return entry;
    const g = groups.get(entry)!;
    if (g.n === 1) return g.first;
    const before = g.first.change?.before_display_value ?? String(g.first.change?.before_value ?? "—");
    const after = g.latest.change?.after_display_value ?? String(g.latest.change?.after_value ?? "—");
    return { ...g.latest, id: g.first.id, evidenceIds: g.ids, moves: g.n, detail: `${before} → ${after} (${g.n} moves)` };
  });
}

function sort_records(records: ExportRecord[], s: ExportSettings): ExportRecord[] {
  const group = (r: ExportRecord) =>
    s.order === "version" ? r.version : s.order === "track" ? r.track : s.order === "device" ? r.device || "Unassigned device" : "";
  const dir = s.direction === "newest" ? -1 : 1;
  return [...records].sort(
    (a, b) => group(a).localeCompare(group(b)) || dir * (a.atMs - b.atMs) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
  );
}

export function totals(records: ExportRecord[], report: Report) {
  const ids = new Set(records.flatMap((r) => r.evidenceIds));
  return {
    changeCount: [...ids].filter((id) => report.evidence.get(id)?.countsAsChange).length,
    versionCount: new Set(records.map((r) => r.version)).size,
    deviceCount: new Set(records.map((r) => r.device).filter(Boolean)).size,
  };
}

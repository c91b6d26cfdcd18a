// The Overview's work summary: each decision gets one of five work types, its evidence inherits it,
// and the changes of each type name the main kind of work in the selection.

import type { Decision, EvidenceItem, Report } from "../../lib/report-model";
import type { ProjectSchema } from "../../lib/report-model/records";

export type OverviewType = "writing" | "arrangement" | "sound" | "mixing" | "other";

export const OVERVIEW_TYPES: { id: OverviewType; label: string; rule: string }[] = [
  { id: "writing", label: "Writing", rule: "MIDI note changes" },
  { id: "arrangement", label: "Arrangement", rule: "Clip placement, creation, length, duplication and removal" },
  { id: "sound", label: "Sound design", rule: "Identified instruments and device-chain changes" },
  { id: "mixing", label: "Mixing", rule: "Volume, pan, sends and identified mixing devices" },
  { id: "other", label: "Other", rule: "Activity without a reliable work category" },
];

const CLIP_STRUCTURE = new Set(["clip_moved", "clip_resized", "clip_length_changed", "clip_duplicated", "clip_deleted", "clip_created"]);
const DEVICE_STRUCTURE = new Set(["device_added", "device_removed", "device_chain_changed", "device_toggled", "device_preset_changed"]);
const MIXING_DEVICES = new Set([
  "eq eight",
  "eq8",
  "eq three",
  "filtereq3",
  "compressor",
  "compressor2",
  "glue compressor",
  "gluecompressor",
  "limiter",
  "utility",
  "stereogain",
]);
// Live names them "Track Volume", "Track Panning", "Send A": the word may be part of a longer one.
const MIXER_PARAMETER = /volume|pan|send|crossfade/i;

interface SchemaDeviceView {
  id: string;
  ableton_id?: string | null;
  name?: string | null;
  class_name?: string | null;
  role?: string | null;
}

// The one schema device a control names: by id, else the only device of that name on its track
// (or in the set, when the track is unknown). Several of one name match none.
// The set's devices, listed once per layout: every control decision of a long take looks them up.
const set_devices = new WeakMap<ProjectSchema, SchemaDeviceView[]>();
function devices_of(schema: ProjectSchema): SchemaDeviceView[] {
  let all = set_devices.get(schema);
  if (!all) set_devices.set(schema, (all = schema.tracks.flatMap((t) => (t.devices ?? []) as SchemaDeviceView[])));
  return all;
}

function schema_device(schema: ProjectSchema | null, d: Decision): SchemaDeviceView | undefined {
  if (d.facts.of !== "control" || !schema) return undefined;
  const change = d.facts.first;
  const all = devices_of(schema);
  if (change.device_id) {
    const byId = all.find((x) => x.id === change.device_id || x.ableton_id === change.device_id);
    if (byId) return byId;
  }
  const name = (change.device_name ?? "").trim().toLowerCase();
  if (!name) return undefined;
  const track = schema.tracks.find(
    (t) => (d.trackId && (t.id === d.trackId || t.ableton_id === d.trackId)) || (!!d.track && t.name?.trim().toLowerCase() === d.track.toLowerCase()),
  );
  const pool = track ? ((track.devices ?? []) as SchemaDeviceView[]) : all;
  const same = pool.filter((x) => (x.name ?? "").trim().toLowerCase() === name);
  return same.length === 1 ? same[0] : undefined;
}

export function overview_type(d: Decision, schema: ProjectSchema | null): OverviewType {
  if (d.kind === "midi") return "writing";
  if (d.kind === "clip") return "arrangement";
  if (d.facts.of === "structure") {
    if (CLIP_STRUCTURE.has(d.facts.eventType)) return "arrangement";
    if (DEVICE_STRUCTURE.has(d.facts.eventType)) return "sound";
    if (d.facts.eventType === "track_routing_changed") return "mixing";
    return "other";
  }
  if (d.facts.of !== "control") return "other";
  const change = d.facts.first;
  const device = (change.device_name ?? "").trim().toLowerCase();
  if (device === "mixer" && MIXER_PARAMETER.test(change.parameter_name ?? "")) return "mixing";
  const match = schema_device(schema, d);
  if (MIXING_DEVICES.has(device) || MIXING_DEVICES.has((match?.class_name ?? "").trim().toLowerCase())) return "mixing";
  if (match?.role === "instrument") return "sound";
  return "other";
}

// Evidence ids by work type; moments are left out.
export function items_by_type(report: Report): Map<OverviewType, EvidenceItem[]> {
  const out = new Map<OverviewType, EvidenceItem[]>(OVERVIEW_TYPES.map((t) => [t.id, []]));
  const typed = new Map<string, OverviewType>();
  for (const d of report.decisions) {
    if (d.kind === "moment") continue;
    const type = overview_type(d, report.schema);
    for (const id of d.evidenceIds) if (!typed.has(id)) typed.set(id, type);
  }
  for (const item of report.evidence.values()) {
    if (item.kind === "moment") continue;
    out.get(typed.get(item.id) ?? "other")!.push(item);
  }
  return out;
}

export interface WorkSummary {
  title: string;
  values?: Record<string, string | number>;
  description: string;
  type?: OverviewType;
  changes: number;
}

export function work_summary(counts: Record<OverviewType, number>): WorkSummary {
  const total = OVERVIEW_TYPES.reduce((n, t) => n + counts[t.id], 0);
  const known = OVERVIEW_TYPES.filter((t) => t.id !== "other" && counts[t.id] > 0);
  if (known.length === 0) {
    return total > 0
      ? { title: "Work type unclear", description: "Tavrin captured edits, but cannot reliably name the main kind of work in this selection.", changes: total }
      : { title: "No edits captured yet", description: "A work summary will appear after Tavrin captures edits.", changes: 0 };
  }
  const top = known.reduce((best, t) => (counts[t.id] > counts[best.id] ? t : best));
  const n = counts[top.id];
  const o = counts.other;
  const p = Math.round((n * 100) / total);
  const title = p > 50 ? "Primarily {t}" : o >= n ? "Most identifiable: {t}" : "Most often {t}";
  let description = `${n} of ${total} captured edits (${p}%) were ${top.rule.toLowerCase()}.`;
  if (o > 0) description += ` ${o} could not be reliably classified.`;
  description += " This describes recorded edits, not all time spent in the session.";
  return { title, values: { t: top.label.toLowerCase() }, description, type: top.id, changes: n };
}

export function change_counts(byType: Map<OverviewType, EvidenceItem[]>): Record<OverviewType, number> {
  const counts = {} as Record<OverviewType, number>;
  for (const t of OVERVIEW_TYPES) counts[t.id] = (byType.get(t.id) ?? []).filter((i) => i.countsAsChange).length;
  return counts;
}

export const edits_text = (n: number) => `${n} captured ${n === 1 ? "edit" : "edits"}`;

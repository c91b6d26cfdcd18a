// "Final": how each track ended up compared with how it started in this version. Pure.

import { clean_name, line_of, unchanged_control, type Line, type LineContext, type LineDecision } from "../../../lib/changelog-lines";
import type { ParameterChange, ProjectSchema } from "../../../lib/report-model/records";

export interface FinalLine<D extends LineDecision = LineDecision> {
  line: Line;
  decision: D | null; // the edit "By track" opens at
}

export interface FinalTrack<D extends LineDecision = LineDecision> {
  key: string;
  name: string;
  was: string | null; // its old name when renamed
  deleted: boolean;
  lines: FinalLine<D>[];
}

interface TrackState<D extends LineDecision> {
  key: string;
  firstSeen: number;
  names: string[];
  controls: Map<string, { first: ParameterChange; last: ParameterChange; decision: D }>;
  devices: Map<string, { count: number; decision: D }>;
  created: D | null;
  deleted: D | null;
  rename: { from: string; to: string; decision: D } | null;
}

const lower_clean = (s: string) => clean_name(s).toLowerCase();

function device_name(line: Line): string {
  const text = line.what
    .map((p) => p.text)
    .join("")
    .replace(/^(Added|Removed)\s+/, "")
    .replace(/\s(to|from)\s.*$/, "");
  return clean_name(text) || "Device";
}

export function final_view<D extends LineDecision>(decisions: D[], schema: ProjectSchema | null, ctx: LineContext, fullSet: boolean): FinalTrack<D>[] {
  const sorted = [...decisions].sort((a, b) => a.atMs - b.atMs);
  // The Set-file id of a track, learned from any control change that carried both ids.
  const fileIds = new Map<string, string>();
  for (const d of sorted)
    if (d.facts.of === "control")
      for (const c of [d.facts.first, d.facts.last]) if (c.track_id && c.als_track_id) fileIds.set(c.track_id, c.als_track_id);
  const key_of = (d: D): string => {
    const c = d.facts.of === "control" ? d.facts.last : null;
    const fileId = c?.als_track_id ?? (d.trackId ? fileIds.get(d.trackId) : undefined);
    if (fileId) return fileId;
    if (d.trackId) return `id:${d.trackId}`;
    if (d.track && d.track.trim() !== "" && d.track !== "Set") return `name:${lower_clean(d.track)}`;
    return "set";
  };
  const tracks = new Map<string, TrackState<D>>();
  for (const [i, d] of sorted.entries()) {
    const key = key_of(d);
    let t = tracks.get(key);
    if (!t) {
      t = { key, firstSeen: i, names: [], controls: new Map(), devices: new Map(), created: null, deleted: null, rename: null };
      tracks.set(key, t);
    }
    if (d.track) t.names.push(d.track);
    const f = d.facts;
    if (f.of === "control") {
      const device = f.last.als_device_id ?? f.last.device_id ?? lower_clean(f.last.device_name ?? "");
      const param = `${device}|${(f.last.parameter_name ?? "").toLowerCase()}`;
      const seen = t.controls.get(param);
      t.controls.set(param, { first: seen?.first ?? f.first, last: f.last, decision: d });
    } else if (f.of === "structure") {
      const type = f.eventType;
      if (type === "track_created" || type === "track_duplicated") t.created ??= d;
      if (type === "track_deleted") t.deleted = d;
      if (type === "device_added" || type === "device_removed") {
        const name = device_name(line_of(d, ctx));
        const seen = t.devices.get(name.toLowerCase()) ?? { count: 0, decision: d };
        t.devices.set(name.toLowerCase(), { count: seen.count + (type === "device_added" ? 1 : -1), decision: d });
      }
      if (type === "track_name_changed" || type === "track_renamed") {
        const pair = /^(.*?)\s*(?:→|->)\s*(.*)$/.exec(d.outcome.trim());
        if (pair) t.rename = { from: t.rename?.from ?? pair[1], to: pair[2], decision: d };
      }
    }
  }
  const schemaName = (key: string) =>
    schema?.tracks.find((s) => s.id === key || `id:${s.ableton_id}` === key || `name:${lower_clean(s.name ?? "")}` === key)?.name ?? null;
  const out: FinalTrack<D>[] = [];
  for (const t of tracks.values()) {
    if (t.created && t.deleted) continue;
    const name = t.key === "set" ? "Set" : (schemaName(t.key) ?? t.names[t.names.length - 1] ?? "Set");
    const lines: FinalLine<D>[] = [];
    if (t.deleted) lines.push({ line: { what: [{ text: "Deleted" }], was: null, now: null }, decision: t.deleted });
    else {
      if (t.created) lines.push({ line: { what: [{ text: "New track" }], was: null, now: null }, decision: t.created });
      const oldName = clean_name(t.rename?.from ?? t.names[0] ?? "");
      if (t.rename && !t.created && oldName.toLowerCase() !== clean_name(name).toLowerCase())
        lines.push({ line: { what: [{ text: "Renamed" }], was: oldName, now: clean_name(name) }, decision: t.rename.decision });
      for (const c of t.controls.values()) {
        if (unchanged_control(c.first, c.last)) continue;
        const merged: LineDecision = { ...c.decision, facts: { of: "control", first: c.first, last: c.last } };
        lines.push({ line: line_of(merged, { ...ctx, underTrack: true }), decision: c.decision });
      }
      for (const [, dev] of t.devices) {
        if (dev.count === 0) continue;
        const label = device_name(line_of(dev.decision, ctx));
        lines.push({ line: { what: [{ text: label, name: true }, { text: dev.count > 0 ? " added" : " removed" }], was: null, now: null }, decision: dev.decision });
      }
    }
    if (lines.length > 0) out.push({ key: t.key, name, was: t.rename && !t.created ? clean_name(t.rename.from) : null, deleted: !!t.deleted, lines });
  }
  if (fullSet)
    for (const s of schema?.tracks ?? []) {
      const keys = [s.id, `id:${s.ableton_id}`, `name:${lower_clean(s.name ?? "")}`];
      if (!out.some((t) => keys.includes(t.key)))
        out.push({ key: s.id, name: s.name ?? "Set", was: null, deleted: false, lines: [] });
    }
  const order = (t: FinalTrack<D>) => {
    if (t.key === "set") return -1;
    const i = schema?.tracks.findIndex((s) => [s.id, `id:${s.ableton_id}`, `name:${lower_clean(s.name ?? "")}`].includes(t.key)) ?? -1;
    return i >= 0 ? i : 10_000 + (tracks.get(t.key)?.firstSeen ?? 0);
  };
  return out.sort((a, b) => order(a) - order(b));
}

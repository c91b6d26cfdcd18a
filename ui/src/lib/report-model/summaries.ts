// Per-track rows, the trust verdict, the ledger, lessons, the activity series and the work sections.

import { hands_on, work_kind, type Activity } from "./activities";
import type { Coverage } from "./coverage";
import type { Decision } from "./decisions";
import { evidence_kind, type EvidenceItem, type TrackIndex } from "./evidence";
import type { ProjectSchema } from "./records";
import { plural } from "./text";
import { dominant, empty_counts, ranked, category, WORK_CATEGORIES, type WorkCounts, type WorkKind } from "./work";

export interface TrackRow {
  id: string;
  ambiguousName?: number;
  name: string;
  number?: number;
  type?: string;
  actionCount: number;
  sourceEventCount: number;
  moveCount: number;
  midiCount: number;
  clipCount: number;
  structureCount: number;
  momentCount: number;
  controlCount: number;
  chainDeviceCount: number;
  shapedDeviceCount: number;
  mixerTouched: boolean;
  watched: boolean | undefined;
  workLabel: string;
  workKinds: WorkKind[];
  lastTouchedMs?: number;
  deviceChain: string[];
  evidenceIds: string[];
  workCounts: WorkCounts;
}

interface RowState extends TrackRow {
  names: Set<string>;
  lastLabel?: string;
  lastTrackName?: string;
  controls: Set<string>;
  devices: Set<string>;
  schemaDevices: number;
}

function new_row(id: string, name: string): RowState {
  return {
    id,
    name,
    actionCount: 0,
    sourceEventCount: 0,
    moveCount: 0,
    midiCount: 0,
    clipCount: 0,
    structureCount: 0,
    momentCount: 0,
    controlCount: 0,
    chainDeviceCount: 0,
    shapedDeviceCount: 0,
    mixerTouched: false,
    watched: undefined,
    workLabel: "",
    workKinds: [],
    deviceChain: [],
    evidenceIds: [],
    workCounts: empty_counts(),
    names: new Set(),
    lastLabel: undefined,
    lastTrackName: undefined,
    controls: new Set(),
    devices: new Set(),
    schemaDevices: 0,
  };
}

export function track_rows(
  activities: Activity[],
  schema: ProjectSchema | null,
  tracks: TrackIndex,
  coverage: Coverage,
  items: EvidenceItem[],
  control_key_of: (i: number) => string | undefined,
): TrackRow[] {
  const rows = new Map<string, RowState>();
  for (const t of schema?.tracks ?? []) {
    const row = new_row(`schema:${t.id}`, t.name?.trim() || "Untitled track");
    row.number = t.number;
    row.type = t.type;
    row.deviceChain = (t.devices ?? []).map((d) => d.name?.trim() || "Device");
    row.schemaDevices = row.deviceChain.length;
    if (t.name) row.names.add(t.name.toLowerCase());
    rows.set(row.id, row);
  }
  // A long take repeats a handful of names: each is lowered once.
  const lowered = new Map<string, string>();
  const low = (text: string) => {
    let out = lowered.get(text);
    if (out === undefined) lowered.set(text, (out = text.toLowerCase()));
    return out;
  };
  const label_keys = new Map<string, string>();
  const label_key = (device: string) => {
    let out = label_keys.get(device);
    if (out === undefined) label_keys.set(device, (out = `label:${device}`));
    return out;
  };
  for (let i = 0; i < activities.length; i++) {
    const a = activities[i];
    const ident = tracks.identity(a);
    if (!ident.key) continue;
    const label = tracks.label(a) ?? "Untitled track";
    const id = ident.ambiguous ? `ambiguous:${label}` : ident.key;
    let row = rows.get(id);
    if (!row) {
      row = new_row(id, label);
      if (ident.ambiguous) row.ambiguousName = ident.ambiguous;
      rows.set(id, row);
    }
    // Names repeat from one activity to the next: each new one is lowered and added.
    if (label !== row.lastLabel) row.names.add(low((row.lastLabel = label)));
    if (a.trackName && a.trackName !== row.lastTrackName) row.names.add(low((row.lastTrackName = a.trackName)));
    const evidenceId = items[i].id;
    row.evidenceIds.push(evidenceId);
    row.sourceEventCount++;
    if (hands_on(a)) row.actionCount++;
    row.workCounts[work_kind(a)]++;
    row.lastTouchedMs = Math.max(row.lastTouchedMs ?? a.atMs, a.atMs);
    if (a.kind === "move") {
      row.moveCount++;
      const key = control_key_of(i);
      if (key?.startsWith("control:")) row.controls.add(key);
      const device = a.deviceName === undefined ? "" : low(a.deviceName);
      if (device === "mixer") row.mixerTouched = true;
      else if (a.change.device_id) row.devices.add(`device:${a.change.device_id}`);
      else if (tracks.duplicatedDevice(ident.key, a.deviceName)) row.devices.add(`legacy-device:${ident.key}:${a.id}`);
      else row.devices.add(label_key(device));
    } else if (a.kind === "midi") row.midiCount++;
    else if (a.kind === "clip") row.clipCount++;
    else if (a.kind === "memory") row.structureCount++;
    else row.momentCount++;
  }
  const out = [...rows.values()].map((row): TrackRow => {
    const shaped = row.devices.size;
    const watched =
      row.ambiguousName !== undefined
        ? undefined
        : [...row.names].some((n) => coverage.watchedTrackNames.has(n))
          ? true
          : coverage.observed
            ? false
            : undefined;
    const kinds = ranked(row.workCounts);
    const d = dominant(row.workCounts);
    const workLabel =
      row.sourceEventCount === 0
        ? watched === false
          ? "Not watched"
          : watched === undefined
            ? "No edits recorded"
            : "Untouched this version"
        : d.kind !== "mixed"
          ? d.label
          : kinds.slice(0, 3).map((k) => category(k).label).join(" + ");
    const { names: _n, lastLabel: _l, lastTrackName: _t, controls, devices: _d, schemaDevices, ...rest } = row;
    return { ...rest, controlCount: controls.size, shapedDeviceCount: shaped, chainDeviceCount: Math.max(schemaDevices, shaped), watched, workLabel, workKinds: kinds };
  });
  const numbered = out.filter((r) => r.number !== undefined).sort((a, b) => a.number! - b.number!);
  const rest = out
    .filter((r) => r.number === undefined)
    .sort((a, b) => b.actionCount - a.actionCount || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  return [...numbered, ...rest];
}

// The key of the decision holding each activity's item, as the decisions list them (an item sent twice
// goes by the last decision holding it); only control decisions hold control moves.
export function control_keys_by_item(decisions: Decision[], items: EvidenceItem[]): (i: number) => string | undefined {
  const control_of = new Map<string, string>();
  for (let i = 0; i < decisions.length; i++) {
    const d = decisions[i];
    if (d.kind !== "control") continue;
    for (let j = 0; j < d.evidenceIds.length; j++) control_of.set(d.evidenceIds[j], d.key);
  }
  return (i) => control_of.get(items[i].id);
}

export interface Trust {
  level: "unknown" | "partial" | "clear";
  label: string;
  detail: string;
}

const names_up_to_three = (names: string[]) => (names.length <= 3 ? names.join(", ") : `${names.slice(0, 3).join(", ")} and ${names.length - 3} more`);

export function trust_of(scanned: boolean, eventCount: number, coverage: Coverage, rows: TrackRow[]): Trust {
  if (scanned || eventCount === 0 || !coverage.observed) {
    return {
      level: "unknown",
      label: "Tavrin was not watching",
      detail:
        "This version was read from the .als file after the fact, so what follows is the set as saved — not a record of the work that made it.",
    };
  }
  const unwatched = rows.filter((r) => r.watched === false);
  if (unwatched.length) {
    const in_view = rows.filter((r) => r.watched === true).length;
    let detail = `Tavrin only watches the track selected in Live, so nothing that happened on ${names_up_to_three(unwatched.map((r) => r.name))} was recorded. Volume, pan, and sends are watched on every track.`;
    if (coverage.partial && coverage.limitSentence) detail += ` ${coverage.limitSentence}`;
    return { level: "partial", label: `${in_view} of ${plural(rows.length, "track", "tracks")} were in view`, detail };
  }
  if (coverage.partial) return { level: "partial", label: "Some controls were out of view", detail: coverage.limitSentence ?? "" };
  return {
    level: "clear",
    label: `All ${plural(rows.length, "track", "tracks")} were in view`,
    detail: "Every track in this set was selected at some point, so Tavrin had its controls in view. Nothing below was reconstructed after the fact.",
  };
}

export interface Ledger {
  capturedCount: number;
  handsOnCount: number;
  reportedCount: number;
  momentCount: number;
  decisionCount: number;
  groupedCount: number;
  controlCount: number;
  deviceCount: number;
  mixerTouched: boolean;
  tracksTouched: number;
  tracksInSet?: number;
}

export function ledger_of(activities: Activity[], decisions: Decision[], rows: TrackRow[], schema: ProjectSchema | null): Ledger {
  const handsOnCount = activities.filter(
    (a) => hands_on(a) || (a.kind === "memory" && (a.eventType === "device_toggled" || a.eventType === "device_preset_changed")),
  ).length;
  const momentCount = activities.filter((a) => a.kind === "moment").length;
  return {
    capturedCount: activities.length,
    handsOnCount,
    reportedCount: activities.length - handsOnCount - momentCount,
    momentCount,
    decisionCount: decisions.length,
    groupedCount: activities.length - decisions.length,
    controlCount: rows.reduce((s, r) => s + r.controlCount, 0),
    deviceCount: rows.reduce((s, r) => s + r.shapedDeviceCount, 0),
    mixerTouched: rows.some((r) => r.mixerTouched),
    tracksTouched: rows.filter((r) => r.sourceEventCount > 0).length,
    tracksInSet: schema ? rows.length : undefined,
  };
}

export interface Lesson {
  id: "focus" | "iteration" | "carry";
  heading: string;
  title: string;
  detail: string;
  evidenceIds: string[];
}

export function lessons_of(rows: TrackRow[], decisions: Decision[], evidenceCount: number): Lesson[] {
  const out: Lesson[] = [];
  const busiest = rows
    .filter((r) => r.sourceEventCount > 0)
    .sort((a, b) => b.sourceEventCount - a.sourceEventCount || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))[0];
  if (busiest && evidenceCount > 0) {
    const p = Math.round((busiest.sourceEventCount / evidenceCount) * 100);
    out.push({
      id: "focus",
      heading: "Where your attention went",
      title: busiest.name,
      detail: `${p}% of everything captured this version happened here — ${busiest.sourceEventCount} of ${evidenceCount} changes. Mostly ${busiest.workLabel.toLowerCase()}.`,
      evidenceIds: busiest.evidenceIds,
    });
  }
  const iterated = decisions
    .filter((d) => d.kind === "control" && d.count > 1)
    .sort((a, b) => b.count - a.count || b.endMs - a.endMs)[0];
  if (iterated) {
    out.push({
      id: "iteration",
      heading: "What you kept coming back to",
      title: iterated.subject,
      detail: `You moved it ${iterated.count} times before settling on ${iterated.outcome}.`,
      evidenceIds: iterated.evidenceIds,
    });
  }
  const moments = decisions.filter((d) => d.kind === "moment");
  const kept = moments[moments.length - 1];
  if (kept) {
    out.push({ id: "carry", heading: "What you said to keep", title: kept.subject, detail: kept.outcome, evidenceIds: kept.evidenceIds });
  } else {
    const last = decisions.reduce<Decision | undefined>((best, d) => (!best || d.endMs >= best.endMs ? d : best), undefined);
    if (last) {
      out.push({ id: "carry", heading: "Where you left it", title: last.subject, detail: `The last thing you changed: ${last.outcome}.`, evidenceIds: last.evidenceIds });
    }
  }
  return out;
}

export interface SeriesBucket {
  startMs: number;
  endMs: number;
  total: number;
  kinds: Record<"move" | "midi" | "clip" | "structure" | "moment", number>;
  work: WorkCounts;
}

export function series_of(activities: Activity[]): SeriesBucket[] {
  const n = activities.length;
  if (n === 0) return [];
  const count = Math.max(1, Math.min(24, Math.ceil(n / 2)));
  const start = activities[0].atMs;
  const span = Math.max(1, activities[n - 1].atMs - start);
  const width = span / count;
  const buckets: SeriesBucket[] = Array.from({ length: count }, (_, i) => ({
    startMs: start + i * width,
    endMs: start + (i + 1) * width,
    total: 0,
    kinds: { move: 0, midi: 0, clip: 0, structure: 0, moment: 0 },
    work: empty_counts(),
  }));
  for (const a of activities) {
    const b = buckets[Math.min(count - 1, Math.floor((a.atMs - start) / width))];
    b.total++;
    b.kinds[evidence_kind(a)]++;
    b.work[work_kind(a)]++;
  }
  return buckets;
}

export interface WorkSection {
  kind: WorkKind;
  label: string;
  description: string;
  evidenceRule: string;
  decisionCount: number;
  sourceEventCount: number;
  decisionIds: string[];
  evidenceIds: string[];
}

// `unique`: no two decisions share an evidence id (each activity's id differs), so none is looked for.
export function work_sections(decisions: Decision[], unique = false): WorkSection[] {
  const sections = new Map<WorkKind, WorkSection & { seen: Set<string> }>();
  for (const c of WORK_CATEGORIES) {
    sections.set(c.id, {
      kind: c.id,
      label: c.label,
      description: c.description,
      evidenceRule: c.evidenceRule,
      decisionCount: 0,
      sourceEventCount: 0,
      decisionIds: [],
      evidenceIds: [],
      seen: new Set(),
    });
  }
  for (const d of decisions) {
    const section = sections.get(d.workKind)!;
    section.decisionCount++;
    section.decisionIds.push(d.id);
    if (unique) {
      for (let i = 0; i < d.evidenceIds.length; i++) section.evidenceIds.push(d.evidenceIds[i]);
      continue;
    }
    for (const id of d.evidenceIds) {
      if (section.seen.has(id)) continue;
      section.seen.add(id);
      section.evidenceIds.push(id);
    }
  }
  return [...sections.values()].map(({ seen: _seen, ...section }) => ({ ...section, sourceEventCount: section.evidenceIds.length }));
}

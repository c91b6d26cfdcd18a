// One evidence item per activity: whose track it was, what it touched and what it did.

import type { Activity } from "./activities";
import { midi_headline } from "./midiHeadline";
import { clip_type_label, control_subject, observed_position } from "./passages";
import type { NoteEdit, ParameterChange, ProjectSchema, SchemaTrack } from "./records";
import { counts, lower, named, value_display } from "./text";

export type EvidenceKind = "move" | "midi" | "clip" | "moment" | "structure";

export interface EvidenceItem {
  id: string;
  sourceId: string;
  captureId: string;
  atMs: number;
  track?: string;
  trackId?: string;
  position?: string;
  actionKey?: string;
  kind: EvidenceKind;
  subject: string;
  detail: string;
  control?: ParameterChange;
  midi?: NoteEdit;
  countsAsChange: boolean;
}

// Track names and identities over the whole report.
export interface TrackIndex {
  label(a: Activity): string | undefined;
  identity(a: Activity): { key?: string; ambiguous?: number; schemaTrack?: SchemaTrack };
  duplicatedDevice(trackKey: string, deviceName: string | undefined): boolean;
}

export function track_index(activities: Activity[], schema: ProjectSchema | null): TrackIndex {
  const newest = new Map<string, string>();
  for (let i = 0; i < activities.length; i++) {
    const a = activities[i];
    if (a.trackId && counts(a.trackName)) newest.set(a.trackId, a.trackName!.trim());
  }
  const tracks = schema?.tracks ?? [];
  const by_id = new Map<string, SchemaTrack>();
  const by_name = new Map<string, SchemaTrack[]>();
  const duplicated = new Map<string, Set<string>>();
  for (const t of tracks) {
    by_id.set(t.id, t);
    if (t.ableton_id) by_id.set(t.ableton_id, t);
    const name = lower(named(t.name));
    if (name) by_name.set(name, [...(by_name.get(name) ?? []), t]);
    const seen = new Set<string>();
    for (const d of t.devices ?? []) {
      const n = lower(named(d.name));
      if (!n) continue;
      if (seen.has(n)) duplicated.set(`schema:${t.id}`, (duplicated.get(`schema:${t.id}`) ?? new Set()).add(n));
      seen.add(n);
    }
  }
  const label = (a: Activity) => {
    const name = (a.trackId && newest.get(a.trackId)) || named(a.trackName) || (a.trackId ? named(by_id.get(a.trackId)?.name) : undefined);
    if (name) return name;
    return a.kind === "memory" || a.kind === "moment" ? "Set" : undefined;
  };
  const find_identity = (a: Activity): ReturnType<TrackIndex["identity"]> => {
    const name = label(a);
    const same = name ? (by_name.get(name.toLowerCase()) ?? []) : [];
    if (!a.trackId && same.length >= 2) return { key: `ambiguous:${name}:${a.id}`, ambiguous: same.length };
    const t = (a.trackId ? by_id.get(a.trackId) : undefined) ?? same[0];
    if (t) return { key: `schema:${t.id}`, schemaTrack: t };
    if (a.trackId) return { key: `id:${a.trackId}` };
    return name ? { key: `name:${name.toLowerCase()}` } : {};
  };
  // Asked for every activity by the decisions and again by the track rows: kept per track id and
  // name (and whether the activity stands for the set), all an identity depends on but an ambiguous name.
  type Identity = ReturnType<TrackIndex["identity"]>;
  const known = new Map<string, Map<string, Identity[]>>();
  const identity = (a: Activity): Identity => {
    let by_name = known.get(a.trackId || "");
    if (!by_name) known.set(a.trackId || "", (by_name = new Map()));
    let by_kind = by_name.get(a.trackName ?? "");
    if (!by_kind) by_name.set(a.trackName ?? "", (by_kind = []));
    const set_wide = a.kind === "memory" || a.kind === "moment" ? 1 : 0;
    const found = by_kind[set_wide];
    if (found) return found;
    const made = find_identity(a);
    if (made.ambiguous === undefined) by_kind[set_wide] = made;
    return made;
  };
  return {
    label,
    identity,
    duplicatedDevice: (key, device) => !!device && !!duplicated.get(key)?.has(device.toLowerCase()),
  };
}

export function move_detail(before: string, after: string): string {
  if (before === "—" && after === "—") return "Adjusted — values were not captured";
  if (after === "—") return `Started at ${before} — final value was not captured`;
  if (before === "—" || before === after) return `Set to ${after}`;
  return `${before} → ${after}`;
}

export const evidence_kind = (a: Activity): EvidenceKind => (a.kind === "memory" ? "structure" : a.kind);
// An item's id is its kind and its activity's id; the kind's part is made once.
const ID_PREFIX: Record<EvidenceKind, string> = { move: "move:", midi: "midi:", clip: "clip:", moment: "moment:", structure: "structure:" };

const clip_detail = (type: string, name: string) =>
  type === "sample_added" || type === "audio_clip_added"
    ? `Inserted ${name}`
    : type === "audio_clip_recorded"
      ? `Recorded audio · ${name}`
      : type === "midi_clip_recorded"
        ? `Recorded MIDI · ${name}`
        : `Added ${name}`;

function midi_detail(edit: NoteEdit): string {
  const h = midi_headline(edit);
  return h.detail ? `${h.headline} · ${h.detail}` : h.headline;
}

// Subject and detail are worded straight into the item: a long take makes one per activity.
export function evidence_item(a: Activity, tracks: TrackIndex, reportTakeId: string): EvidenceItem {
  const track = tracks.label(a);
  let subject: string;
  let detail: string;
  switch (a.kind) {
    case "move": {
      const c = a.change;
      subject = control_subject(a.deviceName, a.parameterName);
      detail = move_detail(
        value_display(c.before_display_value, c.before_value_percent, c.before_value, c.unit),
        value_display(c.after_display_value, c.after_value_percent, c.after_value, c.unit),
      );
      break;
    }
    case "midi": {
      const clip = a.clipName && a.clipName.toLowerCase() !== "untitled clip" ? a.clipName : undefined;
      subject = clip ?? named(a.trackName) ?? track ?? "MIDI changes";
      detail = midi_detail(a.edit);
      break;
    }
    case "clip":
      subject = a.sampleName ?? a.clipName ?? clip_type_label(a.event.event_type);
      detail = clip_detail(a.event.event_type, a.sampleName ?? a.clipName ?? "Untitled clip");
      break;
    case "moment":
      subject = a.title;
      detail = a.note ?? `${a.moment.confidence} moment`;
      break;
    case "memory":
      subject = a.event.title;
      detail = a.event.summary;
      break;
  }
  const kind = evidence_kind(a);
  return {
    id: ID_PREFIX[kind] + a.id,
    sourceId: a.id,
    captureId: a.sourceId ?? reportTakeId,
    atMs: a.atMs,
    track,
    trackId: a.trackId,
    position: observed_position(a),
    actionKey: a.actionKey,
    kind,
    subject,
    detail,
    control: a.kind === "move" ? a.change : undefined,
    midi: a.kind === "midi" ? a.edit : undefined,
    countsAsChange: false,
  };
}

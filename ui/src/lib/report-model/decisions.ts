// Activities folded into the producer's choices: a burst of moves on one control, a clip placement
// pattern, one MIDI edit, one moment or one structural change each.

import { work_kind, type Activity } from "./activities";
import { evidence_kind, move_detail, type EvidenceItem, type TrackIndex } from "./evidence";
import type { MemoryEvent } from "./memoryEvents";
import type { ClipEvent, NoteEdit, ParameterChange } from "./records";
import { lower, value_display } from "./text";
import type { WorkKind } from "./work";

export const BURST_MS = 120_000;

export type DecisionFacts =
  | { of: "control"; first: ParameterChange; last: ParameterChange }
  | { of: "midi"; edit: NoteEdit }
  | { of: "clip"; event: ClipEvent; placements: ClipEvent[] }
  | { of: "moment" }
  | { of: "structure"; eventType: string; event: MemoryEvent };

export interface Decision {
  id: string;
  key: string;
  kind: "control" | "midi" | "clip" | "moment" | "structure";
  workKind: WorkKind;
  atMs: number;
  endMs: number;
  track?: string;
  trackId?: string;
  subject: string;
  outcome: string;
  count: number;
  evidenceIds: string[];
  facts: DecisionFacts;
}

// A control's decision key with the id of its first burst and the start of its later bursts' ids.
interface ControlKey {
  key: string;
  id: string;
  timed?: string;
}

const control_key_of = (key: string): ControlKey => ({ key, id: `decision:${key}` });

// A long take moves a few hundred controls many times over: each control's key and ids are built
// once per report, by track and parameter id or by track and label.
type KeyCache = Map<string, Map<string, ControlKey>>;
function cached(cache: KeyCache, track: string, by: "parameter" | "label", part: string): ControlKey {
  let by_part = cache.get(track);
  if (!by_part) cache.set(track, (by_part = new Map()));
  let key = by_part.get(part);
  if (key === undefined) by_part.set(part, (key = control_key_of(`control:${track}:${by}:${by === "label" ? part.toLowerCase() : part}`)));
  return key;
}

interface ControlKeys {
  byParameter: KeyCache;
  byLabel: KeyCache;
}

function control_key(a: Activity & { kind: "move" }, trackKey: string, tracks: TrackIndex, subject: string, keys: ControlKeys): ControlKey {
  const c = a.change;
  if (c.parameter_id) return cached(keys.byParameter, trackKey, "parameter", c.parameter_id);
  if (c.device_id) return control_key_of(`control:${trackKey}:device:${c.device_id}:parameter:${lower(a.parameterName) || "unlabelled"}`);
  if (tracks.duplicatedDevice(trackKey, a.deviceName)) return control_key_of(`control:${trackKey}:legacy:${a.id}`);
  return cached(keys.byLabel, trackKey, "label", subject);
}

export const by_time_then_subject = (x: Decision, y: Decision) =>
  x.atMs - y.atMs || (x.subject < y.subject ? -1 : x.subject > y.subject ? 1 : 0);

export function build_decisions(activities: Activity[], evidence: Map<string, EvidenceItem>, tracks: TrackIndex): Decision[] {
  return decisions_of(
    activities,
    activities.map((a) => evidence.get(`${evidence_kind(a)}:${a.id}`)!),
    tracks,
  );
}

function decision(a: Activity, item: EvidenceItem, id: string, key: string, kind: Decision["kind"], facts: DecisionFacts): Decision {
  return {
    id,
    key,
    kind,
    workKind: work_kind(a),
    atMs: a.atMs,
    endMs: a.atMs,
    track: item.track,
    trackId: a.trackId,
    subject: item.subject,
    outcome: item.detail,
    count: 1,
    evidenceIds: [item.id],
    facts,
  };
}

// A key's plain id goes to its first burst and each later burst's id adds its time. A key first seen
// takes a timed id too when its plain id equals an earlier timed id (`key` = an earlier key, ":", a
// time that key's burst began at): the start times of timed bursts are kept per key to tell.
function taken_by_timed(key: string, timed_at: Map<string, number[]>): boolean {
  const cut = key.lastIndexOf(":");
  if (cut <= 0) return false;
  const times = timed_at.get(key.slice(0, cut));
  if (!times) return false;
  const tail = key.slice(cut + 1);
  return times.some((t) => String(t) === tail);
}

// The decisions of activities in time order, `items[i]` the evidence item of `activities[i]`; the
// key of each control move's decision goes to `control_keys[i]` when asked for.
export function decisions_of(activities: Activity[], items: EvidenceItem[], tracks: TrackIndex, control_keys?: (string | undefined)[]): Decision[] {
  const out: Decision[] = [];
  // The latest burst of each control or clip key.
  const open = new Map<string, Decision>();
  const timed_at = new Map<string, number[]>();
  // Bursts of control moves that grew: their outcome is worded once, from the first and last value.
  const grown: Decision[] = [];
  const keys: ControlKeys = { byParameter: new Map(), byLabel: new Map() };
  for (let i = 0; i < activities.length; i++) {
    const a = activities[i];
    const item = items[i];
    const trackKey = tracks.identity(a).key ?? "project";
    // Every place written in turn, so the list stays a plain one however the kinds alternate.
    if (control_keys && a.kind !== "move") control_keys[i] = undefined;
    if (a.kind === "move") {
      const control = control_key(a, trackKey, tracks, item.subject, keys);
      const key = control.key;
      if (control_keys) control_keys[i] = key;
      const burst = open.get(key);
      if (burst && a.atMs - burst.endMs <= BURST_MS) {
        if (burst.count === 1) grown.push(burst);
        burst.endMs = a.atMs;
        burst.count++;
        burst.evidenceIds.push(item.id);
        if (burst.facts.of === "control") burst.facts.last = a.change;
        continue;
      }
      // A key seen before has used its plain id; otherwise only a timed id of another key can have.
      const timed = burst !== undefined || taken_by_timed(key, timed_at);
      let id = control.id;
      if (timed) {
        id = (control.timed ??= `${control.id}:`) + a.atMs;
        const times = timed_at.get(key);
        if (times) times.push(a.atMs);
        else timed_at.set(key, [a.atMs]);
      }
      const d = decision(a, item, id, key, "control", { of: "control", first: a.change, last: a.change });
      open.set(key, d);
      out.push(d);
    } else if (a.kind === "midi") {
      const key = `midi:${trackKey}:${a.clipId ?? a.clipName ?? a.id}`;
      out.push(decision(a, item, `decision:midi:${a.id}`, key, "midi", { of: "midi", edit: a.edit }));
    } else if (a.kind === "clip") {
      const key = `clip:${trackKey}:${a.event.event_type}:${(a.sampleName ?? a.clipName ?? a.id).toLowerCase()}`;
      const burst = open.get(key);
      if (burst && a.atMs - burst.endMs <= BURST_MS && burst.facts.of === "clip") {
        burst.endMs = a.atMs;
        burst.count++;
        burst.evidenceIds.push(item.id);
        burst.facts.placements.push(a.event);
        burst.outcome = "Placement pattern across the arrangement";
        continue;
      }
      const d = decision(a, item, `decision:clip:${a.id}`, key, "clip", { of: "clip", event: a.event, placements: [a.event] });
      open.set(key, d);
      out.push(d);
    } else if (a.kind === "moment") {
      out.push(decision(a, item, `decision:moment:${a.id}`, `moment:${a.id}`, "moment", { of: "moment" }));
    } else {
      const key = `structure:${trackKey}:${a.eventType}:${a.event.summary.toLowerCase()}`;
      out.push(decision(a, item, `decision:structure:${a.id}`, key, "structure", { of: "structure", eventType: a.eventType, event: a.event }));
    }
  }
  for (const d of grown) {
    if (d.facts.of !== "control") continue;
    const { first, last } = d.facts;
    const firstBefore = value_display(first.before_display_value, first.before_value_percent, first.before_value, first.unit);
    const lastAfter = value_display(last.after_display_value, last.after_value_percent, last.after_value, last.unit);
    d.outcome = firstBefore === lastAfter && lastAfter !== "—" ? `Returned to ${lastAfter}` : move_detail(firstBefore, lastAfter);
  }
  // Made in time order, so only decisions of one millisecond can be out of place.
  return in_order(out) ? out : out.sort(by_time_then_subject);
}

// Whether a list is already in decision order (a walk is cheaper than sorting a sorted list).
function in_order(list: Decision[]): boolean {
  for (let i = 1; i < list.length; i++) if (by_time_then_subject(list[i - 1], list[i]) > 0) return false;
  return true;
}

// The earliest evidence of each decision is the one change it counts as.
export function mark_counted_changes(decisions: Decision[], evidence: Map<string, EvidenceItem>): void {
  for (let i = 0; i < decisions.length; i++) {
    const d = decisions[i];
    let first: EvidenceItem | undefined;
    for (let j = 0; j < d.evidenceIds.length; j++) {
      const item = evidence.get(d.evidenceIds[j]);
      if (!item) continue;
      item.countsAsChange = false;
      if (!first || item.atMs < first.atMs || (item.atMs === first.atMs && item.id < first.id)) first = item;
    }
    if (first) first.countsAsChange = true;
  }
}

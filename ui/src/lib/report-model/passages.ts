// Activities cut into passages at pauses, with what each passage was about; passages grouped into
// sittings and chapters; the one-paragraph path summary.

import { hands_on, work_kind, type Activity } from "./activities";
import type { ParameterChange } from "./records";
import { and_list, lower, named, plural, value_display } from "./text";
import { add_counts, category, dominant, empty_counts, ranked, type WorkCounts, type WorkKind } from "./work";

export const PASSAGE_GAP_MS = 120_000;
const LONG_PASSAGE_MS = 480_000;
const SPLIT_GAP_MS = 45_000;
const SITTING_GAP_MS = 14_400_000;
const CHAPTER_GAP_MS = 600_000;
const MIN_CHAPTER_MS = 60_000;

export type PathPosition = "only" | "start" | "middle" | "finish";

export interface Marker {
  id: string;
  title: string;
  note?: string;
  atMs: number;
}

export interface ControlSummary {
  key: string;
  trackName?: string;
  deviceName?: string;
  parameterName?: string;
  moves: number;
  before: string;
  after: string;
}

export interface KindCounts {
  actionCount: number;
  controlMoveCount: number;
  midiEditCount: number;
  clipEventCount: number;
  structureEventCount: number;
  markerCount: number;
}

export interface PassageSummary extends KindCounts {
  id: string;
  order: number;
  pathPosition: PathPosition;
  activities: Activity[];
  workCounts: WorkCounts;
  primaryWorkCounts: WorkCounts;
  kind: WorkKind | "mixed";
  label: string;
  workKinds: WorkKind[];
  startMs: number;
  endMs: number;
  gapBeforeMs?: number;
  markers: Marker[];
  sourceLabels: string[];
  trackNames: string[];
  primaryTrackNames: string[];
  primaryTrackCounts: { name: string; count: number }[];
  primaryTrackName?: string;
  observedArrangementPositions: string[];
  firstAction?: string;
  lastAction?: string;
  controls: ControlSummary[];
}

export interface Sitting {
  id: string;
  order: number;
  startMs: number;
  endMs: number;
  passages: PassageSummary[];
}

// ---- cutting --------------------------------------------------------------------------------

function split_long(p: Activity[]): Activity[][] {
  if (p.length < 6 || p[p.length - 1].atMs - p[0].atMs <= LONG_PASSAGE_MS) return [p];
  let cut = -1;
  let widest = SPLIT_GAP_MS;
  for (let i = 2; i <= p.length - 4; i++) {
    const gap = p[i + 1].atMs - p[i].atMs;
    if (gap > widest) {
      widest = gap;
      cut = i;
    }
  }
  if (cut < 0) return [p];
  return [...split_long(p.slice(0, cut + 1)), ...split_long(p.slice(cut + 1))];
}

export function cut_passages(sorted: Activity[]): Activity[][] {
  const hands = sorted.filter(hands_on);
  const spine = hands.length ? hands : sorted;
  const cut: Activity[][] = [];
  for (const a of spine) {
    const last = cut[cut.length - 1];
    if (last && a.atMs - last[last.length - 1].atMs <= PASSAGE_GAP_MS) last.push(a);
    else cut.push([a]);
  }
  const passages = cut.flatMap(split_long);
  if (hands.length) {
    const spans = passages.map((p) => [p[0].atMs, p[p.length - 1].atMs] as const);
    for (const a of sorted) {
      if (hands_on(a)) continue;
      // Passages are in time order: only the one ending last before the activity and the next can be nearest.
      let lo = 0;
      let hi = spans.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (spans[mid][0] <= a.atMs) lo = mid + 1;
        else hi = mid;
      }
      let best = -1;
      let best_distance = Infinity;
      for (const i of [lo - 1, lo]) {
        if (i < 0 || i >= spans.length) continue;
        const [s, e] = spans[i];
        const d = a.atMs < s ? s - a.atMs : a.atMs > e ? a.atMs - e : 0;
        if (d < best_distance) {
          best_distance = d;
          best = i;
        }
      }
      if (best >= 0 && best_distance <= PASSAGE_GAP_MS) passages[best].push(a);
    }
    for (const p of passages) p.sort((x, y) => x.atMs - y.atMs || (x.id < y.id ? -1 : x.id > y.id ? 1 : 0));
  }
  return passages;
}

// ---- labels -----------------------------------------------------------------------------------

export const CLIP_TYPE_LABELS: Record<string, string> = {
  sample_added: "Sample added",
  audio_clip_added: "Audio clip added",
  audio_clip_recorded: "Audio recorded",
  midi_clip_recorded: "MIDI recorded",
  midi_clip_created: "MIDI clip created",
  clip_created: "Clip created",
};

export function clip_type_label(type: string): string {
  return CLIP_TYPE_LABELS[type] ?? "Clip created";
}

// A producer's controls are few and named again on every move: each subject is worded once (the
// words of a few thousand devices kept at most).
const subjects = new Map<string, Map<string, string>>();
const SUBJECT_DEVICES = 4096;

export function control_subject(deviceName: string | undefined, parameterName: string | undefined): string {
  const parameter = parameterName ?? "Unlabelled control";
  if (!deviceName) return parameter;
  let by_parameter = subjects.get(deviceName);
  if (!by_parameter) {
    if (subjects.size >= SUBJECT_DEVICES) subjects.clear();
    subjects.set(deviceName, (by_parameter = new Map()));
  }
  let subject = by_parameter.get(parameter);
  if (subject === undefined) by_parameter.set(parameter, (subject = `${deviceName} · ${parameter}`));
  return subject;
}

function action_label(a: Activity): string | undefined {
  if (a.kind === "move") return control_subject(a.deviceName, a.parameterName);
  if (a.kind === "midi") return a.clipName ? `MIDI edit · ${a.clipName}` : "MIDI edit";
  if (a.kind === "clip") {
    const name = a.sampleName ?? a.clipName;
    return name ? `${clip_type_label(a.event.event_type)} · ${name}` : clip_type_label(a.event.event_type);
  }
  return undefined;
}

export function observed_position(a: Activity): string | undefined {
  if (a.kind === "move") return named(a.change.observed_arrangement_position) ?? named(a.change.automation_start_position);
  if (a.kind === "midi") return named(a.edit.observed_arrangement_position);
  if (a.kind === "clip") return named(a.event.observed_arrangement_position);
  if (a.kind === "memory") return a.event.observedArrangementPosition;
  return undefined;
}

export function move_values(a: Activity & { kind: "move" }): { before: string; after: string } {
  const c = a.change;
  return {
    before: value_display(c.before_display_value, c.before_value_percent, c.before_value, c.unit),
    after: value_display(c.after_display_value, c.after_value_percent, c.after_value, c.unit),
  };
}

function names_by_count(list: Activity[]): { name: string; count: number }[] {
  const tally = new Map<string, number>();
  for (const a of list) if (a.trackName) tally.set(a.trackName, (tally.get(a.trackName) ?? 0) + 1);
  return [...tally]
    .map(([name, count]) => ({ name, count }))
    .sort((x, y) => y.count - x.count || (x.name < y.name ? -1 : x.name > y.name ? 1 : 0));
}

export function sort_controls(list: ControlSummary[]): ControlSummary[] {
  return list.sort((x, y) => y.moves - x.moves || (x.parameterName ?? "").localeCompare(y.parameterName ?? ""));
}

// A passage moves a few controls many times: each control's key is made once per spelling of its
// names, and its last value worded once, from its last move.
function controls_of(list: Activity[]): ControlSummary[] {
  const by = new Map<string, { summary: ControlSummary; last: ParameterChange }>();
  const keys = new Map<string | undefined, Map<string | undefined, Map<string | undefined, string>>>();
  for (let i = 0; i < list.length; i++) {
    const a = list[i];
    if (a.kind !== "move") continue;
    let by_device = keys.get(a.trackName);
    if (!by_device) keys.set(a.trackName, (by_device = new Map()));
    let by_parameter = by_device.get(a.deviceName);
    if (!by_parameter) by_device.set(a.deviceName, (by_parameter = new Map()));
    let key = by_parameter.get(a.parameterName);
    if (key === undefined) by_parameter.set(a.parameterName, (key = [lower(a.trackName), lower(a.deviceName), lower(a.parameterName)].join("\u0000")));
    const c = by.get(key);
    if (c) {
      c.summary.moves++;
      c.last = a.change;
    } else {
      const { before, after } = move_values(a);
      by.set(key, { summary: { key, trackName: a.trackName, deviceName: a.deviceName, parameterName: a.parameterName, moves: 1, before, after }, last: a.change });
    }
  }
  const out: ControlSummary[] = [];
  for (const { summary, last } of by.values()) {
    if (summary.moves > 1) summary.after = value_display(last.after_display_value, last.after_value_percent, last.after_value, last.unit);
    out.push(summary);
  }
  return sort_controls(out);
}

// ---- passage summaries ---------------------------------------------------------------------------

function position(i: number, n: number): PathPosition {
  if (n === 1) return "only";
  return i === 0 ? "start" : i === n - 1 ? "finish" : "middle";
}

export function kind_counts(list: Activity[]): KindCounts {
  let move = 0,
    midi = 0,
    clip = 0,
    memory = 0,
    moment = 0;
  for (const a of list) {
    if (a.kind === "move") move++;
    else if (a.kind === "midi") midi++;
    else if (a.kind === "clip") clip++;
    else if (a.kind === "memory") memory++;
    else moment++;
  }
  return {
    actionCount: move + midi + clip,
    controlMoveCount: move,
    midiEditCount: midi,
    clipEventCount: clip,
    structureEventCount: memory,
    markerCount: moment,
  };
}

export function work_counts(list: Activity[]): WorkCounts {
  const counts = empty_counts();
  for (const a of list) counts[work_kind(a)]++;
  return counts;
}

export function summarize_passage(list: Activity[], i: number, n: number, previous?: PassageSummary): PassageSummary {
  const hands = list.filter(hands_on);
  const span = hands.length ? hands : list;
  const workCounts = work_counts(list);
  const primaryWorkCounts = work_counts(hands);
  const d = dominant(hands.length ? primaryWorkCounts : workCounts);
  const startMs = span[0].atMs;
  const primary = names_by_count(hands);
  return {
    id: `passage-${i}-${list[0].atMs}`,
    order: i + 1,
    pathPosition: position(i, n),
    activities: list,
    workCounts,
    primaryWorkCounts,
    kind: d.kind,
    label: d.label,
    workKinds: ranked(workCounts),
    startMs,
    endMs: span[span.length - 1].atMs,
    gapBeforeMs: previous ? Math.max(0, startMs - previous.endMs) : undefined,
    ...kind_counts(list),
    markers: list.flatMap((a) => (a.kind === "moment" ? [{ id: a.id, title: a.title, note: a.note, atMs: a.atMs }] : [])),
    sourceLabels: [...new Set(list.flatMap((a) => (a.sourceLabel ? [a.sourceLabel] : [])))],
    trackNames: names_by_count(list).map((t) => t.name),
    primaryTrackNames: primary.map((t) => t.name),
    primaryTrackCounts: primary,
    primaryTrackName: primary[0]?.name,
    observedArrangementPositions: [...new Set(hands.flatMap((a) => observed_position(a) ?? []))],
    firstAction: hands.length ? action_label(hands[0]) : undefined,
    lastAction: hands.length ? action_label(hands[hands.length - 1]) : undefined,
    controls: controls_of(list),
  };
}

export function summarize_passages(passages: Activity[][]): PassageSummary[] {
  const out: PassageSummary[] = [];
  passages.forEach((p, i) => out.push(summarize_passage(p, i, passages.length, out[i - 1])));
  return out;
}

export function sittings_of(passages: PassageSummary[]): Sitting[] {
  const out: Sitting[] = [];
  for (const p of passages) {
    const last = out[out.length - 1];
    if (last && (p.gapBeforeMs ?? 0) < SITTING_GAP_MS) {
      last.passages.push(p);
      last.endMs = p.endMs;
    } else {
      out.push({ id: `sitting-${out.length}-${p.startMs}`, order: out.length + 1, startMs: p.startMs, endMs: p.endMs, passages: [p] });
    }
  }
  return out;
}

// ---- path summary ---------------------------------------------------------------------------------

function passage_phrase(p: PassageSummary): string {
  if (p.kind === "moment") return "a marked moment";
  if (p.kind !== "mixed") return category(p.kind).phrase;
  const kinds = p.workKinds.slice(0, 3);
  return kinds.length ? and_list(kinds.map((k) => (k === "moment" ? "a marked moment" : category(k).phrase))) : "mixed work";
}

function on_phrase(p: PassageSummary): string {
  if (p.kind !== "mixing" && p.primaryTrackName) return ` on ${p.primaryTrackName}`;
  const [a, b] = p.primaryTrackNames;
  if (a === undefined) return "";
  if (b === undefined) return ` on ${a}`;
  const more = p.primaryTrackNames.length - 2;
  return ` across ${a} and ${b}${more > 0 ? ` and ${plural(more, "more track", "more tracks")}` : ""}`;
}

export function path_summary(passages: PassageSummary[]): string | undefined {
  if (passages.length === 0) return undefined;
  const total = empty_counts();
  for (const p of passages) for (const k of Object.keys(total) as WorkKind[]) total[k] += p.workCounts[k];
  const labels = ranked(total)
    .slice(0, 3)
    .map((k) => category(k).label);
  const focus = labels.length ? and_list(labels) : "captured work";
  if (passages.length === 1) return `This session focused on ${focus}${on_phrase(passages[0])}.`;
  const tracks = new Set(passages.flatMap((p) => p.primaryTrackNames)).size;
  const across = tracks ? ` across ${plural(tracks, "track", "tracks")}` : "";
  const first = passages[0];
  const last = passages[passages.length - 1];
  return (
    `This session focused on ${focus}${across}. It opened with ${passage_phrase(first)}${on_phrase(first)}` +
    ` and closed with ${passage_phrase(last)}${on_phrase(last)}.`
  );
}

// ---- chapters and hands-on time -------------------------------------------------------------------

const same_names = (a: string[], b: string[]) => a.length > 0 && a.length === b.length && a.every((n) => b.includes(n));

// What the merge rule looks at, kept as running sums so a long chapter is not summarised again per passage.
interface ChapterState {
  passages: PassageSummary[];
  endMs: number;
  actionCount: number;
  workCounts: WorkCounts;
  primaryWorkCounts: WorkCounts;
  trackCounts: Map<string, number>;
  kind: WorkKind | "mixed";
  primaryTrackNames: string[];
}

function chapter_state(p: PassageSummary): ChapterState {
  return {
    passages: [p],
    endMs: p.endMs,
    actionCount: p.actionCount,
    workCounts: { ...p.workCounts },
    primaryWorkCounts: { ...p.primaryWorkCounts },
    trackCounts: new Map(p.primaryTrackCounts.map((t) => [t.name, t.count])),
    kind: p.kind,
    primaryTrackNames: p.primaryTrackNames,
  };
}

function absorb(c: ChapterState, p: PassageSummary): void {
  c.passages.push(p);
  c.endMs = Math.max(c.endMs, p.endMs);
  c.actionCount += p.actionCount;
  add_counts(c.workCounts, p.workCounts);
  add_counts(c.primaryWorkCounts, p.primaryWorkCounts);
  for (const t of p.primaryTrackCounts) c.trackCounts.set(t.name, (c.trackCounts.get(t.name) ?? 0) + t.count);
  c.kind = dominant(c.actionCount ? c.primaryWorkCounts : c.workCounts).kind;
  c.primaryTrackNames = [...c.trackCounts]
    .sort((x, y) => y[1] - x[1] || (x[0] < y[0] ? -1 : x[0] > y[0] ? 1 : 0))
    .map(([name]) => name);
}

function chapter_summary(c: ChapterState): PassageSummary {
  const [first] = c.passages;
  if (c.passages.length === 1) return first;
  const last = c.passages[c.passages.length - 1];
  const merged = summarize_passage(
    c.passages.flatMap((p) => p.activities),
    first.order - 1,
    1,
    undefined,
  );
  return {
    ...merged,
    id: first.id,
    startMs: first.startMs,
    endMs: c.endMs,
    gapBeforeMs: first.gapBeforeMs,
    firstAction: first.firstAction ?? last.firstAction,
    lastAction: last.lastAction ?? first.lastAction,
  };
}

// Consecutive passages on the same material close together read as one chapter of work.
export function chapters_of(passages: PassageSummary[]): PassageSummary[] {
  const states: ChapterState[] = [];
  for (const p of passages) {
    const c = states[states.length - 1];
    const joins =
      c &&
      p.startMs - c.endMs <= CHAPTER_GAP_MS &&
      ((c.kind === "mixing" && p.kind === "mixing") ||
        (same_names(c.primaryTrackNames, p.primaryTrackNames) && (c.kind === p.kind || (c.actionCount <= 2 && p.actionCount <= 2))));
    if (joins) absorb(c, p);
    else states.push(chapter_state(p));
  }
  const out = states.map(chapter_summary);
  return out.map((c, i) => ({ ...c, order: i + 1, pathPosition: position(i, out.length) }));
}

export function hands_on_ms(chapters: PassageSummary[]): number {
  return chapters.reduce((sum, c) => sum + Math.max(MIN_CHAPTER_MS, c.endMs - c.startMs), 0);
}

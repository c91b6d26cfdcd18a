// The report object every report view reads, built from the capture records of one or more takes.

import { analyse, type Analysis } from "./analysis";
import { coverage_of, type Coverage } from "./coverage";
import { decisions_of, mark_counted_changes, type Decision } from "./decisions";
import { evidence_item, track_index, type EvidenceItem } from "./evidence";
import { fold_structure } from "./folding";
import { lazily } from "./lazy";
import { hands_on_ms, type PassageSummary } from "./passages";
import type { CaptureRecord, ProjectSchema, TakeRecord } from "./records";
import { beats_per_bar } from "./spans";
import {
  control_keys_by_item,
  ledger_of,
  lessons_of,
  series_of,
  track_rows,
  trust_of,
  work_sections,
  type Ledger,
  type Lesson,
  type SeriesBucket,
  type TrackRow,
  type Trust,
  type WorkSection,
} from "./summaries";

export const NOT_ENOUGH_WORK = "Tavrin has not seen enough work yet to describe this version.";
export const NO_CAPTURES = "A version report needs at least one capture";

export interface Report {
  session: TakeRecord;
  schema: ProjectSchema | null;
  analysis: Analysis;
  trust: Trust;
  handsOnMs: number;
  wallClockMs: number;
  activityStartMs?: number;
  activityEndMs?: number;
  chapters: PassageSummary[];
  ledger: Ledger;
  summaryText: string;
  tracks: TrackRow[];
  decisions: Decision[];
  workSections: WorkSection[];
  lessons: Lesson[];
  series: SeriesBucket[];
  evidence: Map<string, EvidenceItem>;
}

// Several takes read as one: the latest take's record spanning from the first start to the last end.
function merged_take(sorted: CaptureRecord[]): TakeRecord {
  const sessions = sorted.map((c) => c.session);
  const latest = sessions[sessions.length - 1];
  const open = sessions.some((s) => s.ended_at_ms === null || s.ended_at_ms === undefined);
  const events = sessions.flatMap((s) => s.events);
  return {
    ...latest,
    started_at_ms: sessions[0].started_at_ms,
    ended_at_ms: open ? null : Math.max(...sessions.map((s) => s.ended_at_ms as number)),
    event_count: events.length,
    creative_event_count: sessions.reduce((n, s) => n + s.creative_event_count, 0),
    heartbeat_count: sessions.reduce((n, s) => n + s.heartbeat_count, 0),
    events,
  };
}

export function build_report(captures: CaptureRecord[]): Report {
  if (captures.length === 0) throw new Error(NO_CAPTURES);
  const sorted = [...captures].sort((a, b) => a.session.started_at_ms - b.session.started_at_ms);
  const single = sorted.length === 1;
  const session = single ? sorted[0].session : merged_take(sorted);
  const schema = single ? sorted[0].schema : ([...sorted].reverse().find((c) => c.schema)?.schema ?? null);
  const analysis = analyse(sorted);
  const activities = analysis.activities;

  const tracks = track_index(activities, schema);
  const items = activities.map((a) => evidence_item(a, tracks, session.id));
  const evidence = new Map<string, EvidenceItem>();
  for (let i = 0; i < items.length; i++) evidence.set(items[i].id, items[i]);
  const control_keys: (string | undefined)[] = [];
  const decisions = fold_structure(decisions_of(activities, items, tracks, control_keys), beats_per_bar(schema));
  mark_counted_changes(decisions, evidence);

  // The rest is read by the Log, the exports or no view at all: made when first read.
  let coverage: Coverage | undefined;
  const coverage_now = () => (coverage ??= coverage_of(session.events));
  let rows: TrackRow[] | undefined;
  // A control move's decision key is its own while every item is one activity's (as many items as
  // activities); an item sent twice goes by the decisions that hold it.
  const control_key_of = activities.length === evidence.size ? (i: number) => control_keys[i] : control_keys_by_item(decisions, items);
  const rows_now = () => (rows ??= track_rows(activities, schema, tracks, coverage_now(), items, control_key_of));
  const first = activities[0]?.atMs;
  const last = activities[activities.length - 1]?.atMs;
  return lazily(
    {
      session,
      schema,
      analysis,
      wallClockMs: first === undefined || last === undefined ? 0 : last - first,
      activityStartMs: first,
      activityEndMs: last,
      decisions,
      evidence,
    } as Report,
    {
      trust: () => trust_of(sorted.every((c) => c.session.take_origin === "scanned"), session.events.length, coverage_now(), rows_now()),
      handsOnMs: () => hands_on_ms(analysis.chapters),
      chapters: () => analysis.chapters,
      ledger: () => ledger_of(activities, decisions, rows_now(), schema),
      summaryText: () => analysis.pathSummary ?? NOT_ENOUGH_WORK,
      tracks: rows_now,
      workSections: () => work_sections(decisions, activities.length === evidence.size),
      lessons: () => lessons_of(rows_now(), decisions, evidence.size),
      series: () => series_of(activities),
    },
  );
}

// The number of changes a sitting holds: its report's decisions.
export function change_count(captures: CaptureRecord[]): number {
  return captures.length === 0 ? 0 : build_report(captures).decisions.length;
}

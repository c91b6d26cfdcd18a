// The first half of the report: every take's activities merged, cut into passages, summarised.

import { hands_on, take_activities, compare_activities, type Activity, type TakeActivities } from "./activities";
import {
  chapters_of,
  cut_passages,
  kind_counts,
  path_summary,
  sittings_of,
  summarize_passages,
  work_counts,
  type KindCounts,
  type PassageSummary,
  type Sitting,
} from "./passages";
import type { CaptureRecord } from "./records";
import { lazily } from "./lazy";
import { lower, named } from "./text";
import type { WorkCounts } from "./work";

export interface Analysis extends KindCounts {
  activities: Activity[];
  passages: PassageSummary[];
  chapters: PassageSummary[];
  sittings: Sitting[];
  pathSummary?: string;
  trackCount: number;
  workCounts: WorkCounts;
  duplicateReportCount: number;
  openingStateEventCount: number;
}

// Tracks counted by id; a name stands for the first id seen with it.
export function track_count(list: Activity[]): number {
  const id_of_name = new Map<string, string>();
  const keys = new Set<string>();
  for (const a of list) {
    const id = named(a.trackId);
    const name = lower(named(a.trackName));
    if (id !== undefined && name && !id_of_name.has(name)) id_of_name.set(name, id);
  }
  for (const a of list) {
    const id = named(a.trackId);
    if (id !== undefined) keys.add(`id:${id}`);
    else {
      const name = lower(named(a.trackName));
      const mapped = id_of_name.get(name);
      keys.add(mapped !== undefined ? `id:${mapped}` : `name:${name}`);
    }
  }
  return keys.size;
}

// A take's activities depend on its records alone: a report rebuilt while one take grows reuses
// those of the takes whose records it was handed again.
const known = new WeakMap<CaptureRecord, Map<boolean, TakeActivities>>();
function activities_of(record: CaptureRecord, several: boolean): TakeActivities {
  let byMode = known.get(record);
  if (!byMode) known.set(record, (byMode = new Map()));
  let found = byMode.get(several);
  if (!found) byMode.set(several, (found = take_activities(record, several)));
  return found;
}

export function analyse(captures: CaptureRecord[]): Analysis {
  const several = captures.length > 1;
  let duplicateReportCount = 0;
  let openingStateEventCount = 0;
  const lists: Activity[][] = [];
  for (const c of captures) {
    const t = activities_of(c, several);
    duplicateReportCount += t.duplicateReportCount;
    openingStateEventCount += t.openingStateEventCount;
    lists.push(t.activities);
  }
  // A copy: the take's own list is kept for the next build.
  const activities = lists.length === 1 ? lists[0].slice() : lists.flat();
  if (several) activities.sort(compare_activities);
  // Passages, chapters and the counts are read by no view the Report opens on: made when asked.
  let passages: PassageSummary[] | undefined;
  const passages_of = () => (passages ??= summarize_passages(cut_passages(activities)));
  let counts: KindCounts | undefined;
  const counts_of = () => (counts ??= kind_counts(activities));
  return lazily({ activities, duplicateReportCount, openingStateEventCount } as Analysis, {
    passages: passages_of,
    chapters: () => chapters_of(passages_of()),
    sittings: () => sittings_of(passages_of()),
    pathSummary: () => path_summary(passages_of()),
    actionCount: () => counts_of().actionCount,
    controlMoveCount: () => counts_of().controlMoveCount,
    midiEditCount: () => counts_of().midiEditCount,
    clipEventCount: () => counts_of().clipEventCount,
    structureEventCount: () => counts_of().structureEventCount,
    markerCount: () => counts_of().markerCount,
    trackCount: () => track_count(activities.filter(hands_on)),
    workCounts: () => work_counts(activities),
  });
}

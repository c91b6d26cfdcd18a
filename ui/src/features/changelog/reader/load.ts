// How the reader reads a version: each sitting's decisions from the core, newest sitting first (the
// one the screen opens on), a page at a time, the tour's sample takes built here, and the observed saves.

import { invoke } from "../../../lib/bridge";
import type { ObservedSave } from "../../../lib/history";
import { is_sample_id, sample_record } from "../../../lib/report-model";
import type { Take } from "../../../lib/types";
import {
  BULK_DECISIONS,
  next_ask,
  PAGE_DECISIONS,
  read_version,
  sample_source,
  sittings_of,
  with_page,
  type CardRecord,
  type Reading,
  type SittingAnswer,
  type SittingReport,
  type SittingSource,
} from "./reading";

export type Call = <T>(command: string, args: Record<string, unknown>) => Promise<T>;

export const core_source = (call: Call = invoke): SittingSource => ({
  read: (sessionIds, page) => call<SittingAnswer>("load_changelog_sitting", { sessionIds, ...page }),
  evidence: (sessionIds, decisionId) => call<CardRecord[] | null>("load_changelog_evidence", { sessionIds, decisionId }),
  decision_of: (sessionIds, evidenceId) => call<string | null>("find_changelog_evidence", { sessionIds, evidenceId }),
});

// How much of a sitting a reading holds: its first `head` and last `tail` decisions, or every one.
export interface Extent {
  head: number;
  tail: number;
  complete: boolean;
}

// A sitting read afresh: the first page at the end the screen starts from (its newest edits when they
// come first), or as much as the reading before held.
export const first_extent = (newestFirst: boolean): Extent =>
  newestFirst ? { head: 0, tail: PAGE_DECISIONS, complete: false } : { head: PAGE_DECISIONS, tail: 0, complete: false };

// Every decision of a sitting: what a grouped reading or a search shows from its first screen.
export const WHOLE: Extent = { head: 0, tail: 0, complete: true };

export const extent_of = (report: Pick<SittingReport, "head" | "tail" | "complete">): Extent => ({
  head: report.head.length,
  tail: report.tail.length,
  complete: report.complete,
});

// The source that reads a group of takes: the tour's samples here, the others from the core.
export function version_source(takes: Take[], call: Call = invoke): SittingSource {
  const ids = takes.map((t) => t.id);
  const own = core_source(call);
  const samples = sample_source(ids.filter(is_sample_id).map(sample_record));
  const of = (group: string[]) => (group.every(is_sample_id) ? samples : own);
  return {
    read: (group, page) => of(group).read(group, page),
    evidence: (group, decisionId) => of(group).evidence(group, decisionId),
    decision_of: (group, evidenceId) => of(group).decision_of(group, evidenceId),
  };
}

// The answers that give one sitting the extent asked for. The first of a partial reading carries every
// decision's time; a whole one asks for none, its decisions carry them.
async function read_extent(source: SittingSource, ids: string[], want: Extent): Promise<SittingAnswer[]> {
  const answers: SittingAnswer[] = [];
  let held: Pick<SittingReport, "head" | "tail" | "total" | "times" | "complete"> = { head: [], tail: [], total: -1, times: [], complete: false };
  // Whether the ask grew that end: a sitting that shrank meanwhile can answer an empty page.
  const ask = async (end: "head" | "tail", limit: number) => {
    const answer = await source.read(ids, { ...next_ask(held, end, limit), times: answers.length === 0 && !want.complete });
    answers.push(answer);
    const had = held[end].length;
    held = with_page(held, answer);
    return held.complete || held[end].length > had;
  };
  const grow = async (end: "head" | "tail", count: number) => {
    while (!held.complete && held[end].length < count && (await ask(end, Math.min(BULK_DECISIONS, count - held[end].length))));
  };
  if (want.complete) await grow("head", Number.POSITIVE_INFINITY);
  else {
    await grow("head", want.head);
    await grow("tail", want.tail);
    if (answers.length === 0) await ask("head", PAGE_DECISIONS);
  }
  return answers;
}

// `extent`: how much of each sitting (by its id) to read; a sitting not named gets `first_extent`, or
// is read whole when the screen shows every edit at once (`whole`).
export async function load_reading(
  takes: Take[],
  call: Call = invoke,
  extent: (sessionId: string) => Extent | null = () => null,
  newestFirst = false,
  whole = false,
): Promise<Reading> {
  const ids = takes.map((t) => t.id);
  const source = version_source(takes, call);
  const groups = sittings_of(takes);
  const answers: SittingAnswer[][] = new Array(groups.length);
  for (let i = groups.length - 1; i >= 0; i--)
    answers[i] = await read_extent(source, groups[i].takes.map((t) => t.id), extent(groups[i].id) ?? (whole ? WHOLE : first_extent(newestFirst)));
  const others = ids.filter((id) => !is_sample_id(id));
  const saves = others.length > 0 ? await call<ObservedSave[] | null>("get_observed_saves", { sessionIds: others }) : [];
  return read_version(takes, answers, saves ?? [], source);
}

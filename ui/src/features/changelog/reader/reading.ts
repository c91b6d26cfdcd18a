// A reading of one version: its takes grouped into sittings, each with its saves and the decisions
// its lines are phrased from. The core builds each sitting's decisions from the stored records and
// sends them a page at a time (a long take has tens of thousands; the screen shows a few dozen): the
// first ones and the last ones, more as the producer scrolls to the end of what is shown, and the
// rest when a search or a grouped reading needs every one. A card asks for its decision's evidence
// when it opens. Pure, apart from those asks.

import { evidence_text, type Meter } from "../../../lib/changelog-lines";
import { sittings, type ObservedSave, type Sitting } from "../../../lib/history";
import { build_report, type CaptureRecord, type Decision } from "../../../lib/report-model";
import type { ProjectSchema } from "../../../lib/report-model/records";
import type { Take } from "../../../lib/types";

// A decision as the reader holds it: its evidence as a count and the texts search looks in.
export type ReaderDecision = Omit<Decision, "evidenceIds"> & { evidenceCount: number; evidenceText: string };

// One evidence item as a card lists it.
export interface CardRecord {
  id: string;
  atMs: number;
  track?: string;
  subject: string;
  detail: string;
  position?: string;
}

// What a meter is read from: a capture's start and its layout.
export interface CaptureLayout {
  session: { id: string; started_at_ms: number };
  schema: ProjectSchema | null;
}

// One page of a sitting's decisions as `load_changelog_sitting` answers it: `total` decisions in
// all, the page's first at place `start` (without them, the whole sitting); `times` (every
// decision's time) when asked for.
export interface SittingAnswer {
  captures: CaptureLayout[];
  schema: ProjectSchema | null;
  total?: number;
  start?: number;
  times?: number[];
  decisions: ReaderDecision[];
}

// What one ask for a sitting's decisions wants: `limit` decisions after the first `offset` ones,
// counted from the end with `fromEnd`; `times` adds every decision's time.
export interface PageAsk {
  offset: number;
  limit: number;
  fromEnd: boolean;
  times?: boolean;
}

// A screenful and more: what a sitting first shows and each scroll to its end adds.
export const PAGE_DECISIONS = 200;
// The most one ask holds, for reading the rest of a sitting at once.
export const BULK_DECISIONS = 5_000;

export interface SittingReport {
  // Once `complete`, every decision in time order; before, the first ones (`head`) then the last ones.
  decisions: ReaderDecision[];
  head: ReaderDecision[];
  tail: ReaderDecision[];
  complete: boolean;
  total: number;
  times: number[]; // every decision's time, in order
  schema: ProjectSchema | null;
  // The items a card lists; null when the decision is no longer there.
  evidence: (decisionId: string) => Promise<CardRecord[] | null>;
  // The decision holding an evidence item another screen points at, if any.
  decision_of: (evidenceId: string) => Promise<string | null>;
}

export interface ReadSitting {
  sitting: Sitting;
  sessionId: string;
  captureIds: string[];
  saves: number[]; // times of its observed saves, ascending
  startedAtMs: number;
  endedAtMs: number;
  merged: boolean;
  report: SittingReport;
}

export interface Reading {
  sittings: ReadSitting[]; // newest first
  meter: Meter | null;
}

// The newest capture whose schema has a numeric meter gives it; a change anywhere makes it unknown.
export function meter_of(captures: CaptureLayout[]): Meter | null {
  const newestFirst = [...captures].sort((a, b) => b.session.started_at_ms - a.session.started_at_ms);
  if (newestFirst.some((c) => c.schema?.meter_changed)) return null;
  const withMeter = newestFirst.find(
    (c) => typeof c.schema?.signature_numerator === "number" && typeof c.schema?.signature_denominator === "number",
  );
  const n = withMeter?.schema?.signature_numerator;
  const d = withMeter?.schema?.signature_denominator;
  return typeof n === "number" && typeof d === "number" && n > 0 && d > 0 ? { numerator: n, denominator: d } : null;
}

// Reads one sitting's takes (in the library's order); `evidence` and `decision_of` ask the core again.
export interface SittingSource {
  read: (takeIds: string[], page?: PageAsk) => Promise<SittingAnswer>;
  evidence: (takeIds: string[], decisionId: string) => Promise<CardRecord[] | null>;
  decision_of: (takeIds: string[], evidenceId: string) => Promise<string | null>;
}

// The sittings of a version's takes as the library groups them (their set paths decide which
// merge), oldest first: what the reader asks the core for, one sitting at a time.
export const sittings_of = (takes: Take[]): Sitting[] => sittings(takes);

type Held = Pick<SittingReport, "decisions" | "head" | "tail" | "complete" | "total" | "times">;

// The decisions a sitting holds once a page is put with those it had: the first ones grow at the
// head, the last ones at the tail. When the total changed (a take still growing) the first ones stay
// where they were and the last ones are read again.
export function with_page(report: Pick<SittingReport, "head" | "tail" | "total" | "times">, asked: SittingAnswer): Held {
  // An answer without a place is a whole sitting.
  const answer = { ...asked, total: asked.total ?? asked.decisions.length, start: asked.start ?? 0 };
  const same = answer.total === report.total;
  let head = report.head.slice(0, Math.min(report.head.length, answer.total));
  let tail = same ? report.tail : [];
  const start = answer.start;
  const end = start + answer.decisions.length;
  if (start <= head.length && end > head.length) head = head.concat(answer.decisions.slice(head.length - start));
  const tailStart = answer.total - tail.length;
  if (start < tailStart && end >= tailStart)
    tail = answer.decisions.slice(0, tailStart - start).concat(tail);
  const complete = head.length + tail.length >= answer.total;
  const decisions = complete ? head.concat(tail.slice(head.length + tail.length - answer.total)) : head.concat(tail);
  return { decisions, head, tail, complete, total: answer.total, times: answer.times ?? report.times };
}

const EMPTY: Pick<SittingReport, "head" | "tail" | "total" | "times"> = { head: [], tail: [], total: -1, times: [] };

// The next ask that grows a sitting at one end: its head (oldest first) or its tail.
export function next_ask(report: Pick<SittingReport, "head" | "tail">, end: "head" | "tail", limit = PAGE_DECISIONS): PageAsk {
  return end === "head" ? { offset: report.head.length, limit, fromEnd: false } : { offset: report.tail.length, limit, fromEnd: true };
}

// `answers`: the answers for each of `sittings_of(takes)`, in that order; the first of each carries
// every decision's time, unless they read the sitting whole.
export function read_version(
  takes: Take[],
  answers: SittingAnswer[][],
  saves: ObservedSave[],
  source: Pick<SittingSource, "evidence" | "decision_of">,
): Reading {
  const out: ReadSitting[] = [];
  const captures: CaptureLayout[] = [];
  sittings_of(takes).forEach((s, i) => {
    const own_answers = answers[i];
    const ids = s.takes.map((t) => t.id);
    const own = new Set(ids);
    captures.push(...own_answers[0].captures);
    let held: Held = with_page(EMPTY, own_answers[0]);
    for (const a of own_answers.slice(1)) held = with_page(held, a);
    // Read whole without them: every decision's time is its own.
    if (!own_answers.some((a) => a.times)) held = { ...held, times: held.decisions.map((d) => d.atMs) };
    out.push({
      sitting: s,
      sessionId: s.id,
      captureIds: ids,
      saves: saves
        .filter((v) => own.has(v.session_id))
        .map((v) => v.saved_at_ms)
        .sort((a, b) => a - b),
      startedAtMs: s.start_ms,
      endedAtMs: s.end_ms,
      merged: s.merged,
      report: {
        ...held,
        schema: own_answers[own_answers.length - 1].schema,
        evidence: (decisionId) => source.evidence(ids, decisionId),
        decision_of: (evidenceId) => source.decision_of(ids, evidenceId),
      },
    });
  });
  return { sittings: out.reverse(), meter: meter_of(captures) };
}

// A reading with one sitting's page put in.
export function with_sitting_page(reading: Reading, sessionId: string, answer: SittingAnswer): Reading {
  return {
    ...reading,
    sittings: reading.sittings.map((x) => (x.sessionId === sessionId ? { ...x, report: { ...x.report, ...with_page(x.report, answer), schema: answer.schema } } : x)),
  };
}

// The tour's sample takes have their records built in, as the Report has; the core knows nothing of
// them: their sittings are built here, as the core builds the others.
export function sample_source(records: CaptureRecord[]): SittingSource {
  const built = new Map<string, ReturnType<typeof build_report>>();
  const report_of = (ids: string[]) => {
    const key = ids.join(",");
    let report = built.get(key);
    if (!report) {
      const own = ids.map((id) => records.find((r) => r.session.id === id)).filter((r) => r !== undefined);
      built.set(key, (report = build_report(own)));
    }
    return report;
  };
  const find = (ids: string[], decisionId: string) => report_of(ids).decisions.find((d) => d.id === decisionId);
  return {
    read: async (ids, page) => {
      const report = report_of(ids);
      const total = report.decisions.length;
      const skipped = Math.min(page?.offset ?? 0, total);
      const count = Math.min(page?.limit ?? total, total - skipped);
      const start = page?.fromEnd ? total - skipped - count : skipped;
      return {
        captures: ids.flatMap((id) => records.filter((r) => r.session.id === id)),
        schema: report.schema,
        total,
        start,
        ...(page?.times ? { times: report.decisions.map((d) => d.atMs) } : {}),
        decisions: report.decisions.slice(start, start + count).map(({ evidenceIds, ...d }) => ({
          ...d,
          evidenceCount: evidenceIds.length,
          evidenceText: evidence_text({ ...d, evidenceIds }, report.evidence),
        })),
      };
    },
    evidence: async (ids, decisionId) => {
      const d = find(ids, decisionId);
      if (!d) return null;
      return d.evidenceIds.flatMap((id) => {
        const e = report_of(ids).evidence.get(id);
        return e ? [{ id: e.id, atMs: e.atMs, track: e.track, subject: e.subject, detail: e.detail, position: e.position }] : [];
      });
    },
    decision_of: async (ids, evidenceId) => report_of(ids).decisions.find((d) => d.evidenceIds.includes(evidenceId))?.id ?? null,
  };
}

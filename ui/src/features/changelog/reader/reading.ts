// A reading of one version: its takes grouped into sittings, each with its saves and the decisions
// its lines are phrased from. The core builds each sitting's decisions from the stored records and
// sends only them (a long take's couple of hundred thousand records stay in the core); a card asks
// for its decision's evidence when it opens. Pure, apart from those asks.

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

// One sitting's decisions as `load_changelog_sitting` answers them.
export interface SittingAnswer {
  captures: CaptureLayout[];
  schema: ProjectSchema | null;
  decisions: ReaderDecision[];
}

export interface SittingReport {
  decisions: ReaderDecision[];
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
  read: (takeIds: string[]) => Promise<SittingAnswer>;
  evidence: (takeIds: string[], decisionId: string) => Promise<CardRecord[] | null>;
  decision_of: (takeIds: string[], evidenceId: string) => Promise<string | null>;
}

// The sittings of a version's takes as the library groups them (their set paths decide which
// merge), oldest first: what the reader asks the core for, one sitting at a time.
export const sittings_of = (takes: Take[]): Sitting[] => sittings(takes);

// `answers`: each of `sittings_of(takes)`'s answer, in that order.
export function read_version(
  takes: Take[],
  answers: SittingAnswer[],
  saves: ObservedSave[],
  source: Pick<SittingSource, "evidence" | "decision_of">,
): Reading {
  const out: ReadSitting[] = [];
  const captures: CaptureLayout[] = [];
  sittings_of(takes).forEach((s, i) => {
    const answer = answers[i];
    const ids = s.takes.map((t) => t.id);
    const own = new Set(ids);
    captures.push(...answer.captures);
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
        decisions: answer.decisions,
        schema: answer.schema,
        evidence: (decisionId) => source.evidence(ids, decisionId),
        decision_of: (evidenceId) => source.decision_of(ids, evidenceId),
      },
    });
  });
  return { sittings: out.reverse(), meter: meter_of(captures) };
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
    read: async (ids) => {
      const report = report_of(ids);
      return {
        captures: ids.flatMap((id) => records.filter((r) => r.session.id === id)),
        schema: report.schema,
        decisions: report.decisions.map(({ evidenceIds, ...d }) => ({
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

// How the reader reads a version: each sitting's decisions from the core, newest sitting first (the
// one the screen opens on), the tour's sample takes built here, and the observed saves.

import { invoke } from "../../../lib/bridge";
import type { ObservedSave } from "../../../lib/history";
import { is_sample_id, sample_record } from "../../../lib/report-model";
import type { Take } from "../../../lib/types";
import { read_version, sample_source, sittings_of, type CardRecord, type Reading, type SittingAnswer, type SittingSource } from "./reading";

export type Call = <T>(command: string, args: Record<string, unknown>) => Promise<T>;

export const core_source = (call: Call = invoke): SittingSource => ({
  read: (sessionIds) => call<SittingAnswer>("load_changelog_sitting", { sessionIds }),
  evidence: (sessionIds, decisionId) => call<CardRecord[] | null>("load_changelog_evidence", { sessionIds, decisionId }),
  decision_of: (sessionIds, evidenceId) => call<string | null>("find_changelog_evidence", { sessionIds, evidenceId }),
});

export async function load_reading(takes: Take[], call: Call = invoke): Promise<Reading> {
  const ids = takes.map((t) => t.id);
  const own = core_source(call);
  const samples = sample_source(ids.filter(is_sample_id).map(sample_record));
  const of = (group: string[]) => (group.every(is_sample_id) ? samples : own);
  const source: SittingSource = {
    read: (group) => of(group).read(group),
    evidence: (group, decisionId) => of(group).evidence(group, decisionId),
    decision_of: (group, evidenceId) => of(group).decision_of(group, evidenceId),
  };
  const groups = sittings_of(takes);
  const answers: SittingAnswer[] = new Array(groups.length);
  for (let i = groups.length - 1; i >= 0; i--) answers[i] = await source.read(groups[i].takes.map((t) => t.id));
  const others = ids.filter((id) => !is_sample_id(id));
  const saves = others.length > 0 ? await call<ObservedSave[] | null>("get_observed_saves", { sessionIds: others }) : [];
  return read_version(takes, answers, saves ?? [], source);
}

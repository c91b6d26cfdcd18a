// Reads a version's sittings: at once on a new set of takes, else 250 ms after the last change,
// keeping the last reading on screen; a failed later reading keeps the last one. The core builds
// each sitting (newest first) and keeps what it built for the cards' evidence and the next reading,
// and gives it back once the reader closes.

import { useEffect, useRef, useState } from "react";
import { invoke } from "../../../lib/bridge";
import { edit_counter } from "../../../lib/edit-counts/useEditCounting";
import { sittings, type ObservedSave } from "../../../lib/history";
import { is_sample_id, sample_record } from "../../../lib/report-model";
import type { Take } from "../../../lib/types";
import { read_version, sample_source, sittings_of, type CardRecord, type Reading, type SittingAnswer, type SittingSource } from "./reading";

export const REREAD_DELAY_MS = 250;

export interface ReadingState {
  reading: Reading | null;
  failed: "first" | "later" | null;
  retry: () => void;
}

export const core_source: SittingSource = {
  read: (sessionIds) => invoke<SittingAnswer>("load_changelog_sitting", { sessionIds }),
  evidence: (sessionIds, decisionId) => invoke<CardRecord[] | null>("load_changelog_evidence", { sessionIds, decisionId }),
  decision_of: (sessionIds, evidenceId) => invoke<string | null>("find_changelog_evidence", { sessionIds, evidenceId }),
};

export function useReading(takes: Take[], eventCount: number, refreshCount: number): ReadingState {
  const key = takes.map((t) => t.id).join(",");
  const [reading, setReading] = useState<{ key: string; value: Reading } | null>(null);
  const [failed, setFailed] = useState<"first" | "later" | null>(null);
  const [retries, setRetries] = useState(0);
  const latest = useRef(0);
  const takesRef = useRef(takes);
  takesRef.current = takes;
  const shownKey = reading?.key ?? null;

  useEffect(() => {
    if (key === "") return;
    const ticket = ++latest.current;
    const fresh = shownKey !== key;
    const read = async () => {
      try {
        const value = await load_reading(takesRef.current);
        if (ticket !== latest.current) return;
        setReading({ key, value });
        setFailed(null);
        record_counts(value, takesRef.current);
      } catch {
        if (ticket === latest.current) setFailed(fresh ? "first" : "later");
      }
    };
    if (fresh) {
      void read();
      return;
    }
    const timer = window.setTimeout(() => void read(), REREAD_DELAY_MS);
    return () => window.clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, eventCount, refreshCount, retries]);

  // What the core built for the reader is given back when it closes.
  useEffect(() => () => void invoke("close_report").catch(() => undefined), []);

  return {
    reading: reading?.key === key ? reading.value : null,
    failed,
    retry: () => setRetries((n) => n + 1),
  };
}

// The sittings newest first, one after another (the newest is the one the screen opens on); the
// tour's sample takes are built here.
export async function load_reading(takes: Take[], own: SittingSource = core_source): Promise<Reading> {
  const ids = takes.map((t) => t.id);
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
  const saves = others.length > 0 ? await invoke<ObservedSave[] | null>("get_observed_saves", { sessionIds: others }) : [];
  return read_version(takes, answers, saves ?? [], source);
}

// The counts go into the shared cache only for sittings grouped exactly as the library groups them.
function record_counts(reading: Reading, takes: Take[]): void {
  const current = new Map(sittings(takes).map((s) => [s.id, s.takes.map((t) => t.id).join(",")]));
  for (const rs of reading.sittings) {
    if (current.get(rs.sessionId) !== rs.captureIds.join(",")) continue;
    edit_counter()
      .record(rs.sitting, rs.report.decisions.length)
      .catch(() => undefined);
  }
}

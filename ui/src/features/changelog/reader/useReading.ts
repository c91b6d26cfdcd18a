// Reads a version's captures: at once on a new set of takes, else 250 ms after the last change,
// keeping the last reading on screen; a failed later reading keeps the last one. A later reading of
// the same takes reads only what each stored since the one before (a long take being captured is
// not read whole at every change).

import { useEffect, useRef, useState } from "react";
import { invoke } from "../../../lib/bridge";
import { edit_counter } from "../../../lib/edit-counts/useEditCounting";
import { sittings, type ObservedSave } from "../../../lib/history";
import { is_sample_id, sample_record, type CaptureRecord } from "../../../lib/report-model";
import type { Take } from "../../../lib/types";
import { read_take, type TakeReading } from "./pages";
import { read_version, type Reading } from "./reading";

export const REREAD_DELAY_MS = 250;

export interface ReadingState {
  reading: Reading | null;
  failed: "first" | "later" | null;
  retry: () => void;
}

export function useReading(takes: Take[], eventCount: number, refreshCount: number): ReadingState {
  const key = takes.map((t) => t.id).join(",");
  const [reading, setReading] = useState<{ key: string; value: Reading } | null>(null);
  const [failed, setFailed] = useState<"first" | "later" | null>(null);
  const [retries, setRetries] = useState(0);
  const latest = useRef(0);
  // What the last reading of these takes held of each, by take.
  const held = useRef<{ key: string; takes: Map<string, TakeReading> } | null>(null);
  const takesRef = useRef(takes);
  takesRef.current = takes;
  const shownKey = reading?.key ?? null;

  useEffect(() => {
    if (key === "") return;
    const ticket = ++latest.current;
    const fresh = shownKey !== key;
    const read = async () => {
      try {
        const before = held.current?.key === key ? held.current.takes : new Map<string, TakeReading>();
        const bundle = await load_bundle(key.split(","), before);
        if (ticket !== latest.current) return;
        held.current = { key, takes: bundle.held };
        const value = read_version(takesRef.current, bundle.captures, bundle.saves);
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

  return {
    reading: reading?.key === key ? reading.value : null,
    failed,
    retry: () => setRetries((n) => n + 1),
  };
}

// The tour's sample takes have their records built in, as the Report has; the core knows nothing of them.
// The others are read one after another, each a few pages at a time, from what `before` held of them.
async function load_bundle(
  ids: string[],
  before: Map<string, TakeReading>,
): Promise<{ captures: CaptureRecord[]; saves: ObservedSave[]; held: Map<string, TakeReading> }> {
  const samples = ids.filter(is_sample_id).map(sample_record);
  const own = ids.filter((id) => !is_sample_id(id));
  const held = new Map<string, TakeReading>();
  if (own.length === 0) return { captures: samples, saves: [], held };
  for (const id of own) held.set(id, await read_take(id, undefined, before.get(id) ?? null));
  const saves = await invoke<ObservedSave[] | null>("get_observed_saves", { sessionIds: own });
  return { captures: [...samples, ...[...held.values()].map((t) => t.record)], saves: saves ?? [], held };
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

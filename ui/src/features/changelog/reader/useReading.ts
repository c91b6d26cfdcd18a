// Reads a version's sittings: at once on a new set of takes, else 250 ms after the last change,
// keeping the last reading on screen; a failed later reading keeps the last one. The core builds
// each sitting (newest first) and keeps what it built for the cards' evidence and the next reading,
// and gives it back once the reader closes.

import { useEffect, useRef, useState } from "react";
import { invoke } from "../../../lib/bridge";
import { edit_counter } from "../../../lib/edit-counts/useEditCounting";
import { sittings } from "../../../lib/history";
import type { Take } from "../../../lib/types";
import { load_reading } from "./load";
import type { Reading } from "./reading";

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

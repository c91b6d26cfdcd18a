// Reads a version's sittings: at once on a new set of takes, else 250 ms after the last change,
// keeping the last reading on screen (and as much of each sitting as it held); a failed later
// reading keeps the last one. The core builds each sitting (newest first) and keeps what it built
// for the cards' evidence, the next pages and the next reading, and gives it back once the reader
// closes. `more` reads the next page at one end of a sitting; `complete` reads every sitting whole.

import { useEffect, useRef, useState } from "react";
import { invoke } from "../../../lib/bridge";
import { edit_counter } from "../../../lib/edit-counts/useEditCounting";
import { sittings } from "../../../lib/history";
import type { Take } from "../../../lib/types";
import { extent_of, load_reading, version_source, type Extent } from "./load";
import { BULK_DECISIONS, next_ask, PAGE_DECISIONS, with_sitting_page, type Reading } from "./reading";

export const REREAD_DELAY_MS = 250;

export interface ReadingState {
  reading: Reading | null;
  failed: "first" | "later" | null;
  retry: () => void;
  more: (sessionId: string, end: "head" | "tail") => void;
  complete: () => void;
}

// `whole`: the screen shows every edit at once (a grouped reading, a search), so a sitting read afresh
// is read whole at once rather than its first page and then the rest.
export function useReading(takes: Take[], eventCount: number, refreshCount: number, newestFirst = false, whole = false): ReadingState {
  const key = takes.map((t) => t.id).join(",");
  const [reading, setReading] = useState<{ key: string; value: Reading } | null>(null);
  const [failed, setFailed] = useState<"first" | "later" | null>(null);
  const [retries, setRetries] = useState(0);
  const latest = useRef(0);
  const takesRef = useRef(takes);
  takesRef.current = takes;
  const newestRef = useRef(newestFirst);
  newestRef.current = newestFirst;
  const wholeRef = useRef(whole);
  wholeRef.current = whole;
  const shownKey = reading?.key ?? null;
  const shown = useRef<{ key: string; value: Reading } | null>(null);
  shown.current = reading;
  // Pages being read, by sitting and end, so a scroll asks for each page once.
  const asking = useRef(new Set<string>());

  useEffect(() => {
    if (key === "") return;
    const ticket = ++latest.current;
    const fresh = shownKey !== key;
    const read = async () => {
      try {
        // A reading again holds as much of each sitting as the one on screen.
        const before = shown.current?.key === key ? shown.current.value : null;
        const extent = (id: string): Extent | null => {
          const s = before?.sittings.find((x) => x.sessionId === id);
          return s ? extent_of(s.report) : null;
        };
        const value = await load_reading(takesRef.current, invoke, extent, newestRef.current, wholeRef.current);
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

  // One page more at one end of a sitting, put into the reading on screen unless a newer one came;
  // whether more is left to ask for.
  const ask_page = async (sessionId: string, end: "head" | "tail", limit: number): Promise<boolean> => {
    const at = shown.current;
    const s = at?.value.sittings.find((x) => x.sessionId === sessionId);
    if (!at || !s || s.report.complete) return false;
    const answer = await version_source(takesRef.current).read(s.captureIds, next_ask(s.report, end, limit));
    if (shown.current !== at) return false;
    const value = with_sitting_page(at.value, sessionId, answer);
    shown.current = { key: at.key, value };
    setReading(shown.current);
    // Whether that end grew: only then is another page worth asking for.
    const now = value.sittings.find((x) => x.sessionId === sessionId)!.report;
    return !now.complete && now[end].length > s.report[end].length;
  };

  const more = (sessionId: string, end: "head" | "tail") => {
    const id = `${sessionId}|${end}`;
    if (asking.current.has(id)) return;
    asking.current.add(id);
    ask_page(sessionId, end, PAGE_DECISIONS)
      .catch(() => false)
      .finally(() => asking.current.delete(id));
  };

  const complete = () => {
    if (asking.current.has("*")) return;
    asking.current.add("*");
    void (async () => {
      for (const s of shown.current?.value.sittings ?? [])
        while (await ask_page(s.sessionId, "head", BULK_DECISIONS).catch(() => false));
    })().finally(() => asking.current.delete("*"));
  };

  return {
    reading: reading?.key === key ? reading.value : null,
    failed,
    retry: () => setRetries((n) => n + 1),
    more,
    complete,
  };
}

// The counts go into the shared cache only for sittings grouped exactly as the library groups them.
function record_counts(reading: Reading, takes: Take[]): void {
  const current = new Map(sittings(takes).map((s) => [s.id, s.takes.map((t) => t.id).join(",")]));
  for (const rs of reading.sittings) {
    if (current.get(rs.sessionId) !== rs.captureIds.join(",")) continue;
    edit_counter()
      .record(rs.sitting, rs.report.total)
      .catch(() => undefined);
  }
}

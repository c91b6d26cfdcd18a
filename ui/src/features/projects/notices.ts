// The organize notices' rules, without React: which latest run the producer dismissed, whether a
// run was a split, and the sentences of the notes.

import type { RunSummary } from "../../lib/organize/types";
import { folder_key } from "../../lib/organize/words";
import { read_local, write_local } from "../../lib/storage";

export const NOTICES_DISMISSED_KEY = "tavrin-studio.organize.dismissed.v1";

export const run_key = (runId: string) => `run:${runId}`;

// A missing, unreadable or malformed entry counts as an empty list; items that are not texts are ignored.
export function read_dismissed_runs(raw: string | null = read_local(NOTICES_DISMISSED_KEY)): Set<string> {
  if (raw === null) return new Set();
  try {
    const value: unknown = JSON.parse(raw);
    return new Set(Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
  } catch {
    return new Set();
  }
}

// A failed write is ignored by the storage helper.
export const write_dismissed_runs = (keys: ReadonlySet<string>) => write_local(NOTICES_DISMISSED_KEY, JSON.stringify([...keys]));

export function is_split(run: RunSummary): boolean {
  return run.source !== "" && folder_key(run.source) !== folder_key(run.destination);
}

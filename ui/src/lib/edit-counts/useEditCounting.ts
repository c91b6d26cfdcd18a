// The app-wide edit counter, fed from the frame's take list.

import { useEffect } from "react";
import { invoke } from "../bridge";
import { sittings } from "../takes";
import type { Take } from "../types";
import { change_count, from_bundle, PAYLOAD_TYPES, type BundleCapture } from "../report-model";
import { EditCounter, type StoredCount } from "./editCounter";
import { PagedSittingCount, type Cursor, type PageReply } from "./sittingCount";

// A page of load_take_page: one capture in the Report's form (events of other types than those it reads whole
// carry only their id, type, time and action; control moves only the fields it reads), restricted to the page's
// events.
interface PageAnswer extends BundleCapture {
  last: Cursor | null;
  more: boolean;
  total: number;
}

// Events per page. Each page's reply is parsed whole while capture runs beside it; 1,000 instead of the
// core's 5,000 kept the window ~20 MiB lower during a fast capture, for ~9 ms of the core's work per
// extra page (a 360,000-event take's first count 7.7 s instead of 5.2; later counts read one page).
const PAGE_EVENTS = 1_000;

async function read_page(take_id: string, after: Cursor | null): Promise<PageReply> {
  const page = await invoke<PageAnswer>("load_take_page", {
    sessionId: take_id,
    afterTimestampMs: after?.timestamp_ms ?? null,
    afterEventId: after?.id ?? null,
    payloadTypes: PAYLOAD_TYPES,
    limit: PAGE_EVENTS,
  });
  const record = from_bundle(page);
  return { ...record, take: record.session, last: page.last, more: page.more, total: page.total };
}

// The sittings counted lately keep what their next count folds onto; a sitting counted again later starts over.
const KEPT_SITTINGS = 4;
const counts = new Map<string, PagedSittingCount>();

async function count_takes(take_ids: string[]): Promise<number> {
  const key = take_ids.join(",");
  const kept = counts.get(key) ?? new PagedSittingCount(take_ids);
  counts.delete(key);
  counts.set(key, kept);
  while (counts.size > KEPT_SITTINGS) counts.delete(counts.keys().next().value!);
  let counted: number | null;
  try {
    counted = await kept.refresh(read_page);
  } catch (error) {
    // A page that failed may leave the sitting half folded: the next count starts over.
    counts.delete(key);
    throw error;
  }
  if (counted !== null) return counted;
  // Takes that overlap in time cannot be read in order: the sitting is counted whole.
  counts.delete(key);
  const bundle = await invoke<{ captures: BundleCapture[] }>("load_version_bundle", { sessionIds: take_ids });
  return change_count((bundle?.captures ?? []).map(from_bundle));
}

let counter: EditCounter | null = null;

export function edit_counter(): EditCounter {
  counter ??= new EditCounter({
    read_counts: () => invoke<StoredCount[]>("get_session_change_counts"),
    save_counts: (counts) => invoke("save_session_change_counts", { counts }),
    count: count_takes,
    now: () => Date.now(),
    set_timer: (run, ms) => window.setTimeout(run, ms),
    clear_timer: (handle) => window.clearTimeout(handle as number),
    log: (message, error) => console.warn(message, error),
  });
  return counter;
}

export function useEditCounting(takes: Take[], enabled: boolean): void {
  useEffect(() => {
    if (enabled) edit_counter().update(sittings(takes));
  }, [takes, enabled]);
}

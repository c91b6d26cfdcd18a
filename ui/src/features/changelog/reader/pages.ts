// A version's takes read a page at a time (load_take_page), so no reply carries a whole long take:
// each page holds at most PAGE_EVENTS events with the records made from them, cut to what the
// Report model reads. The first page names where the others start, so a few are asked for at once:
// the core reads them side by side while the page joins the ones before, and each side holds at
// most PAGES_AHEAD + 1 pages at a time.

import { invoke } from "../../../lib/bridge";
import { from_bundle, PAYLOAD_TYPES, type BundleCapture, type CaptureRecord } from "../../../lib/report-model";

// The core's largest page.
export const PAGE_EVENTS = 20_000;
// Pages asked for beyond the one being joined.
export const PAGES_AHEAD = 3;

export interface Cursor {
  timestamp_ms: number;
  id: number;
}

// One page: the take's row with the page's events, their records, the take's layout and moments, the
// page's last event, whether more follow and how many events the pages hold in all; asked with
// `following`, also the cursor each later page is read after.
export type PageAnswer = BundleCapture & { last: Cursor | null; more: boolean; total: number; following?: Cursor[] };

export type ReadPage = (sessionId: string, after: Cursor | null, following?: boolean) => Promise<PageAnswer>;

const read_page: ReadPage = (sessionId, after, following = false) =>
  invoke<PageAnswer>("load_take_page", {
    sessionId,
    afterTimestampMs: after?.timestamp_ms ?? null,
    afterEventId: after?.id ?? null,
    payloadTypes: PAYLOAD_TYPES,
    limit: PAGE_EVENTS,
    followingPages: following,
  });

// The take's records joined from its pages, as one whole reading gives them. A take that changed
// under the reading (a new layout, or pages that no longer add up to what it holds) is read again once.
export async function read_take(sessionId: string, read: ReadPage = read_page): Promise<CaptureRecord> {
  const first = await join_pages(sessionId, read);
  if (first) return first;
  const again = await join_pages(sessionId, read);
  if (again) return again;
  throw new Error(`The take ${sessionId} kept changing while it was read.`);
}

const same_cursor = (a: Cursor | null, b: Cursor) => a !== null && a.timestamp_ms === b.timestamp_ms && a.id === b.id;

async function join_pages(sessionId: string, read: ReadPage): Promise<CaptureRecord | null> {
  let page = await read(sessionId, null, true);
  const joined = from_bundle(page);
  const layout = JSON.stringify(joined.schema);
  // The pages the first one named, asked for a few ahead and joined in order.
  const starts = page.following ?? [];
  const asked: Promise<PageAnswer>[] = [];
  let taken = 0;
  const ask_ahead = () => {
    while (asked.length < PAGES_AHEAD && asked.length + taken < starts.length) {
      const next = read(sessionId, starts[asked.length + taken]);
      next.catch(() => undefined); // one left unread when the reading stops early
      asked.push(next);
    }
  };
  ask_ahead();
  const join = (next: PageAnswer): boolean => {
    const record = from_bundle(next);
    if (JSON.stringify(record.schema) !== layout) return false;
    joined.session = { ...record.session, events: append(joined.session.events, record.session.events) };
    append(joined.changes, record.changes);
    append(joined.noteEdits, record.noteEdits);
    append(joined.clipEvents, record.clipEvents);
    joined.moments = record.moments;
    page = next;
    return true;
  };
  while (asked.length > 0) {
    // Each named page starts where the one before it ended, or the take changed meanwhile.
    if (!same_cursor(page.last, starts[taken])) return null;
    const next = await asked.shift()!;
    taken++;
    ask_ahead();
    if (!join(next)) return null;
  }
  // Pages beyond those named (the take grew since the first) one after another.
  while (page.more && page.last) if (!join(await read(sessionId, page.last))) return null;
  return joined.session.events.length === page.total ? joined : null;
}

// In place: a long take's lists are joined page after page without copying what is held.
function append<T>(held: T[], more: T[]): T[] {
  for (const item of more) held.push(item);
  return held;
}

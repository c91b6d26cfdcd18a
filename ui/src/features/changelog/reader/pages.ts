// A version's takes read a page at a time (load_take_page), so no reply carries a whole long take:
// each page holds at most PAGE_EVENTS events with the records made from them, cut to what the
// Report model reads, and the core holds one page's text at a time.

import { invoke } from "../../../lib/bridge";
import { from_bundle, PAYLOAD_TYPES, type BundleCapture, type CaptureRecord } from "../../../lib/report-model";

// The core's largest page.
export const PAGE_EVENTS = 20_000;

export interface Cursor {
  timestamp_ms: number;
  id: number;
}

// One page: the take's row with the page's events, their records, the take's layout and moments, the
// page's last event, whether more follow and how many events the pages hold in all.
export type PageAnswer = BundleCapture & { last: Cursor | null; more: boolean; total: number };

export type ReadPage = (sessionId: string, after: Cursor | null) => Promise<PageAnswer>;

const read_page: ReadPage = (sessionId, after) =>
  invoke<PageAnswer>("load_take_page", {
    sessionId,
    afterTimestampMs: after?.timestamp_ms ?? null,
    afterEventId: after?.id ?? null,
    payloadTypes: PAYLOAD_TYPES,
    limit: PAGE_EVENTS,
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

async function join_pages(sessionId: string, read: ReadPage): Promise<CaptureRecord | null> {
  let joined: CaptureRecord | null = null;
  let layout = "";
  let after: Cursor | null = null;
  let page: PageAnswer;
  do {
    page = await read(sessionId, after);
    const record = from_bundle(page);
    if (!joined) {
      joined = record;
      layout = JSON.stringify(record.schema);
    } else {
      if (JSON.stringify(record.schema) !== layout) return null;
      joined = {
        ...record,
        session: { ...record.session, events: append(joined.session.events, record.session.events) },
        changes: append(joined.changes, record.changes),
        noteEdits: append(joined.noteEdits, record.noteEdits),
        clipEvents: append(joined.clipEvents, record.clipEvents),
      };
    }
    after = page.last;
  } while (page.more && after);
  return joined.session.events.length === page.total ? joined : null;
}

// In place: a long take's lists are joined page after page without copying what is held.
function append<T>(held: T[], more: T[]): T[] {
  for (const item of more) held.push(item);
  return held;
}

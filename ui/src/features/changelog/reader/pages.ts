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

// A take's records as a reading joined them, with the last event they hold and their layout: what
// a later reading of the same take starts from.
export interface TakeReading {
  record: CaptureRecord;
  last: Cursor | null;
  layout: string;
}

// The take's records joined from its pages, as one whole reading gives them. With what an earlier
// reading held, only the pages after its last event are read and added, as long as the take grew
// only after it (the same layout, the events adding up to what the take holds); otherwise, or when
// a take changed under the reading (a new layout, or pages that no longer add up to what it holds),
// it is read whole again, once.
export async function read_take(sessionId: string, read: ReadPage = read_page, held: TakeReading | null = null): Promise<TakeReading> {
  const grown = held && (await read_after(sessionId, read, held));
  if (grown) return grown;
  const first = await join_pages(sessionId, read);
  if (first) return first;
  const again = await join_pages(sessionId, read);
  if (again) return again;
  throw new Error(`The take ${sessionId} kept changing while it was read.`);
}

async function read_after(sessionId: string, read: ReadPage, held: TakeReading): Promise<TakeReading | null> {
  if (!held.last) return null;
  // New lists: the held ones belong to the reading on screen.
  const was = held.record;
  const record: CaptureRecord = {
    ...was,
    session: { ...was.session, events: was.session.events.slice() },
    changes: was.changes.slice(),
    noteEdits: was.noteEdits.slice(),
    clipEvents: was.clipEvents.slice(),
  };
  let last: Cursor = held.last;
  let page: PageAnswer;
  do {
    page = await read(sessionId, last);
    if (!join_into(record, page, held.layout)) return null;
    if (page.last) last = page.last;
  } while (page.more && page.last);
  return record.session.events.length === page.total ? { record, last, layout: held.layout } : null;
}

// A page added to the records joined so far, unless its layout is another.
function join_into(record: CaptureRecord, page: PageAnswer, layout: string): boolean {
  const more = from_bundle(page);
  if (JSON.stringify(more.schema) !== layout) return false;
  record.session = { ...more.session, events: append(record.session.events, more.session.events) };
  append(record.changes, more.changes);
  append(record.noteEdits, more.noteEdits);
  append(record.clipEvents, more.clipEvents);
  record.moments = more.moments;
  return true;
}

const same_cursor = (a: Cursor | null, b: Cursor) => a !== null && a.timestamp_ms === b.timestamp_ms && a.id === b.id;

async function join_pages(sessionId: string, read: ReadPage): Promise<TakeReading | null> {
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
  let last = page.last;
  const join = (next: PageAnswer): boolean => {
    if (!join_into(joined, next, layout)) return false;
    page = next;
    last = next.last ?? last;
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
  return joined.session.events.length === page.total ? { record: joined, last, layout } : null;
}

// In place: a long take's lists are joined page after page without copying what is held.
function append<T>(held: T[], more: T[]): T[] {
  for (const item of more) held.push(item);
  return held;
}

// Counting a sitting's edits from the core's reply texts: parsing each page and folding it in. It runs in the
// count worker (or on the page where the web view has no workers); the commands themselves are sent by the page,
// which hands over each reply's text unparsed.

import { change_count, from_bundle, PAYLOAD_TYPES, type BundleCapture } from "../report-model";
import { PagedSittingCount, type Cursor, type PageReply } from "./sittingCount";

// Sends a command to the core and answers its reply's text.
export type ReadText = (command: string, args: Record<string, unknown>) => Promise<string>;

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

// The sittings counted lately keep what their next count folds onto; a sitting counted again later starts over.
const KEPT_SITTINGS = 4;

// An empty reply is the core's null, as the page reads JSON replies everywhere.
const parse = <T,>(text: string): T => (text.trim() === "" ? null : JSON.parse(text)) as T;

export function create_take_counts(read: ReadText): (take_ids: string[]) => Promise<number> {
  const counts = new Map<string, PagedSittingCount>();

  async function read_page(take_id: string, after: Cursor | null): Promise<PageReply> {
    const page = parse<PageAnswer>(
      await read("load_take_page", {
        sessionId: take_id,
        afterTimestampMs: after?.timestamp_ms ?? null,
        afterEventId: after?.id ?? null,
        payloadTypes: PAYLOAD_TYPES,
        limit: PAGE_EVENTS,
      }),
    );
    const record = from_bundle(page);
    return { ...record, take: record.session, last: page.last, more: page.more, total: page.total };
  }

  return async function count_takes(take_ids: string[]): Promise<number> {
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
    const bundle = parse<{ captures: BundleCapture[] } | null>(await read("load_version_bundle", { sessionIds: take_ids }));
    return change_count((bundle?.captures ?? []).map(from_bundle));
  };
}

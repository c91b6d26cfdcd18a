import { describe, expect, it } from "vitest";
import { event, move, take } from "../../../lib/report-model/records.fixtures";
import type { StoredEvent } from "../../../lib/report-model/records";
import { read_take, type Cursor, type PageAnswer } from "./pages";

// A take of six knob turns served two events a page; `layouts` names each reading's layout per page.
// `grow` events are added once the first reading's first page names the others (stored after the take's end, or,
// with `early`, inside its second page's time); `order` answers the asked pages in that order of asking.
function served(layouts: string[][], totals: number[] = [], { grow = 0, early = false, order = [] as number[] } = {}) {
  const events: StoredEvent[] = [1, 2, 3, 4, 5, 6].map((at) => event("parameter_changed", at * 10));
  const asked: (Cursor | null)[] = [];
  let reading = -1;
  const page_after = (after: Cursor | null): PageAnswer => {
    const from = after ? events.findIndex((e) => Number(e.id) === after.id) + 1 : 0;
    const own = events.slice(from, from + 2);
    const at = Math.floor(from / 2);
    const last = own[own.length - 1];
    return {
      session: take(own, { name: `row ${at}` }),
      schema: { tracks: [{ name: layouts[reading][Math.min(at, layouts[reading].length - 1)] }] } as never,
      changes: own.map((e) => move(e.timestamp_ms)),
      note_edits: [],
      clip_events: [],
      moments: [],
      last: last ? { timestamp_ms: last.timestamp_ms, id: Number(last.id) } : null,
      more: from + 2 < events.length,
      total: totals[reading] ?? events.length,
    };
  };
  // Held answers, let go in `order` once as many pages were asked for.
  const held: (() => void)[] = [];
  const read = async (_id: string, after: Cursor | null, following = false): Promise<PageAnswer> => {
    if (after === null) reading++;
    asked.push(after);
    const answer = page_after(after);
    if (following) {
      answer.following = [];
      for (let p = answer; p.more && p.last; p = page_after(p.last)) answer.following.push(p.last);
      for (let i = 0; i < (reading === 0 ? grow : 0); i++) {
        const at = early ? 35 : 100 + i * 10;
        events.push(event("parameter_changed", at));
        events.sort((a, b) => a.timestamp_ms - b.timestamp_ms);
      }
      return answer;
    }
    if (order.length === 0) return answer;
    await new Promise<void>((done) => {
      held.push(done);
      if (held.length === order.length) order.forEach((i, k) => setTimeout(held[i], k * 5));
    });
    return answer;
  };
  return { read, asked, events };
}

describe("a take read a page at a time", () => {
  it("joins the pages in order, each asked after the last event of the one before", async () => {
    const { read, asked, events } = served([["A", "A", "A"]]);
    const { record } = await read_take("t", read);
    expect(record.session.events.map((e) => e.id)).toEqual(events.map((e) => e.id));
    expect(record.changes.map((c) => c.changed_at_ms)).toEqual([10, 20, 30, 40, 50, 60]);
    expect(record.session.name).toBe("row 2"); // the take's row as the last page found it
    expect(asked.map((a) => a?.id ?? null)).toEqual([null, Number(events[1].id), Number(events[3].id)]);
  });

  it.each([
    ["a layout that changed between pages", [["A", "B", "B"], ["B", "B", "B"]], [], "row 2"],
    ["pages that no longer add up to the take", [["A", "A", "A"], ["A", "A", "A"]], [7, 6], "row 2"],
  ])("%s: read again from the start", async (_name, layouts, totals, row) => {
    const { read, asked } = served(layouts, totals);
    const { record } = await read_take("t", read);
    expect(record.session.events).toHaveLength(6);
    expect(record.session.name).toBe(row);
    expect(asked.filter((a) => a === null)).toHaveLength(2);
  });

  it("asks for the pages the first one names at once and joins them in order, whatever order they come in", async () => {
    const { read, asked, events } = served([["A", "A", "A"]], [], { order: [1, 0] });
    const { record } = await read_take("t", read);
    expect(record.session.events.map((e) => e.id)).toEqual(events.map((e) => e.id));
    expect(record.changes.map((c) => c.changed_at_ms)).toEqual([10, 20, 30, 40, 50, 60]);
    expect(asked.filter((a) => a === null)).toHaveLength(1);
  });

  it.each([
    ["a take that grew after its end: the pages past those named read after them", false, 1],
    // The first reading's total is stale, so only the pages' meeting shows the change.
    ["an event stored inside a named page: the pages no longer meet, so read again", true, 2],
  ])("%s", async (_name, early, readings) => {
    const { read, asked, events } = served([["A", "A", "A", "A"], ["A", "A", "A", "A"]], early ? [6] : [], { grow: 1, early });
    const { record } = await read_take("t", read);
    expect(record.session.events.map((e) => e.id)).toEqual(events.map((e) => e.id));
    expect(asked.filter((a) => a === null)).toHaveLength(readings);
  });

  it("a take that keeps changing fails the reading instead of showing a wrong one", async () => {
    const { read } = served([["A", "A", "A"], ["A", "A", "A"]], [9, 9]);
    await expect(read_take("t", read)).rejects.toThrow("kept changing");
  });
});

describe("a take read again from what an earlier reading held", () => {
  it.each([
    ["grown after its end: only what follows the last event held is read", [70, 80, 90], [["A", "A", "A", "A", "A"]], false],
    ["an event stored behind the last one held: read whole", [15], [["A", "A", "A", "A"], ["A", "A", "A", "A"]], true],
    ["a new layout: read whole", [70], [["A", "A", "A", "B"], ["B", "B", "B", "B"]], true],
  ])("%s", async (_name, stored, layouts, whole) => {
    const { read, asked, events } = served(layouts);
    const earlier = await read_take("t", read);
    for (const at of stored) events.push(event("parameter_changed", at));
    events.sort((a, b) => a.timestamp_ms - b.timestamp_ms);
    asked.length = 0;

    const { record, last } = await read_take("t", read, earlier);
    expect(record.session.events.map((e) => e.id)).toEqual(events.map((e) => e.id));
    expect(record.changes).toHaveLength(events.length);
    expect(last?.id).toBe(Number(events[events.length - 1].id));
    expect(asked.includes(null)).toBe(whole);
    if (!whole) expect(asked[0]).toEqual(earlier.last);
    // The reading on screen keeps what it held.
    expect(earlier.record.session.events).toHaveLength(6);
    expect(earlier.record.changes).toHaveLength(6);
  });
});

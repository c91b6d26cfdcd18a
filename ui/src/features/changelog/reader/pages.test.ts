import { describe, expect, it } from "vitest";
import { event, move, take } from "../../../lib/report-model/records.fixtures";
import type { StoredEvent } from "../../../lib/report-model/records";
import { read_take, type Cursor, type PageAnswer } from "./pages";

// A take of six knob turns served two events a page; `layouts` names each reading's layout per page.
function served(layouts: string[][], totals: number[] = []) {
  const events: StoredEvent[] = [1, 2, 3, 4, 5, 6].map((at) => event("parameter_changed", at * 10));
  const asked: (Cursor | null)[] = [];
  let reading = -1;
  const read = async (_id: string, after: Cursor | null): Promise<PageAnswer> => {
    if (after === null) reading++;
    asked.push(after);
    const from = after ? events.findIndex((e) => Number(e.id) === after.id) + 1 : 0;
    const own = events.slice(from, from + 2);
    const at = from / 2;
    const last = own[own.length - 1];
    return {
      session: take(own, { name: `row ${at}` }),
      schema: { tracks: [{ name: layouts[reading][at] }] } as never,
      changes: own.map((e) => move(e.timestamp_ms)),
      note_edits: [],
      clip_events: [],
      moments: [],
      last: { timestamp_ms: last.timestamp_ms, id: Number(last.id) },
      more: from + 2 < events.length,
      total: totals[reading] ?? events.length,
    };
  };
  return { read, asked, events };
}

describe("a take read a page at a time", () => {
  it("joins the pages in order, each asked after the last event of the one before", async () => {
    const { read, asked, events } = served([["A", "A", "A"]]);
    const record = await read_take("t", read);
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
    const record = await read_take("t", read);
    expect(record.session.events).toHaveLength(6);
    expect(record.session.name).toBe(row);
    expect(asked.filter((a) => a === null)).toHaveLength(2);
  });

  it("a take that keeps changing fails the reading instead of showing a wrong one", async () => {
    const { read } = served([["A", "A", "A"], ["A", "A", "A"]], [9, 9]);
    await expect(read_take("t", read)).rejects.toThrow("kept changing");
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { sittings } from "../takes";
import { take } from "../../test/fixtures";
import { EditCounter, OPEN_POLL_MS, POLL_MS, sitting_stamp, type CounterDeps, type StoredCount } from "./editCounter";

const H = 3_600_000;

describe("stamps", () => {
  it.each([
    ["one take", [take({ id: "a", event_count: 240 })], "r1:a:240"],
    [
      "two takes on one set within four hours",
      [take({ id: "a", event_count: 200, started_at_ms: 0, last_updated_at_ms: H }), take({ id: "b", event_count: 40, started_at_ms: 2 * H })],
      "r1:a,b:240",
    ],
  ])("%s", (_name, takes, stamp) => {
    const list = sittings(takes);
    expect(list).toHaveLength(1);
    expect(sitting_stamp(list[0])).toBe(stamp);
  });
});

afterEach(() => vi.useRealTimers());

// A counter on a fake clock whose core answers the stored counts it holds at each read.
function rig(rows: () => StoredCount[] | Promise<StoredCount[]>) {
  vi.useFakeTimers({ now: 1_000_000 });
  let reads = 0;
  const deps: CounterDeps = {
    read_counts: async () => (reads++, rows()),
    set_timer: (run, ms) => setTimeout(run, ms),
    clear_timer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    log: () => undefined,
  };
  return { counter: new EditCounter(deps), reads: () => reads };
}

const closed = (id: string, start: number, events = 10) =>
  take({ id, als_path: `/${id}.als`, started_at_ms: start, last_updated_at_ms: start + 1, ended_at_ms: start + 1, event_count: events });
const open = (id: string, events: number) => take({ id, als_path: `/${id}.als`, started_at_ms: 2 * H, ended_at_ms: null, event_count: events });

describe("stored edit counts", () => {
  it("shows stored counts whose stamp matches, the last count of an open sitting, and unknown for a stale closed one", async () => {
    const { counter } = rig(() => [
      { session_id: "a", stamp: "r1:a:10", change_count: 2 },
      { session_id: "b", stamp: "r1:b:5", change_count: 3 },
      { session_id: "o", stamp: "r1:o:5", change_count: 4 },
    ]);
    const list = sittings([closed("a", 0), closed("b", H, 9), open("o", 9)]);
    counter.update(list);
    await vi.advanceTimersByTimeAsync(100);
    expect(list.map((s) => counter.shown(s))).toEqual([2, null, 4]);
    expect(counter.total(list)).toBeNull();
    expect(counter.total([list[0], list[2]])).toBe(6);
  });

  // A closed sitting shows "Counting edits" until its count is current; an open one shows its last count,
  // and its newer ones come with each change of the take list, so a timer reads it only now and then.
  it.each([
    ["a closed sitting", closed("c", 0, 9), POLL_MS],
    ["an open sitting", open("c", 9), OPEN_POLL_MS],
  ])("reads again while %s is behind, at its pace, and stops once its count is current", async (_name, behind, pace) => {
    let stored: StoredCount[] = [{ session_id: "c", stamp: "r1:c:5", change_count: 4 }];
    const { counter, reads } = rig(() => stored);
    const list = sittings([behind]);
    counter.update(list);
    await vi.advanceTimersByTimeAsync(100);
    const first = reads();
    await vi.advanceTimersByTimeAsync(pace - 200);
    expect(reads()).toBe(first);
    stored = [{ session_id: "c", stamp: "r1:c:9", change_count: 7 }];
    await vi.advanceTimersByTimeAsync(400);
    expect(reads()).toBe(first + 1);
    expect(counter.shown(list[0])).toBe(7);
    await vi.advanceTimersByTimeAsync(OPEN_POLL_MS * 3);
    expect(reads()).toBe(first + 1);
  });

  it("shows a count the reader made until the core's stored count arrives", async () => {
    let stored: StoredCount[] = [];
    const { counter } = rig(() => stored);
    const list = sittings([closed("a", 0)]);
    counter.update(list);
    await vi.advanceTimersByTimeAsync(100);
    await counter.record(list[0], 12);
    expect(counter.shown(list[0])).toBe(12);
    stored = [{ session_id: "a", stamp: "r1:a:10", change_count: 11 }];
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(counter.shown(list[0])).toBe(11);
  });

  it("tells its listeners once the stored counts arrive, so a total asked for earlier is asked again", async () => {
    let answer: (rows: StoredCount[]) => void = () => undefined;
    const { counter } = rig(() => new Promise((resolve) => (answer = resolve)));
    const two_takes = sittings([
      take({ id: "a", als_path: "/s.als", started_at_ms: 0, last_updated_at_ms: H, ended_at_ms: H, event_count: 6 }),
      take({ id: "b", als_path: "/s.als", started_at_ms: 2 * H, last_updated_at_ms: 2 * H + 1, ended_at_ms: 2 * H + 1, event_count: 4 }),
    ]);
    expect(two_takes).toHaveLength(1);
    const totals: (number | null)[] = [counter.total(two_takes)];
    counter.subscribe(() => totals.push(counter.total(two_takes)));
    await vi.advanceTimersByTimeAsync(0);
    answer([{ session_id: "a", stamp: "r1:a,b:10", change_count: 9 }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(totals).toEqual([null, 9]);
  });
});

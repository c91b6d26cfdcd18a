import { afterEach, describe, expect, it, vi } from "vitest";
import { sittings } from "../takes";
import { take } from "../../test/fixtures";
import { EditCounter, POLL_MS, sitting_stamp, type CounterDeps, type StoredCount } from "./editCounter";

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

  it("reads again while a sitting is behind, and stops once every count is current", async () => {
    let stored: StoredCount[] = [{ session_id: "o", stamp: "r1:o:5", change_count: 4 }];
    const { counter, reads } = rig(() => stored);
    const list = sittings([open("o", 9)]);
    const seen: (number | null)[] = [];
    counter.subscribe(() => seen.push(counter.shown(list[0])));
    counter.update(list);
    await vi.advanceTimersByTimeAsync(100);
    const before = reads();
    await vi.advanceTimersByTimeAsync(POLL_MS * 2);
    expect(reads()).toBeGreaterThan(before);
    stored = [{ session_id: "o", stamp: "r1:o:9", change_count: 7 }];
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(counter.shown(list[0])).toBe(7);
    expect(seen).toEqual([4, 7]);
    const settled = reads();
    await vi.advanceTimersByTimeAsync(POLL_MS * 5);
    expect(reads()).toBe(settled);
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

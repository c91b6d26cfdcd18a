import { afterEach, describe, expect, it, vi } from "vitest";
import { sittings } from "../takes";
import { take } from "../../test/fixtures";
import { EditCounter, retry_delay_ms, sitting_stamp, type CounterDeps, type StoredCount } from "./editCounter";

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

  it.each([
    [1, 30_000],
    [2, 60_000],
    [3, 120_000],
  ])("retry after failure %d waits %d ms", (n, ms) => expect(retry_delay_ms(n)).toBe(ms));
});

afterEach(() => vi.useRealTimers());

// A counter on a fake clock whose core answers from the given functions.
function rig(over: Partial<CounterDeps> = {}) {
  vi.useFakeTimers({ now: 1_000_000 });
  const saved: StoredCount[][] = [];
  const logs: string[] = [];
  const counted: string[][] = [];
  const deps: CounterDeps = {
    read_counts: async () => [],
    save_counts: async (c) => void saved.push(c),
    count: async (ids) => (counted.push(ids), 4),
    now: () => Date.now(),
    set_timer: (run, ms) => setTimeout(run, ms),
    clear_timer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    log: (m) => void logs.push(m),
    ...over,
  };
  return { counter: new EditCounter(deps), saved, logs, counted };
}

const closed = (id: string, start: number, events = 10) =>
  take({ id, als_path: `/${id}.als`, started_at_ms: start, last_updated_at_ms: start + 1, ended_at_ms: start + 1, event_count: events });

describe("edit counting", () => {
  it("counts stale sittings newest first, 30 ms after the list settles, and skips current ones", async () => {
    const { counter, saved, counted } = rig({
      read_counts: async () => [{ session_id: "old", stamp: "r1:old:10", change_count: 7 }],
    });
    const list = sittings([closed("old", 0), closed("mid", H), closed("new", 2 * H)]);
    counter.update(list);
    await vi.advanceTimersByTimeAsync(20);
    counter.update(list); // still settling
    await vi.advanceTimersByTimeAsync(29);
    expect(counted).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(counted).toEqual([["new"], ["mid"]]);
    expect(saved.flat().map((c) => [c.session_id, c.stamp, c.change_count])).toEqual([
      ["new", "r1:new:10", 4],
      ["mid", "r1:mid:10", 4],
    ]);
    expect(list.map((s) => counter.shown(s))).toEqual([7, 4, 4]);
    expect(counter.total(list)).toBe(15);
  });

  it("shows unknown for a closed sitting whose stamp moved on, and the stored count for an open one", async () => {
    const { counter } = rig({
      read_counts: async () => [
        { session_id: "a", stamp: "r1:a:5", change_count: 2 },
        { session_id: "b", stamp: "r1:b:5", change_count: 3 },
      ],
      count: () => new Promise(() => undefined), // never answers
    });
    const a = sittings([closed("a", 0, 9)]);
    const b = sittings([take({ id: "b", als_path: "/b.als", started_at_ms: H, ended_at_ms: null, event_count: 9 })]);
    counter.update([...a, ...b]);
    await vi.advanceTimersByTimeAsync(100);
    expect([counter.shown(a[0]), counter.shown(b[0])]).toEqual([null, 3]);
    expect(counter.total([...a, ...b])).toBeNull();
  });

  it("a count recorded by the reader is shown, stored, and not counted again", async () => {
    const { counter, saved, counted } = rig();
    const list = sittings([closed("a", 0)]);
    await counter.record(list[0], 12);
    counter.update(list);
    await vi.advanceTimersByTimeAsync(200);
    expect(counter.shown(list[0])).toBe(12);
    expect(counted).toEqual([]);
    expect(saved.flat().map((c) => [c.session_id, c.change_count])).toEqual([["a", 12]]);
  });

  it("tells its listeners once the stored counts arrive, so a total asked for earlier is asked again", async () => {
    let answer: (rows: StoredCount[]) => void = () => undefined;
    const { counter } = rig({ read_counts: () => new Promise((resolve) => (answer = resolve)) });
    const two_takes = sittings([
      take({ id: "a", als_path: "/s.als", started_at_ms: 0, last_updated_at_ms: H, ended_at_ms: H, event_count: 6 }),
      take({ id: "b", als_path: "/s.als", started_at_ms: 2 * H, last_updated_at_ms: 2 * H + 1, ended_at_ms: 2 * H + 1, event_count: 4 }),
    ]);
    expect(two_takes).toHaveLength(1);
    const totals: (number | null)[] = [counter.total(two_takes)];
    counter.subscribe(() => totals.push(counter.total(two_takes)));
    answer([{ session_id: "a", stamp: "r1:a,b:10", change_count: 9 }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(totals).toEqual([null, 9]);
  });

  it("recounts an open sitting only after 15 s since its last count", async () => {
    const { counter, counted } = rig();
    const open = (events: number) => sittings([take({ id: "o", als_path: "/o.als", ended_at_ms: null, event_count: events })]);
    counter.update(open(10));
    await vi.advanceTimersByTimeAsync(100);
    counter.update(open(30));
    await vi.advanceTimersByTimeAsync(14_000);
    expect(counted).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(counted).toHaveLength(2);
  });

  it("retries a failed count after 30 s, then 60 s, and gives up after three attempts", async () => {
    const { counter, counted, logs } = rig({
      count: async (ids) => {
        counted.push(ids);
        throw new Error("busy");
      },
    });
    counter.update(sittings([closed("a", 0)]));
    await vi.advanceTimersByTimeAsync(100);
    await vi.advanceTimersByTimeAsync(29_800);
    expect(counted).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(counted).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(59_900);
    expect(counted).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(200);
    expect(counted).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(counted).toHaveLength(3);
    expect(logs).toEqual([1, 2, 3].map((n) => `Could not count edits for session a (attempt ${n} of 3):`));
  });

  it("logs unreadable stored counts and a failed save, and counts on", async () => {
    const { counter, logs, counted } = rig({
      read_counts: async () => Promise.reject(new Error("locked")),
      save_counts: async () => Promise.reject(new Error("disk full")),
    });
    const list = sittings([closed("a", 0)]);
    counter.update(list);
    await vi.advanceTimersByTimeAsync(100);
    expect(counted).toEqual([["a"]]);
    expect(counter.shown(list[0])).toBe(4);
    expect(logs).toEqual([
      "Could not read stored edit counts; counting every session again:",
      "Could not store edit counts; they will be counted again next launch:",
    ]);
  });
});

import { describe, expect, it } from "vitest";
import { change_count } from "../report-model";
import { PagedSittingCount, type Cursor } from "./sittingCount";
import { BUSY, CALM, LAYOUTS, Library, grow, random, type Clock } from "./sittingCount.fixture";

// Pages folded in as a stream grows, each count against a full recount; `sent`: pages in the form the core sends,
// counted against the full records with every stored column.
async function check(seed: number, takes: string[], sent = false) {
  const r = random(seed);
  const lib = new Library(takes, sent, sent);
  // Each page folded in alone, a few together, or all a refresh reads at once.
  const counter = new PagedSittingCount(takes, [1, 60, Infinity][seed % 3]);
  const clock: Clock = { t: 1_000, id: 0, floor: 0, late: r.pick([0, 0.005, 0.05]), kinds: r.pick([CALM, CALM, BUSY]) };
  for (const take of takes) {
    // A later take of the sitting starts after the earlier one ended.
    clock.floor = clock.t;
    lib.schemas.set(take, r.next() < 0.7 ? r.pick(LAYOUTS) : null);
    const steps = 2 + r.int(5);
    for (let s = 0; s < steps; s++) {
      grow(lib, r, take, 1 + r.int(60), clock);
      const limit = 5 + r.int(50);
      const counted = await counter.refresh(async (id, after) => lib.page(id, after, limit));
      expect(counted, `seed ${seed}, step ${s} of ${take}`).toBe(change_count(lib.captures()));
    }
  }
}

describe("incremental edit count", () => {
  it("equals a full recount over random streams of one take", { timeout: 60_000 }, async () => {
    for (let seed = 1; seed <= 50; seed++) await check(seed, ["take-a"]);
  });

  it("equals a full recount over random sittings of two takes", { timeout: 60_000 }, async () => {
    for (let seed = 1001; seed <= 1025; seed++) await check(seed, ["take-a", "take-b"]);
  });

  it("over pages in the form the core sends equals a full recount of every stored column", { timeout: 60_000 }, async () => {
    for (let seed = 2001; seed <= 2020; seed++) await check(seed, ["take-a"], true);
    for (let seed = 3001; seed <= 3010; seed++) await check(seed, ["take-a", "take-b"], true);
  });

  it("reads only the pages after the last count", async () => {
    const lib = new Library(["take-a"]);
    const r = random(7);
    const clock: Clock = { t: 1_000, id: 0, floor: 0, late: 0, kinds: CALM };
    grow(lib, r, "take-a", 200, clock);
    const counter = new PagedSittingCount(["take-a"]);
    const read: number[] = [];
    const source = async (id: string, after: Cursor | null) => {
      const page = lib.page(id, after, 25);
      read.push(page.take.events.length);
      return page;
    };
    await counter.refresh(source);
    read.length = 0;
    const before = lib.records.length;
    clock.floor = clock.t;
    for (let i = 0; i < 10; i++) {
      clock.t += 10;
      const id = ++clock.id;
      lib.records.push({
        take: "take-a",
        event: { id: String(id), type: "parameter_changed", timestamp_ms: clock.t, action_id: 1 },
        change: { id: `pc::${id}`, event_type: "parameter_changed", track_id: "1", parameter_name: "Gain", changed_at_ms: clock.t },
      });
    }
    expect(await counter.refresh(source)).toBe(change_count(lib.captures()));
    expect(read.reduce((a, b) => a + b, 0)).toBe(lib.records.length - before);
  });

  it("reads what the take held when a refresh began, however fast it grows meanwhile", async () => {
    const lib = new Library(["take-a"]);
    const r = random(11);
    const clock: Clock = { t: 1_000, id: 0, floor: 0, late: 0, kinds: CALM };
    grow(lib, r, "take-a", 100, clock);
    const counter = new PagedSittingCount(["take-a"]);
    // Each read finds twice a page more than it takes away, until the stream stops.
    let streaming = true;
    let reads = 0;
    const source = async (id: string, after: Cursor | null) => {
      const page = lib.page(id, after, 20);
      if (streaming && ++reads < 500) grow(lib, r, "take-a", 40, clock);
      return page;
    };
    const held = lib.records.length;
    const counted = await counter.refresh(source);
    expect(reads).toBeLessThanOrEqual(Math.ceil(held / 20) + 1);
    expect(counted).not.toBeNull();
    streaming = false;
    // Once the stream stops, later refreshes catch up with the whole take.
    let refreshes = 0;
    while ((await counter.refresh(source)) !== change_count(lib.captures())) expect(++refreshes).toBeLessThan(20);
  });
});

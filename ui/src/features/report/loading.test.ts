import { afterEach, describe, expect, it } from "vitest";
import { set_bridge } from "../../lib/bridge";
import { build_report, sample_record, SAMPLE_IDS, type Report } from "../../lib/report-model";
import type { CaptureRecord } from "../../lib/report-model";
import type { Take } from "../../lib/types";
import { KEPT_REPORTS, open_view, QUIET_RELOAD_MS, ReportLoader, take_figures, TakeRecords, type LoadRequest, type LoadState, type TakeCursor, type TakeReply } from "./loading";
import { report_items, report_lines, report_view } from "./view";

// A loader with hand-driven timers and loads that the test settles one by one.
function harness() {
  const loads: { request: LoadRequest; done: (r: Report) => void; fail: (e: unknown) => void }[] = [];
  const timers: { run: () => void; ms: number; live: boolean }[] = [];
  const states: LoadState<Report>[] = [];
  const loader = new ReportLoader<Report>({
    load: (request) => new Promise((done, fail) => loads.push({ request, done, fail })),
    set_timer: (run, ms) => {
      const t = { run, ms, live: true };
      timers.push(t);
      return t;
    },
    clear_timer: (t) => ((t as { live: boolean }).live = false),
    changed: (s) => states.push(s),
  });
  const fire = () => {
    for (const t of timers.splice(0)) if (t.live) t.run();
  };
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { loader, loads, timers, states, fire, flush };
}

const report = (name: string) => ({ summaryText: name }) as unknown as Report;
const req = (takeIds: string[], events: number, refresh = 0, now?: number) => ({ takeIds, scope: "sitting", events, refresh, now });

describe("ReportLoader", () => {
  it("loads a new scope at once, then reloads quietly after 25 more events and keeps the report meanwhile", async () => {
    const h = harness();
    h.loader.request(req(["a"], 10));
    expect(h.loader.current().status).toBe("loading");
    expect(h.loads).toHaveLength(1);
    h.loads[0].done(report("first"));
    await h.flush();
    expect(h.loader.current()).toMatchObject({ status: "ready", loadedEvents: 10 });

    h.loader.request(req(["a"], 24)); // same bucket of 25: nothing happens
    expect(h.timers).toHaveLength(0);
    h.loader.request(req(["a"], 26));
    expect(h.loads).toHaveLength(1);
    expect(h.timers[0].ms).toBe(QUIET_RELOAD_MS);
    expect(h.loader.current().status).toBe("ready");
    h.fire();
    expect(h.loads).toHaveLength(2);
    h.loads[1].done(report("second"));
    await h.flush();
    expect(h.loader.current()).toMatchObject({ status: "ready", loadedEvents: 26 });
    expect(h.loader.current().value?.summaryText).toBe("second");
    expect(h.states.filter((s) => s.status === "loading")).toHaveLength(1);
  });

  it("keeps the old report when a quiet reload fails, but shows an error when a new scope fails", async () => {
    const h = harness();
    h.loader.request(req(["a"], 1));
    h.loads[0].done(report("kept"));
    await h.flush();
    h.loader.request(req(["a"], 1, 1));
    h.fire();
    h.loads[1].fail(new Error("[EVENTS_READ] disk gone"));
    await h.flush();
    expect(h.loader.current()).toMatchObject({ status: "ready", error: new Error("[EVENTS_READ] disk gone") });
    expect(h.loader.current().value?.summaryText).toBe("kept");

    h.loader.request(req(["b"], 1));
    expect(h.loader.current().value).toBeNull();
    h.loads[2].fail(new Error("nope"));
    await h.flush();
    expect(h.loader.current().status).toBe("error");
  });

  it("lets a newer load win over an older one that answers later, and clears on an empty scope", async () => {
    const h = harness();
    h.loader.request(req(["a"], 1));
    h.loader.request(req(["b"], 1));
    h.loads[1].done(report("b"));
    h.loads[0].done(report("a"));
    await h.flush();
    expect(h.loader.current().value?.summaryText).toBe("b");
    const generation = h.loader.current().generation;
    h.loader.request(req([], 0));
    expect(h.loader.current()).toMatchObject({ status: "idle", value: null });
    expect(h.loader.current().generation).toBeGreaterThan(generation);
  });
});

describe("ReportLoader and the clock", () => {
  it("asks again quietly when `now` moves, and not at all when only a new array of the same request comes", async () => {
    const h = harness();
    h.loader.request(req(["a"], 1, 0, 1000));
    h.loads[0].done(report("at 1000"));
    await h.flush();
    h.loader.request(req(["a"], 1, 0, 1000));
    expect(h.timers).toHaveLength(0);
    h.loader.request(req(["a"], 1, 0, 31_000));
    expect(h.loader.current().status).toBe("ready");
    h.fire();
    expect(h.loads.map((l) => l.request.now)).toEqual([1000, 31_000]);
  });
});

describe("open_view", () => {
  afterEach(() => set_bridge(null));

  // The bridge as the core answers the three commands, each call kept.
  function core() {
    const calls: [string, Record<string, unknown>][] = [];
    set_bridge({
      door: { kind: "app" },
      is_desktop: true,
      invoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
        calls.push([command, args]);
        if (command === "load_report_view") return { periods: [], tracks: [], works: [] } as T;
        if (command === "load_report_lines") return { periods: [{ index: 2, items: 1, changes: 1, detail: "Vox" }] } as T;
        if (command === "load_report_items") return { items: [{ id: "e1" }], total: 7, shared: false } as T;
        throw `Command ${command} not found`;
      },
      listen: () => () => {},
    });
    return calls;
  }

  it("asks the core for the view, its lines and its items at the one time the view was made", async () => {
    const calls = core();
    const opened = await open_view({ takeIds: ["a", "b"], scope: "project", events: 9, refresh: 0, now: 5000 }, new TakeRecords());
    expect(await opened.lines({ query: "vox", track: "", work: "work:mixing" })).toEqual([{ index: 2, items: 1, changes: 1, detail: "Vox" }]);
    expect(await opened.items({ period: 2, query: "vox" }, { offset: 0, limit: 51 })).toEqual({ items: [{ id: "e1" }], total: 7, shared: false });
    await opened.items({ type: "mixing" }, { offset: 51, limit: 50 });
    expect(calls).toEqual([
      ["load_report_view", { sessionIds: ["a", "b"], now: 5000 }],
      ["load_report_lines", { sessionIds: ["a", "b"], now: 5000, query: "vox", track: "", work: "work:mixing" }],
      ["load_report_items", { sessionIds: ["a", "b"], now: 5000, period: 2, query: "vox", offset: 0, limit: 51 }],
      ["load_report_items", { sessionIds: ["a", "b"], now: 5000, type: "mixing", offset: 51, limit: 50 }],
    ]);
  });

  it("makes the tour's sample takes' view in the page from their records, asking the core nothing", async () => {
    const calls = core();
    const ids = SAMPLE_IDS.slice(0, 2);
    const now = Date.UTC(2026, 3, 1);
    const opened = await open_view({ takeIds: ids, scope: "project", events: 0, refresh: 0, now }, new TakeRecords());
    const report = build_report(ids.map(sample_record));
    const sessions = ids.map((id) => ({ id, startedAtMs: sample_record(id).session.started_at_ms, endedAtMs: sample_record(id).session.ended_at_ms ?? null }));
    expect(opened.view).toEqual(report_view(report, sessions, now));
    expect(opened.view.periods.length).toBeGreaterThan(0);
    const filter = { query: "gain", track: "", work: "" };
    expect(await opened.lines(filter)).toEqual(report_lines(report, sessions, now, filter));
    expect(await opened.items({ period: 0 }, { offset: 1, limit: 2 })).toEqual(report_items(report, sessions, now, { period: 0 }, { offset: 1, limit: 2 }));
    expect(calls).toEqual([]);
  });
});

describe("TakeRecords", () => {
  // Reads and builds counted; a record is its take's id, a report the ids it was built from.
  function counted() {
    const reads: string[] = [];
    const builds: string[][] = [];
    const records = new TakeRecords(
      async (id) => (reads.push(id), { record: { session: { id } } as unknown as CaptureRecord, last: null, total: 0 }),
      (list) => (builds.push(list.map((r) => r.session.id)), { summaryText: builds.length } as unknown as Report),
    );
    return { records, reads, builds };
  }

  it("opens again without reading or building while the figures stay, and reads only the take that grew", async () => {
    const { records, reads, builds } = counted();
    const first = await records.report(["a", "b"], ["1", "1"]);
    expect(await records.report(["a", "b"], ["1", "1"])).toBe(first);
    expect([reads, builds]).toEqual([["a", "b"], [["a", "b"]]]);

    const grown = await records.report(["a", "b"], ["1", "2"]);
    expect(grown).not.toBe(first);
    expect(reads).toEqual(["a", "b", "b"]);
    expect(builds).toHaveLength(2);
  });

  it("keeps the last few reports, so a scope passed through on the way does not cost the one asked for", async () => {
    const { records, builds } = counted();
    const whole = await records.report(["a", "b"], ["1", "1"]);
    for (let k = 1; k < KEPT_REPORTS; k++) await records.report([`t${k}`], ["1"]);
    expect(await records.report(["a", "b"], ["1", "1"])).toBe(whole);
    expect(builds).toHaveLength(KEPT_REPORTS);
    for (let k = 1; k <= KEPT_REPORTS; k++) await records.report([`u${k}`], ["1"]);
    expect(await records.report(["a", "b"], ["1", "1"])).not.toBe(whole);
  });

  it("knows a take by its whole list row: a take renamed or moved to another set is read again", () => {
    const take = { id: "a", event_count: 4, last_updated_at_ms: 9, ended_at_ms: 9, display_name: null, als_path: "/m/A.als" } as unknown as Take;
    const figures = take_figures(take);
    expect(take_figures({ ...take })).toBe(figures);
    for (const change of [{ event_count: 5 }, { ended_at_ms: null }, { display_name: "Verse idea" }, { als_path: "/m/B.als" }])
      expect(take_figures({ ...take, ...change })).not.toBe(figures);
  });

  it("builds afresh when a take's figures are not known or after forget", async () => {
    const { records, reads, builds } = counted();
    await records.report(["a"]);
    await records.report(["a"]);
    expect([reads, builds.length]).toEqual([["a", "a"], 2]);
    await records.report(["a"], ["1"]);
    records.forget();
    await records.report(["a"], ["1"]);
    expect([reads.length, builds.length]).toEqual([4, 4]);
  });
});

describe("TakeRecords over a growing take", () => {
  // A take as the core holds it: its events, the records made from them, its layout and row, and the
  // replies load_report_take gives, whole or after a cursor.
  type Kind = "move" | "notes" | "clip" | "beat" | "rename";
  class Core {
    events: { id: number; at: number; kind: Kind }[] = [];
    layout = "Bass";
    ended: number | null = null;
    reads: (TakeCursor | undefined)[] = [];
    // The newest event its worker has derived (none: all): replies hold only those.
    derived: number | null = null;

    add(at: number, kind: Kind) {
      this.events.push({ id: (this.events.at(-1)?.id ?? 0) + 1, at, kind });
    }
    row(): Take {
      const n = (kind: Kind) => this.events.filter((e) => e.kind === kind).length;
      return {
        id: "t", name: "Take", project_id: null, capture_name: null, capture_status: this.ended ? "complete" : "active",
        project_name: null, project_path: null, als_path: "/m/Song.als", take_origin: "recorded", display_name: null,
        started_at_ms: 0, ended_at_ms: this.ended, last_updated_at_ms: Math.max(0, ...this.events.map((e) => e.at)),
        event_count: this.events.length, creative_event_count: n("move") + n("rename"), heartbeat_count: n("beat"),
      };
    }
    async read(_id: string, after?: TakeCursor): Promise<TakeReply> {
      this.reads.push(after);
      const held = this.events.filter((e) => this.derived === null || e.id <= this.derived);
      const order = [...held].sort((a, b) => a.at - b.at || a.id - b.id);
      const now = after ? order.filter((e) => e.at > after.timestamp_ms || (e.at === after.timestamp_ms && e.id > after.id)) : order;
      const of = (kind: Kind) => now.filter((e) => e.kind === kind);
      const last = now.at(-1);
      return {
        record: {
          session: {
            ...this.row(),
            event_count: now.length,
            creative_event_count: of("move").length + of("rename").length,
            heartbeat_count: of("beat").length,
            events: now.map((e) => ({ id: String(e.id), type: e.kind, timestamp_ms: e.at, action_id: null })),
          },
          schema: { tracks: [{ name: this.layout }] },
          changes: of("move").map((e) => ({ id: `pc::${e.id}`, event_type: "parameter_changed", changed_at_ms: e.at })),
          noteEdits: of("notes").map((e) => ({ id: `note-edit-${e.id}`, changed_at_ms: e.at })),
          clipEvents: of("clip").map((e) => ({ id: `clip-event-${e.id}`, event_type: "clip_created", changed_at_ms: e.at })),
          moments: [{ id: `m${this.events.length}` }],
        } as unknown as CaptureRecord,
        last: last ? { timestamp_ms: last.at, id: last.id } : (after ?? null),
        total: held.length,
      };
    }
  }

  // A fixed-seed stream, so a failure can be replayed.
  function random(seed: number) {
    return () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  }

  // The records the page holds after each reload beside those of one whole read of the same take.
  async function reload(core: Core, records: TakeRecords, built: CaptureRecord[][]) {
    await records.report(["t"], [take_figures(core.row())]);
    const whole = await core.read("t");
    core.reads.pop();
    expect(built.at(-1)).toEqual([whole.record]);
  }

  it("asks again for a take answered short of its figures (its worker behind) until it holds them all", async () => {
    const core = new Core();
    const built: CaptureRecord[][] = [];
    const records = new TakeRecords(
      (id, after) => core.read(id, after),
      (list) => (built.push(list), { summaryText: "" } as unknown as Report),
    );
    for (let k = 1; k <= 6; k++) core.add(100 + k, "move");
    core.derived = 4;
    await reload(core, records, built);
    expect(built.at(-1)?.[0].session.events).toHaveLength(4);
    // Caught up, the same figures read what came after the cursor; then nothing more.
    core.derived = null;
    await reload(core, records, built);
    expect(built.at(-1)?.[0].session.events).toHaveLength(6);
    expect(core.reads.at(-1)).toBeDefined();
    const reads = core.reads.length;
    await records.report(["t"], [take_figures(core.row())]);
    expect(core.reads.length).toBe(reads);
  });

  it("grown in steps by reads after its cursor holds what one whole read holds, and reads whole when it cannot", async () => {
    const core = new Core();
    const built: CaptureRecord[][] = [];
    const records = new TakeRecords(
      (id, after) => core.read(id, after),
      (list) => (built.push(list), { summaryText: "" } as unknown as Report),
    );
    const next = random(11);
    const kinds: Kind[] = ["move", "move", "notes", "clip", "beat", "rename"];
    let at = 100;
    const grow = (n: number) => {
      for (let k = 0; k < n; k++) core.add((at += Math.floor(next() * 3)), kinds[Math.floor(next() * kinds.length)]);
    };
    grow(40);
    await reload(core, records, built);
    for (let step = 0; step < 30; step++) {
      grow(1 + Math.floor(next() * 30));
      await reload(core, records, built);
      expect(core.reads.at(-1)).toBeDefined(); // only what came after the cursor was read
    }

    // Each of these must end in a whole read (after at most one read after the cursor).
    const cases: [string, () => void][] = [
      ["an event stamped behind the cursor", () => (grow(3), core.add(at - 50, "move"))],
      ["an event removed", () => (core.events.splice(7, 1), grow(2))],
      ["a new layout", () => ((core.layout = "Sub"), grow(2))],
      ["the take ended", () => (core.ended = at)],
    ];
    for (const [name, change] of cases) {
      change();
      const before = core.reads.length;
      await reload(core, records, built);
      expect(core.reads.at(-1), name).toBeUndefined();
      expect(core.reads.length - before, name).toBeLessThanOrEqual(2);
    }
  });
});

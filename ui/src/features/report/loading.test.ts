import { describe, expect, it } from "vitest";
import type { Report } from "../../lib/report-model";
import type { CaptureRecord } from "../../lib/report-model";
import type { Take } from "../../lib/types";
import { KEPT_REPORTS, QUIET_RELOAD_MS, ReportLoader, take_figures, TakeRecords, type LoadState } from "./loading";

// A loader with hand-driven timers and loads that the test settles one by one.
function harness() {
  const loads: { ids: string[]; done: (r: Report) => void; fail: (e: unknown) => void }[] = [];
  const timers: { run: () => void; ms: number; live: boolean }[] = [];
  const states: LoadState[] = [];
  const loader = new ReportLoader({
    load: (ids) => new Promise((done, fail) => loads.push({ ids, done, fail })),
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
const req = (takeIds: string[], events: number, refresh = 0) => ({ takeIds, scope: "sitting", events, refresh });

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
    expect(h.loader.current().report?.summaryText).toBe("second");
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
    expect(h.loader.current().report?.summaryText).toBe("kept");

    h.loader.request(req(["b"], 1));
    expect(h.loader.current().report).toBeNull();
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
    expect(h.loader.current().report?.summaryText).toBe("b");
    const generation = h.loader.current().generation;
    h.loader.request(req([], 0));
    expect(h.loader.current()).toMatchObject({ status: "idle", report: null });
    expect(h.loader.current().generation).toBeGreaterThan(generation);
  });
});

describe("TakeRecords", () => {
  // Reads and builds counted; a record is its take's id, a report the ids it was built from.
  function counted() {
    const reads: string[] = [];
    const builds: string[][] = [];
    const records = new TakeRecords(
      async (id) => (reads.push(id), { session: { id } } as unknown as CaptureRecord),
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

import { describe, expect, it } from "vitest";
import { full_text, type LineDecision } from "../../../lib/changelog-lines";
import { control, structure } from "../../../lib/changelog-lines/fixtures";
import { take } from "../../../test/fixtures";
import { time_items, track_groups, type_groups } from "./body";
import { final_view } from "./final";
import { load_reading } from "./load";
import { next_ask, with_page, type PageAsk, type ReaderDecision, type SittingAnswer } from "./reading";
import { compare_presets, type SavedPreset } from "./presets";

const MIN = 60_000;
const T10 = 10 * 60 * MIN;
const CTX = { underTrack: false, meter: null };

describe("time list", () => {
  const edit = (atMs: number, id = `e${atMs}`) => structure("track_frozen", "Froze", "Froze", { id, atMs, endMs: atMs });
  const takes = [take({ id: "t", started_at_ms: T10 - MIN, ended_at_ms: T10 + 30 * MIN, event_count: 5 })];
  it.each([
    [4, false],
    [6, true],
  ])("a save at 10:00 and an edit %i minutes later: gap shown %s", (minutes, shown) => {
    const items = time_items([edit(T10 + minutes * MIN)], [T10], takes, false, false);
    const gap = items.find((i) => i.kind === "gap");
    expect(!!gap).toBe(shown);
    if (gap?.kind === "gap") expect(gap.lengthMs).toBe(6 * MIN);
  });

  it("saves come before the first edit after them, markers by time; newest first reverses everything", () => {
    const items = time_items([edit(T10 + MIN), edit(T10 + 20 * MIN)], [T10, T10 + 25 * MIN], takes, true, false);
    expect(items.map((i) => i.kind)).toEqual(["capture-start", "save", "edit", "gap", "edit", "save", "capture-end"]);
    expect(items.filter((i) => i.kind === "save").map((i) => i.kind === "save" && i.last)).toEqual([false, true]);
    const reversed = time_items([edit(T10 + MIN), edit(T10 + 20 * MIN)], [T10, T10 + 25 * MIN], takes, true, true);
    expect(reversed.map((i) => i.kind)).toEqual(items.map((i) => i.kind).reverse());
  });

  it("a pause between two captures is marked; none after a capture that is still open", () => {
    const two = [
      take({ id: "a", started_at_ms: 0, ended_at_ms: 10 * MIN, event_count: 3 }),
      take({ id: "b", started_at_ms: 30 * MIN, ended_at_ms: null, last_updated_at_ms: 40 * MIN, event_count: 3 }),
      take({ id: "c", started_at_ms: 50 * MIN, ended_at_ms: 60 * MIN, event_count: 3 }),
    ];
    const between = time_items([], [], two, false, false).filter((i) => i.kind === "between");
    expect(between).toEqual([{ kind: "between", atMs: 10 * MIN, fromMs: 10 * MIN, toMs: 30 * MIN }]);
  });
});

describe("by track", () => {
  it("groups by track id, names the group after its latest edit, set-wide first, numbers only where names repeat", () => {
    const groups = track_groups(
      [
        structure("x", "a", "s", { id: "1", atMs: 1, trackId: "7", track: "01-Bass" }),
        structure("x", "b", "s", { id: "2", atMs: 5, trackId: "7", track: "02-Bass" }),
        structure("x", "c", "s", { id: "3", atMs: 3, trackId: "8", track: "05-Bass" }),
        structure("x", "d", "s", { id: "4", atMs: 2, track: "Set" }),
        structure("track_deleted", "Removed Keys", "s", { id: "5", atMs: 4, track: "Keys" }),
      ],
      null,
      false,
    );
    expect(groups.map((g) => [g.key, g.label, g.labelValues?.number ?? null, !!g.removed])).toEqual([
      ["none", "Set-wide", null, false],
      ["id:7", "{name} · track {number}", "02", false],
      ["name:Keys", "Keys", null, true],
      ["id:8", "{name} · track {number}", "05", false],
    ]);
  });

  // A long take puts thousands of edits in one group: each goes into its list once, the list not
  // copied again for every edit that joins it. Counted as the steps taken through any array.
  it.each([
    ["by track", (ds: LineDecision[]) => track_groups(ds, null, false)],
    ["by type", (ds: LineDecision[]) => type_groups(ds, CTX, false)],
  ])("%s, 3,000 edits of one track are grouped in a few steps each", (_label, group) => {
    const n = 3_000;
    const edits = Array.from({ length: n }, (_, i) => structure("track_frozen", "Froze", "Froze", { id: `e${i}`, atMs: i, trackId: "7", track: "Bass" }));
    let steps = 0;
    const arrays = Array.prototype as unknown as Record<symbol, (this: unknown[]) => Iterator<unknown>>;
    const own = arrays[Symbol.iterator];
    arrays[Symbol.iterator] = function () {
      const inner = own.call(this);
      return { next: () => (steps++, inner.next()), [Symbol.iterator]() { return this; } } as Iterator<unknown>;
    };
    let groups: { decisions: unknown[] }[];
    try {
      groups = group(edits);
    } finally {
      arrays[Symbol.iterator] = own;
    }
    expect(groups.map((g) => g.decisions.length)).toEqual([n]);
    expect(steps).toBeLessThan(10 * n);
  });
});

describe("final view", () => {
  const vol = (atMs: number, before: number, after: number) =>
    control({ parameter_name: "Volume", before_value: before, after_value: after, track_id: "7" }, undefined, {
      id: `v${atMs}`,
      atMs,
      trackId: "7",
      track: "Bass",
      subject: "Bass · Volume",
    });
  const device = (atMs: number, type: string, outcome: string) =>
    structure(type, outcome, "Device", { id: `d${atMs}`, atMs, trackId: "7", track: "Bass" });

  it("a control back where it started gives no line; a device added twice and removed once reads added", () => {
    const tracks = final_view(
      [
        vol(1, 0.5, 0.8),
        vol(2, 0.8, 0.5),
        device(3, "device_added", "Added EQ Eight to Bass"),
        device(4, "device_added", "Added EQ Eight to Bass"),
        device(5, "device_removed", "Removed EQ Eight from Bass"),
      ],
      null,
      CTX,
      false,
    );
    expect(tracks.map((t) => [t.name, t.lines.map((l) => full_text(l.line))])).toEqual([["Bass", ["EQ Eight added"]]]);
  });

  it("a track created and deleted within the version is left out; a deleted one keeps only Deleted", () => {
    const made = structure("track_created", "Added Pad", "Track", { id: "c", atMs: 1, trackId: "9", track: "Pad" });
    const gone = structure("track_deleted", "Removed Pad", "Track", { id: "g", atMs: 2, trackId: "9", track: "Pad" });
    expect(final_view([made, gone], null, CTX, false)).toEqual([]);
    const tracks = final_view([vol(1, 0.1, 0.9), structure("track_deleted", "Removed Bass", "Track", { id: "x", atMs: 3, trackId: "7", track: "Bass" })], null, CTX, false);
    expect(tracks.map((t) => t.lines.map((l) => full_text(l.line)))).toEqual([["Deleted"]]);
  });

  it("a renamed track says so first; the full set lists unchanged tracks", () => {
    const schema = { tracks: [{ id: "s1", ableton_id: "7", name: "Sub", number: 1, type: "midi", devices: [] }, { id: "s2", ableton_id: "8", name: "Keys", number: 2, type: "midi", devices: [] }] };
    const tracks = final_view(
      [structure("track_name_changed", "Bass → Sub", "Track", { id: "r", atMs: 1, trackId: "7", track: "Sub" }), vol(2, 0.1, 0.2)],
      schema,
      CTX,
      true,
    );
    expect(tracks.map((t) => [t.name, t.lines.map((l) => full_text(l.line))])).toEqual([
      ["Sub", ["Renamed Bass → Sub", "Turned Volume 0.1 → 0.2"]],
      ["Keys", []],
    ]);
  });
});

describe("presets at last save", () => {
  const p = (over: Partial<SavedPreset>): SavedPreset => ({ track_name: "Lead", plugin_name: "Serum", preset_name: "Saw", state_hash: "h1", ...over });
  it.each([
    ["same", p({}), p({}), "same"],
    ["edited", p({ state_hash: "h2" }), p({}), "edited"],
    ["same name without hashes", p({ state_hash: null }), p({}), "same"],
    ["renamed", p({ preset_name: "Saw 2" }), p({}), "renamed"],
    ["changed", p({ preset_name: "Pluck", state_hash: "h9" }), p({}), "changed"],
    ["added", p({ track_name: "Pad" }), p({}), "added"],
  ])("%s", (_label, mine, theirs, relation) => {
    expect(compare_presets([mine], [theirs])[0].relation).toBe(relation);
  });
  it("pairs by track, plugin and occurrence; no readable parent compares nothing", () => {
    const two = compare_presets([p({}), p({ preset_name: "Second" })], [p({ track_name: " lead " , plugin_name: "SERUM" })]);
    expect(two.map((c) => c.relation)).toEqual(["same", "added"]);
    expect(compare_presets([p({})], null)[0].relation).toBe("uncompared");
  });
});

describe("a sitting read a page at a time", () => {
  const decisions = (n: number, from = 0) =>
    Array.from({ length: n }, (_, i) => ({ ...structure("x", `o${from + i}`, "s", { id: `d${from + i}`, atMs: from + i }), evidenceCount: 1, evidenceText: "" }) as unknown as ReaderDecision);
  // The core's answer to one ask over `all`.
  const answer = (all: ReaderDecision[], ask: PageAsk): SittingAnswer => {
    const skipped = Math.min(ask.offset, all.length);
    const count = Math.min(ask.limit, all.length - skipped);
    const start = ask.fromEnd ? all.length - skipped - count : skipped;
    return { captures: [], schema: null, total: all.length, start, decisions: all.slice(start, start + count), ...(ask.times ? { times: all.map((d) => d.atMs) } : {}) };
  };
  const ids = (list: ReaderDecision[]) => list.map((d) => d.id);

  it.each([
    ["from the start", ["head", "head", "head", "head"]],
    ["from the end", ["tail", "tail", "tail", "tail"]],
    ["from both ends, meeting in the middle", ["head", "tail", "head", "tail"]],
  ] as const)("pages %s make the whole, in order, once", (_label, ends) => {
    const all = decisions(10);
    let held = { head: [] as ReaderDecision[], tail: [] as ReaderDecision[], total: -1, times: [] as number[], complete: false, decisions: [] as ReaderDecision[] };
    for (const [i, end] of ends.entries()) {
      held = with_page(held, answer(all, { ...next_ask(held, end, 3), times: i === 0 }));
      expect(held.total).toBe(10);
      expect(held.times).toEqual(all.map((d) => d.atMs));
    }
    expect(held.complete).toBe(true);
    expect(ids(held.decisions)).toEqual(ids(all));
  });

  it("a take that grew keeps its first decisions and reads its last ones again", () => {
    const all = decisions(10);
    let held = with_page({ head: [], tail: [], total: -1, times: [] }, answer(all, { offset: 0, limit: 4, fromEnd: false, times: true }));
    held = with_page(held, answer(all, { offset: 0, limit: 2, fromEnd: true }));
    const grown = [...all, ...decisions(3, 10)];
    held = with_page(held, answer(grown, { ...next_ask(held, "head", 4), times: true }));
    expect([ids(held.head), ids(held.tail), held.total, held.complete]).toEqual([ids(grown.slice(0, 8)), [], 13, false]);
  });

  // The core's sitting command over `all`, keeping every page ask it is given.
  const recording_call = (all: ReturnType<typeof decisions>) => {
    const asks: PageAsk[] = [];
    const call = async <T,>(command: string, args: Record<string, unknown>): Promise<T> => {
      if (command !== "load_changelog_sitting") return [] as T;
      const { sessionIds: _ids, ...ask } = args as unknown as PageAsk & { sessionIds: string[] };
      asks.push(ask);
      return answer(all, ask) as T;
    };
    return { asks, call };
  };

  it("a reading asks for a first page at the end the screen starts from, and again for as much as it held", async () => {
    const all = decisions(450);
    const { asks, call } = recording_call(all);
    const takes = [take({ id: "t", started_at_ms: 0, ended_at_ms: 1000, event_count: 5 })];
    const newest = await load_reading(takes, call, () => null, true);
    expect(asks).toEqual([{ offset: 0, limit: 200, fromEnd: true, times: true }]);
    expect([ids(newest.sittings[0].report.decisions), newest.sittings[0].report.total]).toEqual([ids(all.slice(250)), 450]);
    expect(newest.sittings[0].report.times).toEqual(all.map((d) => d.atMs));

    asks.length = 0;
    const again = await load_reading(takes, call, () => ({ head: 300, tail: 200, complete: false }));
    expect(asks.map((a) => [a.offset, a.limit, a.fromEnd])).toEqual([[0, 300, false], [0, 200, true]]);
    expect(again.sittings[0].report.complete).toBe(true);
    expect(ids(again.sittings[0].report.decisions)).toEqual(ids(all));
  });

  // A grouped reading shows every edit from its first screen: one ask a page of 5,000, not a first
  // page with every time and then the whole again; the times are the decisions' own.
  it.each([
    [450, [[0, 5000]]],
    [5300, [[0, 5000], [5000, 5000]]],
  ])("a sitting of %i decisions read whole at once asks %j and no times", async (n, pages) => {
    const all = decisions(n);
    const { asks, call } = recording_call(all);
    const takes = [take({ id: "t", started_at_ms: 0, ended_at_ms: 1000, event_count: 5 })];
    const whole = (await load_reading(takes, call, () => null, true, true)).sittings[0].report;
    expect(asks).toEqual(pages.map(([offset, limit]) => ({ offset, limit, fromEnd: false, times: false })));
    expect([whole.complete, whole.total]).toEqual([true, n]);
    expect(ids(whole.decisions)).toEqual(ids(all));
    expect(whole.times).toEqual(all.map((d) => d.atMs));
  });
});

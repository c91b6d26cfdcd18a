import { describe, expect, it } from "vitest";
import type { EvidenceItem } from "../../../lib/report-model";
import { build_lanes, explore_step, lane_key, map_marks, mark_size, save_nodes, thread, visible_lanes } from "./lanes";

let next = 0;
const item = (track: string | undefined, over: Partial<EvidenceItem> = {}): EvidenceItem => ({
  id: `e${String(next).padStart(5, "0")}`,
  sourceId: "s",
  captureId: "c1",
  atMs: 1000 + next++,
  kind: "move",
  track,
  subject: "x",
  detail: "",
  countsAsChange: true,
  ...over,
});

describe("lane keys", () => {
  it.each([
    ["Bass", "bass"],
    ["  Ｂａｓｓ  ", "bass"],
    ["Lead\t  Synth", "lead synth"],
    ["ﬁlter ＦＸ", "filter fx"],
    ["Whole set", ""],
    ["  WHOLE   SET ", ""],
    ["Set", ""],
    ["", ""],
    [undefined, ""],
  ])("%j → %j", (label, key) => {
    expect(lane_key(label)).toBe(key);
  });
});

describe("lanes", () => {
  it("splits one name used by two track ids in a capture, orders by count then numeric label, Set-wide last", () => {
    const items = [
      item("Bass", { trackId: "1" }),
      item("Bass", { trackId: "2" }),
      item("Bass", { trackId: "2" }),
      item("Track 10"),
      item("Track 2"),
      item(undefined),
      item("Whole set"),
      item("Set-wide"),
    ];
    const { lanes, nodes } = build_lanes([...items].reverse());
    expect(lanes.map((l) => [l.label, l.nodes.length])).toEqual([
      ["Bass · 1", 2],
      ["Bass · 2", 1],
      // A track that is named "Set-wide" is told apart from the set-wide lane.
      ["Set-wide · 1", 1],
      ["Track 2", 1],
      ["Track 10", 1],
      ["Set-wide", 2],
    ]);
    expect(nodes.map((n) => n.item.id)).toEqual(items.map((i) => i.id));
  });

  it("reduces 15 track lanes to the 10 busiest and Other tracks, unless all are asked for", () => {
    const items = Array.from({ length: 15 }, (_, t) => Array.from({ length: 20 - t }, () => item(`Track ${t + 1}`))).flat();
    const { lanes } = build_lanes(items);
    const key = visible_lanes(lanes, false);
    expect(key.lanes.map((l) => l.label)).toEqual([...Array.from({ length: 10 }, (_, t) => `Track ${t + 1}`), "Other tracks"]);
    expect(key.lanes[10].nodes).toHaveLength(10 + 9 + 8 + 7 + 6);
    expect(key.laneOf(12)).toBe(10);
    expect(visible_lanes(lanes, true).lanes).toHaveLength(15);
  });
});

describe("map and explore geometry", () => {
  it("groups nodes of a lane in one 16 px bin into a mark sized by its count", () => {
    const { nodes, lanes } = build_lanes(Array.from({ length: 100 }, () => item("Bass")));
    const marks = map_marks(nodes, visible_lanes(lanes, false).laneOf, 24 * 2 + 160);
    expect(marks).toHaveLength(11);
    expect(marks.reduce((n, m) => n + m.nodes.length, 0)).toBe(100);
    expect([1, 4, 16, 100].map(mark_size)).toEqual([11, 14, 20, 24]);
  });

  it.each([
    [1, 900, 64],
    [2, 900, 64],
    [32, 900, 28],
    [20, 900, (900 - 128) / 19],
    [33, 900, 64],
  ])("%i nodes across %i px step %d px", (n, width, step) => {
    expect(explore_step(n, width)).toBeCloseTo(step);
  });

  it("threads through lane changes, thinned to about 400 points with the last kept", () => {
    const zigzag = build_lanes(Array.from({ length: 1001 }, (_, i) => item(i % 2 ? "A" : "B")));
    const points = thread(zigzag.nodes, (l) => l);
    expect(points.length).toBeLessThanOrEqual(401);
    expect(points[points.length - 1]).toBe(1000);
    const flat = build_lanes([item("A"), item("A"), item("B"), item("B"), item("A")]);
    expect(thread(flat.nodes, (l) => l)).toEqual([0, 2, 4]);
  });

  it("puts a save on the first node at or after it, and a save after the last node on the last", () => {
    const items = [item("A", { atMs: 10 }), item("A", { atMs: 20 }), item("B", { atMs: 30 })];
    expect(save_nodes(build_lanes(items).nodes, [5, 20, 21, 99])).toEqual([0, 1, 2, 2]);
  });
});

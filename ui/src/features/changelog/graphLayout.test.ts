import { describe, expect, it } from "vitest";
import type { LineageBasis, LineageNode, Version } from "../../lib/history";
import { layout_graph } from "./graphLayout";

const H = 3_600_000;

function node(id: string, startH: number, parentId: string | null = null, basis: LineageBasis | null = null): LineageNode {
  const version = { id, name: id, startedAtMs: startH * H, lastUpdatedAtMs: startH * H, sessions: [] } as unknown as Version;
  return { id, version, parentId, basis, inferred: basis !== "observed", reason: "", reasonText: "", reasonValues: {} };
}

describe("graph layout", () => {
  it("continues a lane through the strongest link and branches the rest", () => {
    const layout = layout_graph([
      node("A", 0),
      node("C", 25, "A", "activity"),
      node("B", 24, "A", "filename"),
      node("D", 72, "B", "chronological"),
    ]);
    expect(layout.lanes.map((l) => [l.ids, l.depth, l.startRow, l.endRow, l.column])).toEqual([
      [["A", "B", "D"], 0, 0, 3, 0],
      [["C"], 1, 0, 2, 1],
    ]);
    expect(layout.placed.map((p) => [p.id, p.row, p.x, p.y])).toEqual([
      ["A", 0, 120, 22],
      ["B", 1, 120, 118],
      ["C", 2, 140, 214],
      ["D", 3, 120, 310],
    ]);
    expect(layout.breaks).toEqual([
      { afterRow: 0, label: "1 day" },
      { afterRow: 2, label: "2 days" },
    ]);
    expect([layout.columns, layout.width]).toEqual([2, 168]);
  });

  it.each([
    ["exactly 12 hours", 12 * H, []],
    ["a millisecond more", 12 * H + 1, [{ afterRow: 0, label: "12 hours" }]],
  ])("breaks the history after a pause of more than 12 hours: %s", (_, gap, breaks) => {
    const later = node("B", 0, "A", "chronological");
    later.version.startedAtMs = gap;
    expect(layout_graph([node("A", 0), later]).breaks).toEqual(breaks);
  });

  it("lets a later branch reuse the column of one that has ended", () => {
    const layout = layout_graph([
      node("A", 0),
      node("B", 1, "A", "chronological"),
      node("C", 2, "A", "filename"),
      node("D", 3, "C", "filename"),
      node("E", 4, "C", "activity"),
    ]);
    const columnOf = Object.fromEntries(layout.placed.map((p) => [p.id, p.column]));
    expect(columnOf).toEqual({ A: 0, B: 1, C: 0, D: 0, E: 1 });
    expect(layout.columnDepths).toEqual([0, 1]);
    expect(layout.breaks).toEqual([]);
    expect(layout.width).toBe(168);
  });

  it("prefers the child whose line was worked in most recently when the links are equal", () => {
    const late = node("late", 2, "A", "filename");
    const early = node("early", 1, "A", "filename");
    late.version.lastUpdatedAtMs = 100 * H;
    const layout = layout_graph([node("A", 0), early, late]);
    expect(layout.lanes[0].ids).toEqual(["A", "late"]);
    expect(layout_graph([]).width).toBe(148);
  });
});

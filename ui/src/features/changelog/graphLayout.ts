// Where each version of the history drawing sits: lanes (a line of versions that continue one
// another), columns that lanes share when they do not overlap, rows 96 px apart, and the breaks
// drawn where more than twelve hours passed between two versions. Pure data.

import { pause_length, type LineageNode } from "../../lib/history";

export const ROW_HEIGHT = 96;
export const FIRST_ROW_Y = 22;
export const BREAK_AFTER_MS = 43_200_000;
const COLUMN_WIDTH = 20;
const FIRST_COLUMN_X = 120;

export interface Lane {
  index: number;
  depth: number;
  ids: string[];
  startRow: number;
  endRow: number;
  column: number;
}

export interface PlacedVersion {
  id: string;
  row: number;
  lane: number;
  column: number;
  x: number;
  y: number;
}

export interface GraphLayout {
  placed: PlacedVersion[]; // in row order (start time, then id)
  lanes: Lane[];
  columns: number;
  columnDepths: number[];
  breaks: { afterRow: number; label: string }[];
  width: number;
  height: number;
}

const BASIS_STRENGTH: Record<string, number> = { observed: 3, filename: 2, activity: 1 };

function by_start(a: LineageNode, b: LineageNode): number {
  return a.version.startedAtMs - b.version.startedAtMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

export function layout_graph(nodes: LineageNode[]): GraphLayout {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const children = new Map<string, LineageNode[]>();
  for (const n of nodes)
    if (n.parentId !== null && byId.has(n.parentId)) {
      const list = children.get(n.parentId) ?? [];
      list.push(n);
      children.set(n.parentId, list);
    }
  for (const list of children.values()) list.sort((a, b) => a.version.startedAtMs - b.version.startedAtMs);

  const recency = new Map<string, number>();
  const subtree_recency = (n: LineageNode, seen = new Set<string>()): number => {
    const known = recency.get(n.id);
    if (known !== undefined) return known;
    seen.add(n.id);
    let latest = n.version.lastUpdatedAtMs;
    for (const c of children.get(n.id) ?? []) if (!seen.has(c.id)) latest = Math.max(latest, subtree_recency(c, seen));
    recency.set(n.id, latest);
    return latest;
  };

  const ranked = [...nodes].sort(by_start);
  const rowOf = new Map(ranked.map((n, i) => [n.id, i]));
  const laneOf = new Map<string, number>();
  const lanes: Lane[] = [];
  const open_lane = (first: LineageNode, depth: number) => {
    const lane: Lane = { index: lanes.length, depth, ids: [], startRow: 0, endRow: 0, column: 0 };
    lanes.push(lane);
    const branches: LineageNode[] = [];
    let at: LineageNode | undefined = first;
    while (at && !laneOf.has(at.id)) {
      lane.ids.push(at.id);
      laneOf.set(at.id, lane.index);
      const next: LineageNode[] = (children.get(at.id) ?? []).filter((c) => !laneOf.has(c.id));
      let continuing: LineageNode | undefined;
      for (const c of next) {
        if (!continuing) continuing = c;
        else {
          const a = BASIS_STRENGTH[c.basis ?? ""] ?? 0;
          const b = BASIS_STRENGTH[continuing.basis ?? ""] ?? 0;
          const ra = subtree_recency(c);
          const rb = subtree_recency(continuing);
          if (a > b || (a === b && (ra > rb || (ra === rb && c.version.startedAtMs < continuing.version.startedAtMs))))
            continuing = c;
        }
      }
      for (const c of next) if (c !== continuing) branches.push(c);
      at = continuing;
    }
    for (const b of branches) if (!laneOf.has(b.id)) open_lane(b, depth + 1);
  };
  const roots = nodes.filter((n) => n.parentId === null || !byId.has(n.parentId)).sort(
    (a, b) => a.version.startedAtMs - b.version.startedAtMs,
  );
  for (const r of roots) if (!laneOf.has(r.id)) open_lane(r, 0);
  for (const n of ranked) if (!laneOf.has(n.id)) open_lane(n, 0); // a cycle: never left out

  for (const lane of lanes) {
    const rows = lane.ids.map((id) => rowOf.get(id) ?? 0);
    const first = byId.get(lane.ids[0]);
    const parentRow = first?.parentId != null && laneOf.has(first.parentId) && laneOf.get(first.parentId) !== lane.index
      ? rowOf.get(first.parentId)
      : undefined;
    lane.startRow = Math.min(...rows, parentRow ?? Infinity);
    lane.endRow = Math.max(...rows);
  }
  const columnEnds: number[] = [];
  const columnDepths: number[] = [];
  for (const lane of [...lanes].sort((a, b) => a.startRow - b.startRow || a.index - b.index)) {
    let column = columnEnds.findIndex((end) => end < lane.startRow);
    if (column < 0) {
      column = columnEnds.length;
      columnEnds.push(lane.endRow);
      columnDepths.push(lane.depth);
    } else {
      columnEnds[column] = lane.endRow;
      columnDepths[column] = Math.min(columnDepths[column], lane.depth);
    }
    lane.column = column;
  }

  const placed = ranked.map((n, row) => {
    const lane = lanes[laneOf.get(n.id) ?? 0];
    return {
      id: n.id,
      row,
      lane: lane.index,
      column: lane.column,
      x: FIRST_COLUMN_X + lane.column * COLUMN_WIDTH,
      y: FIRST_ROW_Y + row * ROW_HEIGHT,
    };
  });
  const breaks: { afterRow: number; label: string }[] = [];
  for (let i = 0; i + 1 < ranked.length; i++) {
    const gap = ranked[i + 1].version.startedAtMs - ranked[i].version.startedAtMs;
    if (gap > BREAK_AFTER_MS) breaks.push({ afterRow: i, label: pause_length(gap) });
  }
  const columns = columnEnds.length;
  return {
    placed,
    lanes,
    columns,
    columnDepths,
    breaks,
    width: Math.max(148, columns * COLUMN_WIDTH + 128),
    height: FIRST_ROW_Y * 2 + Math.max(0, ranked.length - 1) * ROW_HEIGHT,
  };
}

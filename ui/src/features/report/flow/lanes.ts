// Project history: every evidence item as a node on its track's lane, and where the map and the
// explore view draw them.

import type { EvidenceItem } from "../../../lib/report-model";

export const SET_WIDE = "Set-wide";
export const OTHER_TRACKS = "Other tracks";

// "Set" is the report's own name for set-level items, beside an empty label and "whole set".
const SET_LEVEL = new Set(["", "whole set", "set"]);

export function lane_key(label: string | undefined): string {
  const key = (label ?? "").normalize("NFKC").trim().replace(/\s+/g, " ").toLowerCase();
  return SET_LEVEL.has(key) ? "" : key;
}

export interface Lane {
  key: string;
  label: string;
  nodes: number[];
  setWide: boolean;
}

export interface FlowNode {
  item: EvidenceItem;
  index: number;
  lane: number;
}

const numeric = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

// Nodes in time order (then id); a name two track ids used in one capture becomes one lane per id.
export function build_lanes(items: EvidenceItem[]): { nodes: FlowNode[]; lanes: Lane[] } {
  const sorted = [...items].sort((a, b) => a.atMs - b.atMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const ids_per_name = new Map<string, Set<string>>();
  for (const item of sorted) {
    const key = lane_key(item.track);
    if (!key || !item.trackId) continue;
    const k = `${item.captureId}\u0000${key}`;
    ids_per_name.set(k, (ids_per_name.get(k) ?? new Set()).add(item.trackId));
  }
  const split = new Set<string>();
  for (const [k, ids] of ids_per_name) if (ids.size > 1) split.add(k.split("\u0000")[1]);

  const lanes = new Map<string, { key: string; label: string; items: number[]; setWide: boolean }>();
  const lane_of: string[] = [];
  sorted.forEach((item, i) => {
    const key = lane_key(item.track);
    const id = !key ? "" : split.has(key) ? `${key}\u0000${item.trackId ?? "none"}` : key;
    let lane = lanes.get(id);
    if (!lane) lanes.set(id, (lane = { key: id, label: key ? item.track!.trim() : SET_WIDE, items: [], setWide: !key }));
    lane.items.push(i);
    lane_of.push(id);
  });
  const ordered = [...lanes.values()].sort(
    (a, b) => Number(a.setWide) - Number(b.setWide) || b.items.length - a.items.length || numeric.compare(a.label, b.label),
  );
  const label_count = new Map<string, number>();
  for (const l of ordered) label_count.set(l.label, (label_count.get(l.label) ?? 0) + 1);
  const seen = new Map<string, number>();
  const out: Lane[] = ordered.map((l) => {
    let label = l.label;
    if (!l.setWide && (label_count.get(label) ?? 0) > 1) {
      const k = (seen.get(label) ?? 0) + 1;
      seen.set(label, k);
      label = `${label} · ${k}`;
    }
    return { key: l.key, label, nodes: l.items, setWide: l.setWide };
  });
  const index = new Map(out.map((l, i) => [l.key, i]));
  return { nodes: sorted.map((item, i) => ({ item, index: i, lane: index.get(lane_of[i])! })), lanes: out };
}

export const MAX_TRACK_LANES = 12;
export const KEY_TRACK_LANES = 10;

// With more than 12 track lanes, the 10 busiest stay and the rest share "Other tracks".
export function visible_lanes(lanes: Lane[], showAll: boolean): { lanes: Lane[]; laneOf: (lane: number) => number } {
  const tracks = lanes.filter((l) => !l.setWide);
  if (showAll || tracks.length <= MAX_TRACK_LANES) return { lanes, laneOf: (l) => l };
  const kept = tracks.slice(0, KEY_TRACK_LANES);
  const rest = tracks.slice(KEY_TRACK_LANES);
  const other: Lane = { key: "\u0000other", label: OTHER_TRACKS, nodes: rest.flatMap((l) => l.nodes).sort((a, b) => a - b), setWide: false };
  const setWide = lanes.filter((l) => l.setWide);
  const shown = [...kept, other, ...setWide];
  const map = lanes.map((l) => (l.setWide ? kept.length + 1 : kept.indexOf(l) >= 0 ? kept.indexOf(l) : kept.length));
  return { lanes: shown, laneOf: (l) => map[l] };
}

export const MAP = { margin: 24, laneTop: 58, laneGap: 28, bin: 16, maxHeight: 720 };
export const EXPLORE = { margin: 64, laneTop: 82, laneGap: 48, step: 64, minStep: 28, fitUpTo: 32, maxHeight: 840 };

export function map_x(i: number, n: number, width: number): number {
  if (n <= 1) return width / 2;
  return MAP.margin + (i * (width - 2 * MAP.margin)) / (n - 1);
}

export function explore_step(n: number, width: number): number {
  if (n > EXPLORE.fitUpTo || n <= 1) return EXPLORE.step;
  return Math.min(EXPLORE.step, Math.max(EXPLORE.minStep, (width - 2 * EXPLORE.margin) / (n - 1)));
}

export const mark_size = (n: number) => Math.min(24, 8 + 3 * Math.sqrt(n));

export interface Mark {
  lane: number;
  x: number;
  nodes: number[];
  size: number;
}

// Nodes of one lane whose x fall in the same 16 px bin are drawn as one mark.
export function map_marks(nodes: FlowNode[], laneOf: (lane: number) => number, width: number): Mark[] {
  const bins = new Map<string, Mark>();
  for (const node of nodes) {
    const x = map_x(node.index, nodes.length, width);
    const lane = laneOf(node.lane);
    const bin = Math.floor((x - MAP.margin) / MAP.bin);
    const key = `${lane}:${bin}`;
    let mark = bins.get(key);
    if (!mark) bins.set(key, (mark = { lane, x: 0, nodes: [], size: 0 }));
    mark.nodes.push(node.index);
  }
  for (const m of bins.values()) {
    m.x = map_x(m.nodes[Math.floor(m.nodes.length / 2)], nodes.length, width);
    m.size = mark_size(m.nodes.length);
  }
  return [...bins.values()];
}

export const middle_node = (m: Mark) => m.nodes[Math.floor(m.nodes.length / 2)];

export const THREAD_POINTS = 400;

// The thread runs through the nodes where the lane changes, thinned to about 400 points.
export function thread(nodes: FlowNode[], laneOf: (lane: number) => number): number[] {
  const turns: number[] = [];
  let last: number | null = null;
  for (const n of nodes) {
    const lane = laneOf(n.lane);
    if (lane !== last) turns.push(n.index);
    last = lane;
  }
  if (turns.length <= THREAD_POINTS) return turns;
  const every = Math.ceil(turns.length / THREAD_POINTS);
  const thinned = turns.filter((_, i) => i % every === 0);
  if (thinned[thinned.length - 1] !== turns[turns.length - 1]) thinned.push(turns[turns.length - 1]);
  return thinned;
}

// Each save sits on the first node at or after it, or on the last node.
export function save_nodes(nodes: FlowNode[], saves: number[]): number[] {
  if (nodes.length === 0) return [];
  return saves.map((s) => {
    const found = nodes.find((n) => n.item.atMs >= s);
    return found ? found.index : nodes.length - 1;
  });
}

export function chart_height(laneCount: number, explore: boolean): number {
  const h = explore ? EXPLORE.laneTop + laneCount * EXPLORE.laneGap : MAP.laneTop + laneCount * MAP.laneGap;
  return Math.min(explore ? EXPLORE.maxHeight : MAP.maxHeight, h);
}

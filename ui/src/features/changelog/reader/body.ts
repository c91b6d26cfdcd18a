// The body of one sitting in each read mode, as data: the time list with saves, gaps and capture
// markers, the groups by track and by type. Pure.

import { category_of, CATEGORIES, line_of, type Category, type LineContext, type LineDecision } from "../../../lib/changelog-lines";
import type { ProjectSchema } from "../../../lib/report-model/records";
import type { Take } from "../../../lib/types";

// A pause of 2 minutes counts as a gap; only one of 5 minutes or more is worth a line.
export const GAP_SHOWN_MS = 300_000;

export type TimeItem<D extends LineDecision = LineDecision> =
  | { kind: "edit"; atMs: number; decision: D }
  | { kind: "save"; atMs: number; last: boolean }
  | { kind: "gap"; atMs: number; lengthMs: number }
  | { kind: "capture-start"; atMs: number }
  | { kind: "capture-end"; atMs: number }
  | { kind: "between"; atMs: number; fromMs: number; toMs: number };

// "partlyUnsaved": the last save reads "Last save" with a note that later edits weren't saved.
export function time_items<D extends LineDecision>(
  decisions: D[],
  saves: number[],
  takes: Take[],
  partlyUnsaved: boolean,
  newestFirst: boolean,
): TimeItem<D>[] {
  const edits = [...decisions].sort((a, b) => a.atMs - b.atMs);
  const items: TimeItem<D>[] = [];
  const lastSave = saves.length > 0 ? saves[saves.length - 1] : null;
  const pending = [...saves];
  let activityEnd: number | null = null;
  for (const d of edits) {
    while (pending.length > 0 && pending[0] <= d.atMs) {
      const at = pending.shift()!;
      items.push({ kind: "save", atMs: at, last: partlyUnsaved && at === lastSave });
      activityEnd = Math.max(activityEnd ?? at, at);
    }
    if (activityEnd !== null && d.atMs - activityEnd >= GAP_SHOWN_MS)
      items.push({ kind: "gap", atMs: d.atMs - 1, lengthMs: d.atMs - activityEnd });
    items.push({ kind: "edit", atMs: d.atMs, decision: d });
    activityEnd = Math.max(activityEnd ?? d.endMs, d.endMs, d.atMs);
  }
  for (const at of pending) items.push({ kind: "save", atMs: at, last: partlyUnsaved && at === lastSave });
  items.push(...capture_markers(takes));
  const rank = (i: TimeItem<D>) => (i.kind === "capture-start" ? 0 : i.kind === "capture-end" ? 3 : i.kind === "save" ? 1 : 2);
  // Stable: edits and saves keep their order; markers fall in by time.
  const sorted = items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => a.item.atMs - b.item.atMs || rank(a.item) - rank(b.item) || a.index - b.index)
    .map((x) => x.item);
  return newestFirst ? sorted.reverse() : sorted;
}

type Marker = Exclude<TimeItem, { kind: "edit" }>;

function capture_markers(takes: Take[]): Marker[] {
  const recorded = takes.filter((t) => t.event_count > 0).sort((a, b) => a.started_at_ms - b.started_at_ms);
  const out: Marker[] = [];
  let latestEnd: number | null = null;
  let open = false;
  for (const t of recorded) {
    if (!open && latestEnd !== null && t.started_at_ms > latestEnd)
      out.push({ kind: "between", atMs: latestEnd, fromMs: latestEnd, toMs: t.started_at_ms });
    out.push({ kind: "capture-start", atMs: t.started_at_ms });
    if (t.ended_at_ms === null) open = true;
    else if (t.ended_at_ms >= t.started_at_ms) out.push({ kind: "capture-end", atMs: t.ended_at_ms });
    const end = t.ended_at_ms ?? t.last_updated_at_ms;
    latestEnd = Math.max(latestEnd ?? end, end);
  }
  return out;
}

export interface Group<D extends LineDecision = LineDecision> {
  key: string;
  label: string;
  labelValues?: Record<string, string>;
  removed?: boolean;
  group?: boolean; // a group track
  category?: Category;
  decisions: D[];
}

const by_time = (newestFirst: boolean) => (a: LineDecision, b: LineDecision) => (newestFirst ? b.atMs - a.atMs : a.atMs - b.atMs);

function track_key(d: LineDecision): string | null {
  if (d.trackId) return `id:${d.trackId}`;
  const name = d.track?.trim();
  if (name && name !== "Set") return `name:${name}`;
  return null;
}

const is_track_deletion = (d: LineDecision) =>
  d.facts.of === "structure" && (d.facts.eventType === "track_deleted" || d.facts.eventType === "burst:tracks-removed");

// Into its group's list in place: a long take puts thousands of edits in one group.
function add_to<K, D>(groups: Map<K, D[]>, key: K, d: D): void {
  const list = groups.get(key);
  if (list) list.push(d);
  else groups.set(key, [d]);
}

export function track_groups<D extends LineDecision>(decisions: D[], schema: ProjectSchema | null, newestFirst: boolean): Group<D>[] {
  const groups = new Map<string, D[]>();
  for (const d of decisions) add_to(groups, track_key(d) ?? "none", d);
  const isGroupTrack = (list: D[]) => {
    const id = list[0].trackId;
    const name = list[0].track;
    return !!schema?.tracks.some((t) => t.type === "group" && ((id && (t.ableton_id === id || t.id === id)) || (!id && t.name === name)));
  };
  const made: (Group<D> & { latest: number })[] = [];
  for (const [key, list] of groups) {
    const latest = list.reduce((a, b) => (b.atMs >= a.atMs ? b : a));
    made.push({
      key,
      label: key === "none" ? "Set-wide" : (latest.track ?? "Set-wide"),
      removed: list.some(is_track_deletion),
      group: key !== "none" && isGroupTrack(list),
      decisions: [...list].sort(by_time(newestFirst)),
      latest: latest.atMs,
    });
  }
  // "12-Bass" reads "Bass", with its number only where two groups share the name.
  const shown = (g: Group<D>) => {
    const m = /^(\d{1,3})-(.+)$/.exec(g.label.trim());
    return m ? { name: m[2].trim(), number: m[1] } : { name: g.label, number: null };
  };
  const names = new Map<string, number>();
  for (const g of made) names.set(shown(g).name, (names.get(shown(g).name) ?? 0) + 1);
  for (const g of made) {
    const { name, number } = shown(g);
    if (number !== null && (names.get(name) ?? 0) > 1) {
      g.label = "{name} · track {number}";
      g.labelValues = { name, number };
    } else g.label = name;
  }
  const order = (a: { key: string; latest: number; group?: boolean }, b: { key: string; latest: number; group?: boolean }) =>
    (a.key === "none" ? 0 : 1) - (b.key === "none" ? 0 : 1) || Number(!!a.group) - Number(!!b.group) || b.latest - a.latest;
  return made.sort(order).map(({ latest: _latest, ...g }) => g);
}

export function type_groups<D extends LineDecision>(decisions: D[], ctx: LineContext, newestFirst: boolean): Group<D>[] {
  const groups = new Map<Category, D[]>();
  for (const d of decisions) add_to(groups, category_of(d, line_of(d, ctx)), d);
  return CATEGORIES.filter((c) => groups.has(c.id)).map((c) => ({
    key: c.id,
    label: c.label,
    category: c.id,
    decisions: groups.get(c.id)!.sort(by_time(newestFirst)),
  }));
}


// Which version came from which: observed from saves while capturing, else inferred from file
// names, from when each version was open, or from dates alone. Each node carries the sentence
// the producer reads.

import type { Take } from "../types";
import { name_stem, path_key, type Version } from "./versions";

export type LineageBasis = "observed" | "filename" | "activity" | "chronological";

export interface LineageNode {
  id: string;
  version: Version;
  parentId: string | null;
  basis: LineageBasis | null;
  inferred: boolean;
  reason: string; // the sentence in English; `reasonText` and `reasonValues` give it for translation
  reasonText: string;
  reasonValues: Record<string, string>;
}

export const REASON_TEXTS = {
  observed: "Saved from {parent} while Tavrin was capturing.",
  filename: "{version} follows {parent} — read from the file names, not observed.",
  activity: "You were working in {parent} when {version} appeared — inferred from when each was open, not observed.",
  chronological: "Shown after the previous version by file date. Tavrin cannot confirm a connection.",
} as const;

function fill(text: string, values: Record<string, string>): string {
  return text.replace(/\{(\w+)\}/g, (whole, key: string) => values[key] ?? whole);
}

export interface ObservedSave {
  als_path: string;
  saved_at_ms: number;
  session_id: string;
}

export const FIRST_VERSION_REASON = "The first version Tavrin knows about.";
export const THROUGH_FOUND_FILES_REASON = "Comes from this version through files Tavrin only found on disk";
const ACTIVITY_WINDOW_MS = 259_200_000; // three days

// The latest start of the version's own (not scanned) takes at or before `atMs`.
function last_worked_before(version: Version, atMs: number): number | null {
  let latest: number | null = null;
  for (const t of version.sessions as Take[])
    if (t.take_origin !== "scanned" && t.started_at_ms <= atMs && (latest === null || t.started_at_ms > latest))
      latest = t.started_at_ms;
  return latest;
}

function observed_parent(version: Version, earlier: Version[], saves: ObservedSave[]): Version | null {
  if (version.alsPath === null || saves.length === 0) return null;
  const own = saves.find((s) => path_key(s.als_path) === version.alsPath);
  if (!own) return null;
  let before: ObservedSave | null = null;
  for (const s of saves)
    if (s.saved_at_ms < own.saved_at_ms && path_key(s.als_path) !== version.alsPath)
      if (before === null || s.saved_at_ms > before.saved_at_ms) before = s;
  if (!before) return null;
  const key = path_key(before.als_path);
  return earlier.find((v) => v.alsPath === key) ?? null;
}

function filename_parent(version: Version, earlier: Version[]): Version | null {
  const own = name_stem(version.name);
  if (own.ordinal === null) return null;
  let best: { v: Version; ordinal: number; worked: number } | null = null;
  for (const v of earlier) {
    const other = name_stem(v.name);
    const ordinal = other.ordinal ?? 0;
    const matches =
      (ordinal < own.ordinal && other.stem === own.stem) ||
      (other.ordinal === null && own.stem.startsWith(`${other.stem} `));
    if (!matches) continue;
    const worked = last_worked_before(v, version.startedAtMs) ?? v.startedAtMs;
    const better =
      best === null ||
      ordinal > best.ordinal ||
      (ordinal === best.ordinal &&
        (worked > best.worked || (worked === best.worked && v.startedAtMs > best.v.startedAtMs)));
    if (better) best = { v, ordinal, worked };
  }
  return best?.v ?? null;
}

function activity_parent(version: Version, earlier: Version[]): Version | null {
  let best: { v: Version; at: number } | null = null;
  for (const v of earlier) {
    const at = last_worked_before(v, version.startedAtMs);
    if (at === null || version.startedAtMs - at > ACTIVITY_WINDOW_MS) continue;
    if (best === null || at > best.at) best = { v, at };
  }
  return best?.v ?? null;
}

function reason_for(basis: LineageBasis, version: Version, parent: Version) {
  const reasonValues = { parent: parent.name, version: version.name };
  const reasonText = REASON_TEXTS[basis];
  return { reason: fill(reasonText, reasonValues), reasonText, reasonValues };
}

function own_reason(text: string) {
  return { reason: text, reasonText: text, reasonValues: {} };
}

// `versions` oldest first (as `versions_of` returns them); saves in the order the core lists them.
export function lineage(versions: Version[], saves: ObservedSave[] = []): LineageNode[] {
  return versions.map((version, i) => {
    if (i === 0)
      return { id: version.id, version, parentId: null, basis: null, inferred: false, ...own_reason(FIRST_VERSION_REASON) };
    const earlier = versions.slice(0, i);
    const previous = earlier[earlier.length - 1];
    let parent: Version;
    let basis: LineageBasis;
    const observed = observed_parent(version, earlier, saves);
    if (observed) {
      [parent, basis] = [observed, "observed"];
    } else {
      const byName = filename_parent(version, earlier);
      const byActivity = version.predatesCapture ? null : activity_parent(version, earlier);
      if (byName && (!byActivity || byActivity === byName)) [parent, basis] = [byName, "filename"];
      else if (byActivity) [parent, basis] = [byActivity, "activity"];
      else [parent, basis] = [previous, "chronological"];
    }
    return {
      id: version.id,
      version,
      parentId: parent.id,
      basis,
      inferred: basis !== "observed",
      ...reason_for(basis, version, parent),
    };
  });
}

// Only versions with captured work; a chain through versions found on disk is bridged to the
// nearest captured ancestor.
export function captured_only(nodes: LineageNode[]): LineageNode[] {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const captured = (n: LineageNode) => n.version.sessions.some((t) => t.take_origin !== "scanned");
  return nodes.filter(captured).map((node) => {
    if (node.parentId === null) return node;
    const parent = byId.get(node.parentId);
    if (parent && captured(parent)) return node;
    const visited = new Set<string>([node.id]);
    let up = parent;
    while (up && !captured(up)) {
      if (visited.has(up.id) || up.parentId === null) {
        up = undefined;
        break;
      }
      visited.add(up.id);
      up = byId.get(up.parentId);
    }
    if (up && !visited.has(up.id))
      return { ...node, parentId: up.id, inferred: true, ...own_reason(THROUGH_FOUND_FILES_REASON) };
    return { ...node, parentId: null, basis: null, inferred: false };
  });
}

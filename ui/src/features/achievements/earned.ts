// When each goal was first seen reached, kept in the web view's storage, and which goals that makes new.

import { read_local, write_local } from "../../lib/storage";
import type { Achievement } from "./goals";

export const EARNED_KEY = "tavrin-studio.achievements.earned.v1";
export const ENABLED_KEY = "tavrin-studio.achievements.enabled";

export type EarnedMap = Record<string, number>;

// null: a stored value that cannot be parsed. Announcing stops then, rather than repeating every goal.
export function parse_earned(raw: string | null): EarnedMap | null {
  if (raw === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return null;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return {};
  const map: EarnedMap = {};
  for (const [id, at] of Object.entries(value as Record<string, unknown>))
    if (typeof at === "number" && Number.isFinite(at)) map[id] = at;
  return map;
}

export function read_earned(): EarnedMap | null {
  return parse_earned(read_local(EARNED_KEY));
}

export function write_earned(map: EarnedMap): void {
  write_local(EARNED_KEY, JSON.stringify(map));
}

export function read_enabled(): boolean {
  return read_local(ENABLED_KEY) !== "false";
}

export function write_enabled(on: boolean): void {
  write_local(ENABLED_KEY, on ? "true" : "false");
}

// The goals reached now and not yet in the map, in list order, with the map that records them.
export function newly_earned(list: Achievement[], map: EarnedMap | null, nowMs: number): { fresh: Achievement[]; map: EarnedMap } | null {
  if (map === null) return null;
  const fresh = list.filter((a) => a.earned && !(a.id in map));
  if (fresh.length === 0) return null;
  const next = { ...map };
  for (const a of fresh) next[a.id] = nowMs;
  return { fresh, map: next };
}

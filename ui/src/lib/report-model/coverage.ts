// Which tracks Tavrin had in view (focus changes) and which devices showed only part of their controls.

import type { StoredEvent } from "./records";
import { named, plural } from "./text";

export interface TruncatedDevice {
  name: string;
  watched: number;
  available: number;
  shortfall: number;
}

export interface Coverage {
  observed: boolean;
  watchedTrackNames: Set<string>;
  truncatedDevices: TruncatedDevice[];
  unwatchedParameterCount: number;
  partial: boolean;
  limitSentence?: string;
}

const positive_int = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v > 0;

export function coverage_of(events: StoredEvent[]): Coverage {
  const watched = new Set<string>();
  const worst = new Map<string, TruncatedDevice>();
  let observed = false;
  for (let i = 0; i < events.length; i++) {
    const e = events[i];
    if (e.type !== "focus_changed") continue;
    observed = true;
    let payload: Record<string, unknown> = {};
    try {
      const v = JSON.parse(e.payload ?? "null");
      if (v && typeof v === "object" && !Array.isArray(v)) payload = v;
    } catch {
      // A payload that is not JSON names no track; the event still says focus was watched.
    }
    const name = named(payload.track_name) ?? named(e.track);
    if (name !== undefined) watched.add(name.toLowerCase());
    const list = Array.isArray(payload.truncated_devices) ? payload.truncated_devices : [];
    for (const d of list) {
      if (!d || typeof d !== "object") continue;
      const { watched: w, available: a, device_name } = d as Record<string, unknown>;
      if (!positive_int(w) || !positive_int(a) || a <= w) continue;
      const entry = { name: named(device_name) ?? "Unnamed device", watched: w, available: a, shortfall: a - w };
      const prev = worst.get(entry.name);
      if (!prev || entry.shortfall > prev.shortfall) worst.set(entry.name, entry);
    }
  }
  const truncatedDevices = [...worst.values()].sort((x, y) => y.shortfall - x.shortfall || (x.name < y.name ? -1 : x.name > y.name ? 1 : 0));
  const unwatchedParameterCount = truncatedDevices.reduce((s, d) => s + d.shortfall, 0);
  const partial = truncatedDevices.length > 0;
  return {
    observed,
    watchedTrackNames: watched,
    truncatedDevices,
    unwatchedParameterCount,
    partial,
    limitSentence: partial ? limit_sentence(unwatchedParameterCount, truncatedDevices.map((d) => d.name)) : undefined,
  };
}

function limit_sentence(n: number, names: string[]): string {
  const shown =
    names.length <= 2 ? names.join(" and ") : `${names.slice(0, 2).join(", ")} and ${names.length - 2} more`;
  return `${plural(n, "control", "controls")} on ${shown} were outside capture range — moves there were not recorded.`;
}

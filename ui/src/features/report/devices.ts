// Device chains: the schema's tracks in mixer order with their devices, and the search over them.

import type { Maybe, ProjectSchema } from "../../lib/report-model/records";

export interface RackDeviceView {
  name?: Maybe<string>;
  class_name?: Maybe<string>;
}

export interface RackChainView {
  name?: Maybe<string>;
  index?: Maybe<number>;
  devices?: RackDeviceView[];
}

export interface DeviceView {
  id: string;
  name?: Maybe<string>;
  class_name?: Maybe<string>;
  role?: Maybe<string>;
  enabled?: Maybe<boolean>;
  chain_index?: Maybe<number>;
  rack?: Maybe<{ chains?: RackChainView[] }>;
}

export interface TrackView {
  id: string;
  name?: Maybe<string>;
  number: number;
  type: string;
  chain_index?: Maybe<number>;
  devices: DeviceView[];
}

const KIND_ORDER: Record<string, number> = { return: 1, master: 2 };
const KIND_LABEL: Record<string, string> = { midi: "MIDI", audio: "Audio", group: "Group", return: "Return", master: "Main" };

export function kind_label(track: TrackView): string {
  const label = KIND_LABEL[track.type] ?? "Audio";
  return track.type === "return" || track.type === "master" ? label : `${label} · ${track.number}`;
}

export const track_name = (t: TrackView) => t.name?.trim() || "Unnamed track";
export const device_name = (d: RackDeviceView) => d.name?.trim() || d.class_name?.trim() || "Unnamed device";

export function chain_tracks(schema: ProjectSchema | null): TrackView[] {
  const tracks = (schema?.tracks ?? []) as unknown as TrackView[];
  return [...tracks].sort(
    (a, b) =>
      (KIND_ORDER[a.type] ?? 0) - (KIND_ORDER[b.type] ?? 0) ||
      (a.chain_index ?? 0) - (b.chain_index ?? 0) ||
      a.number - b.number,
  );
}

export const devices_in_order = (t: TrackView) => [...(t.devices ?? [])].sort((a, b) => (a.chain_index ?? 0) - (b.chain_index ?? 0));

export const rack_chains = (d: DeviceView) =>
  [...(d.rack?.chains ?? [])].sort((a, b) => (a.index ?? 0) - (b.index ?? 0));

export function find_tracks(tracks: TrackView[], query: string): TrackView[] {
  const q = query.trim().toLowerCase();
  if (!q) return tracks;
  return tracks.filter((t) => {
    const words = [track_name(t), kind_label(t)];
    for (const d of t.devices ?? []) {
      words.push(device_name(d));
      for (const c of d.rack?.chains ?? []) for (const inner of c.devices ?? []) words.push(device_name(inner));
    }
    return words.some((w) => w.toLowerCase().includes(q));
  });
}

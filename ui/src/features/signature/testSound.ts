// Small builders for Most Used tests.
import type { ChainDevice, SetSound, SignatureRow, TrackChain } from "./reply";

export const dev = (name: string, over: Partial<ChainDevice> = {}): ChainDevice => ({
  name,
  kind: "native",
  role: "effect",
  preset: null,
  branches: [],
  ...over,
});
export const rack = (name: string, branches: ChainDevice[][], role: ChainDevice["role"] = "effect"): ChainDevice =>
  dev(name, { kind: "rack", role, branches });
export const track = (track_kind: TrackChain["track_kind"], devices: ChainDevice[], track_name = "1-Track"): TrackChain => ({
  track_name,
  track_kind,
  devices,
});
export const sound = (over: Partial<SetSound> = {}): SetSound => ({
  tracks: [],
  plugins: [],
  kicks: [],
  snares: [],
  samples: [],
  presets: [],
  ...over,
});
export const row = (id: string, over: Partial<SignatureRow> = {}): SignatureRow => ({
  project_id: id,
  project_name: `Song ${id}`,
  archived: false,
  als_path: `/m/${id}/${id}.als`,
  modified_ms: 1,
  version_count: 1,
  status: "read",
  sound: sound(),
  ...over,
});

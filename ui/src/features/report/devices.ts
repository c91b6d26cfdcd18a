// Device chains: the schema's tracks in mixer order with their devices, and the search over them.

import type { Activity } from "../../lib/report-model";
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
// Live's names for its own device classes where they differ from the class (the set reader names
// devices the same way); other classes read as their words ("AutoFilter" → "Auto Filter").
const LIVE_DEVICE_NAMES: Record<string, string> = {
  Eq8: "EQ Eight",
  Vinyl: "Vinyl Distortion",
  Redux2: "Redux",
  Hybrid: "Hybrid Reverb",
  Chorus2: "Chorus-Ensemble",
  FilterEQ3: "EQ Three",
  PhaserNew: "Phaser-Flanger",
  Resonator: "Resonators",
  MidiChord: "Chord",
  MidiScale: "Scale",
  StereoGain: "Utility",
  MidiRandom: "Random",
  Compressor2: "Compressor",
  UltraAnalog: "Analog",
  MidiPitcher: "Pitch",
  StringStudio: "Tension",
  LoungeLizard: "Electric",
  MultiSampler: "Sampler",
  MidiVelocity: "Velocity",
  InstrumentMeld: "Meld",
  MidiNoteLength: "Note Length",
  OriginalSimpler: "Simpler",
  DrumGroupDevice: "Drum Rack",
  MidiArpeggiator: "Arpeggiator",
  InstrumentVector: "Wavetable",
  InstrumentImpulse: "Impulse",
  MxDeviceInstrument: "Max Instrument",
  MxDeviceMidiEffect: "Max MIDI Effect",
  MxDeviceAudioEffect: "Max Audio Effect",
  InstrumentGroupDevice: "Instrument Rack",
  MidiEffectGroupDevice: "MIDI Effect Rack",
  AudioEffectGroupDevice: "Audio Effect Rack",
};

export function live_device_name(className: string): string {
  if (Object.hasOwn(LIVE_DEVICE_NAMES, className)) return LIVE_DEVICE_NAMES[className];
  // A display name already ("Glue Compressor") stays as it is.
  if (/\s/.test(className)) return className;
  return className.replace(/\d+$/, "").replace(/(?<=.)([A-Z])/g, " $1") || className;
}

export const device_name = (d: RackDeviceView) => {
  const name = d.name?.trim();
  if (name) return name;
  const className = d.class_name?.trim();
  return className ? live_device_name(className) : "Unnamed device";
};

export function chain_tracks(schema: ProjectSchema | null): TrackView[] {
  const tracks = (schema?.tracks ?? []) as unknown as TrackView[];
  return [...tracks].sort(
    (a, b) =>
      (KIND_ORDER[a.type] ?? 0) - (KIND_ORDER[b.type] ?? 0) ||
      (a.chain_index ?? 0) - (b.chain_index ?? 0) ||
      a.number - b.number,
  );
}

const ADDING = new Set(["track_created", "track_duplicated", "return_track_added"]);
const TRACK_TYPES = new Set(["midi", "audio", "group", "return"]);
const same_name = (a: Maybe<string>, b: Maybe<string>) => !!a?.trim() && a.trim().toLowerCase() === b?.trim().toLowerCase();

// Tracks the report lists as added that the snapshot does not hold (they came after it), as they
// stand at the end: renamed, with the devices added to them, and gone again when removed.
function tracks_added_since(schema: ProjectSchema | null, activities: Activity[]): TrackView[] {
  const known = (schema?.tracks ?? []) as unknown as (TrackView & { ableton_id?: Maybe<string> })[];
  const added: TrackView[] = [];
  const find = (id: string | undefined, name: string | undefined) =>
    added.find((t) => (id !== undefined && t.id === `added:${id}`) || (id === undefined && same_name(t.name, name)));
  for (const a of activities) {
    if (a.kind !== "memory") continue;
    const { eventType, event } = a;
    const id = event.trackId;
    if (ADDING.has(eventType)) {
      if (find(id, event.trackName)) continue;
      const type = eventType === "return_track_added" ? "return" : TRACK_TYPES.has(event.trackType ?? "") ? event.trackType! : "audio";
      added.push({ id: id !== undefined ? `added:${id}` : `added-name:${event.trackName ?? added.length}`, name: event.trackName, type, number: 0, devices: [] });
      continue;
    }
    // A rename names the track by its old name.
    const track = find(id, eventType === "track_name_changed" ? (event.previousTrackName ?? event.trackName) : event.trackName);
    if (!track) continue;
    if (eventType === "track_deleted") added.splice(added.indexOf(track), 1);
    else if (eventType === "track_name_changed" && event.trackName) track.name = event.trackName;
    else if (eventType === "device_added") {
      const device = event.deviceName;
      if (device) track.devices.push({ id: `${track.id}:${event.id}`, name: device, chain_index: track.devices.length });
    } else if (eventType === "device_removed") {
      const at = track.devices.findIndex((d) => same_name(d.name, event.deviceName));
      if (at >= 0) track.devices.splice(at, 1);
    }
  }
  const fresh = added.filter(
    (t) => !known.some((k) => (t.id.startsWith("added:") && (k.ableton_id === t.id.slice(6) || k.id === t.id.slice(6))) || same_name(k.name, t.name)),
  );
  let number = Math.max(0, ...known.filter((k) => k.type !== "return" && k.type !== "master").map((k) => k.number));
  let chain = Math.max(0, ...known.map((k) => k.chain_index ?? 0));
  for (const t of fresh) {
    t.chain_index = ++chain;
    t.number = t.type === "return" ? 0 : ++number;
  }
  return fresh;
}

// The latest captured layout: the schema's tracks and those added after it.
export function layout_tracks(schema: ProjectSchema | null, activities: Activity[]): TrackView[] {
  return chain_tracks({ tracks: [...(schema?.tracks ?? []), ...(tracks_added_since(schema, activities) as never[])] });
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

// The rows the core's reader sends for Most Used, and the check they pass before anything is counted:
// a row that does not add up is left out or listed as unreadable, with a note saying why.

export type DeviceKind = "plugin" | "rack" | "max" | "native";
export type DeviceRole = "midi" | "instrument" | "effect";
export type TrackKind = "midi" | "audio" | "group" | "return" | "main";
export type DrumSource = "sample" | "pad" | "track";

export interface ChainDevice {
  name: string;
  kind: DeviceKind;
  role: DeviceRole;
  preset?: string | null;
  branches: ChainDevice[][];
}

export interface TrackChain {
  track_name: string | null;
  track_kind: TrackKind;
  devices: ChainDevice[];
}

export interface PluginUse {
  name: string;
  format: string;
  track_name: string | null;
}

export interface DrumUse {
  name: string;
  source: DrumSource;
  track_name: string | null;
  sample_path: string | null;
  played_by: string;
}

export interface SampleUse {
  name: string;
  sample_path: string;
  track_name: string | null;
  uses: number;
  played_by: string;
}

export interface TrackPreset {
  track_name: string | null;
  plugin_name: string;
  preset_name: string;
  preset_author: string | null;
  preset_bank: string | null;
}

export interface SetSound {
  tracks: TrackChain[];
  plugins: PluginUse[];
  kicks: DrumUse[];
  snares: DrumUse[];
  samples: SampleUse[];
  presets: TrackPreset[];
}

export type RowStatus = "read" | "unreadable" | "missing";

export interface SignatureRow {
  project_id: string;
  project_name: string;
  archived?: boolean;
  als_path: string | null;
  modified_ms?: number | null;
  version_count?: number;
  status: RowStatus;
  sound: SetSound | null;
}

export interface CheckedReply {
  rows: SignatureRow[];
  notes: string[];
}

export const NOT_A_LIST = "Tavrin's reader returned something other than a list of projects.";
export const MAX_DEVICE_DEPTH = 16;

const TRACK_KINDS = new Set(["midi", "audio", "group", "return", "main"]);
const DEVICE_KINDS = new Set(["plugin", "rack", "max", "native"]);
const DEVICE_ROLES = new Set(["midi", "instrument", "effect"]);
const PLUGIN_FORMATS = new Set(["VST3", "VST2", "AU"]);
const DRUM_SOURCES = new Set(["sample", "pad", "track"]);
const SOUND_LISTS = ["tracks", "plugins", "kicks", "snares", "samples", "presets"] as const;

type Loose = Record<string, unknown>;

const is_object = (v: unknown): v is Loose => typeof v === "object" && v !== null && !Array.isArray(v);
export const blank = (v: unknown): boolean => typeof v !== "string" || v.trim() === "";

function device_ok(device: unknown, level: number): boolean {
  if (level > MAX_DEVICE_DEPTH || !is_object(device)) return false;
  if (blank(device.name) || !DEVICE_KINDS.has(device.kind as string) || !DEVICE_ROLES.has(device.role as string)) return false;
  const branches = device.branches;
  if (!Array.isArray(branches) || !branches.every(Array.isArray)) return false;
  if (branches.length > 0 && device.kind !== "rack") return false;
  return branches.every((chain: unknown[]) => chain.every((d) => device_ok(d, level + 1)));
}

function drum_problem(drum: unknown, word: "kick" | "snare"): string | null {
  if (!is_object(drum) || blank(drum.name) || blank(drum.played_by) || !DRUM_SOURCES.has(drum.source as string)) {
    return `a ${word} was malformed.`;
  }
  if ((drum.source === "sample") === blank(drum.sample_path)) return `a ${word} disagreed with itself about being a sample.`;
  return null;
}

// Why a "read" row's sound cannot be counted, or null when it adds up.
export function sound_problem(sound: unknown): string | null {
  if (!is_object(sound)) return "its set data was missing.";
  for (const list of SOUND_LISTS) if (!Array.isArray(sound[list])) return `its set data had no ${list} list.`;
  for (const track of sound.tracks as unknown[]) {
    if (!is_object(track) || !TRACK_KINDS.has(track.track_kind as string) || !Array.isArray(track.devices)) {
      return "a track's chain was malformed.";
    }
    if (!track.devices.every((d) => device_ok(d, 1))) return "a device in a chain was malformed.";
  }
  for (const plugin of sound.plugins as unknown[]) {
    if (!is_object(plugin) || blank(plugin.name) || !PLUGIN_FORMATS.has(plugin.format as string)) return "a plugin was malformed.";
  }
  for (const [list, word] of [["kicks", "kick"], ["snares", "snare"]] as const) {
    for (const drum of sound[list] as unknown[]) {
      const problem = drum_problem(drum, word);
      if (problem) return problem;
    }
  }
  for (const sample of sound.samples as unknown[]) {
    if (
      !is_object(sample) ||
      blank(sample.name) ||
      blank(sample.sample_path) ||
      blank(sample.played_by) ||
      !Number.isInteger(sample.uses) ||
      (sample.uses as number) < 1
    ) {
      return "a sample was malformed.";
    }
  }
  for (const preset of sound.presets as unknown[]) {
    if (!is_object(preset) || typeof preset.plugin_name !== "string" || typeof preset.preset_name !== "string") {
      return "a preset was malformed.";
    }
  }
  return null;
}

export function project_label(name: string): string {
  return name === "" ? "Untitled project" : name;
}

// Throws the not-a-list text; otherwise keeps what can be counted and notes what was set aside.
export function check_reply(reply: unknown): CheckedReply {
  if (!Array.isArray(reply)) throw NOT_A_LIST;
  const rows: SignatureRow[] = [];
  const notes: string[] = [];
  const seen = new Set<string>();
  reply.forEach((row: unknown, i) => {
    if (!is_object(row) || blank(row.project_id) || typeof row.project_name !== "string") {
      notes.push(`Project #${i + 1} arrived without a name or id and was left out.`);
      return;
    }
    const name = project_label(row.project_name);
    const id = row.project_id as string;
    if (seen.has(id)) {
      notes.push(`${name} was listed twice; only the first was read.`);
      return;
    }
    seen.add(id);
    if (row.status !== "read" && row.status !== "unreadable" && row.status !== "missing") {
      notes.push(`${name} arrived in an unknown state and was left out.`);
      return;
    }
    const base = row as unknown as SignatureRow;
    const als_path = typeof row.als_path === "string" ? row.als_path : null;
    if (row.status !== "read") {
      rows.push({ ...base, als_path, sound: null });
      return;
    }
    const problem = sound_problem(row.sound);
    if (problem) {
      notes.push(`${name}: ${problem} It is listed as couldn't be read.`);
      rows.push({ ...base, als_path, status: "unreadable", sound: null });
      return;
    }
    rows.push({ ...base, als_path });
  });
  return { rows, notes };
}

// Counting across projects: each project's newest readable set adds to one tally per category, and
// each tally is ranked by how many projects use an entry, then how often.
import { chain_label, device_count, without_tavrin } from "./chains";
import { drum_like_instrument, preset_left_out } from "./names";
import type { ChainDevice, DrumSource, SignatureRow } from "./reply";

export interface ProjectRef {
  id: string;
  name: string;
}

export interface Entry<X = object> {
  key: string;
  label: string;
  projects: ProjectRef[];
  uses: number;
  extra: X;
}

export interface PresetExtra {
  instrument: string;
  author: string | null;
  bank: string | null;
}
export interface InstrumentExtra {
  kind: string;
}
export interface DrumExtra {
  source: DrumSource;
  sample_path: string | null;
  played_by: string;
}
export interface SampleExtra {
  sample_path: string;
  played_by: string;
}
export interface ChainExtra {
  devices: ChainDevice[];
}
export interface PluginExtra {
  formats: string[];
}

export class Tally<X> {
  private entries = new Map<string, Entry<X>>();

  add(label: string, project: ProjectRef, extra: X, key: string = label, uses = 1): void {
    const k = key.trim().toLowerCase();
    let entry = this.entries.get(k);
    if (!entry) {
      entry = { key: k, label: label.trim(), projects: [], uses: 0, extra };
      this.entries.set(k, entry);
    }
    entry.uses += uses;
    if (!entry.projects.some((p) => p.id === project.id)) entry.projects.push(project);
  }

  get(key: string): Entry<X> | undefined {
    return this.entries.get(key);
  }

  ranked(): Entry<X>[] {
    return [...this.entries.values()].sort(
      (a, b) => b.projects.length - a.projects.length || b.uses - a.uses || a.label.localeCompare(b.label),
    );
  }
}

export interface Ranking {
  read: ProjectRef[];
  unreadable: ProjectRef[];
  missing: ProjectRef[];
  instruments: Entry<InstrumentExtra>[];
  presets: Entry<PresetExtra>[];
  kicks: Entry<DrumExtra>[];
  snares: Entry<DrumExtra>[];
  samples: Entry<SampleExtra>[];
  effectChains: Entry<ChainExtra>[];
  masterChains: Entry<ChainExtra>[];
  plugins: Entry<PluginExtra>[];
}

export type Category = Exclude<keyof Ranking, "read" | "unreadable" | "missing">;

export const CATEGORY_NAMES: Record<Category, string> = {
  instruments: "instruments",
  presets: "presets",
  kicks: "kicks",
  snares: "snares",
  samples: "samples",
  effectChains: "effect chains",
  masterChains: "master chains",
  plugins: "plugins",
};

// What plays the notes: racks are opened, anything else that is not an instrument gives nothing.
export function instruments_of(d: ChainDevice): ChainDevice[] {
  if (d.role !== "instrument") return [];
  if (d.kind === "rack") return d.branches.flatMap((chain) => chain.flatMap(instruments_of));
  return [d];
}

export function rank_rows(rows: readonly SignatureRow[]): Ranking {
  const read: ProjectRef[] = [];
  const unreadable: ProjectRef[] = [];
  const missing: ProjectRef[] = [];
  const instruments = new Tally<InstrumentExtra>();
  const presets = new Tally<PresetExtra>();
  const kicks = new Tally<DrumExtra>();
  const snares = new Tally<DrumExtra>();
  const samples = new Tally<SampleExtra>();
  const effectChains = new Tally<ChainExtra>();
  const masterChains = new Tally<ChainExtra>();
  const plugins = new Tally<PluginExtra>();
  const readSets = new Set<string>();

  for (const row of rows) {
    const project = { id: row.project_id, name: row.project_name };
    if (row.status === "missing") {
      missing.push(project);
      continue;
    }
    if (row.status === "unreadable" || !row.sound) {
      unreadable.push(project);
      continue;
    }
    // Two projects pointing at the same set count once.
    const setKey = row.als_path ? row.als_path.toLowerCase() : row.project_id;
    if (readSets.has(setKey)) continue;
    readSets.add(setKey);
    read.push(project);
    const sound = row.sound;

    for (const p of sound.presets) {
      if (preset_left_out(p.plugin_name, p.preset_name)) continue;
      presets.add(
        p.preset_name,
        project,
        { instrument: p.plugin_name, author: p.preset_author ?? null, bank: p.preset_bank ?? null },
        `${p.plugin_name}\u0000${p.preset_name}`,
      );
    }
    for (const track of sound.tracks) {
      if (track.track_kind === "midi") {
        for (const d of track.devices.flatMap(instruments_of)) {
          if (!drum_like_instrument(d.name)) instruments.add(d.name, project, { kind: d.kind });
        }
      }
      const chain = without_tavrin(track.devices);
      if (track.track_kind === "main") {
        if (device_count(chain) > 0) {
          const label = chain_label(chain);
          masterChains.add(label, project, { devices: chain });
        }
        continue;
      }
      const effects = chain.filter((d) => d.role === "effect");
      if (device_count(effects) >= 2) effectChains.add(chain_label(effects), project, { devices: effects });
    }
    for (const [list, tally] of [[sound.kicks, kicks], [sound.snares, snares]] as const) {
      for (const d of list) tally.add(d.name, project, { source: d.source, sample_path: d.sample_path ?? null, played_by: d.played_by });
    }
    for (const s of sound.samples) {
      samples.add(s.name, project, { sample_path: s.sample_path, played_by: s.played_by }, s.name, s.uses);
    }
    for (const p of sound.plugins) {
      plugins.add(p.name, project, { formats: [] });
      const formats = plugins.get(p.name.trim().toLowerCase())!.extra.formats;
      if (!formats.includes(p.format)) formats.push(p.format);
    }
  }

  return {
    read,
    unreadable,
    missing,
    instruments: instruments.ranked(),
    presets: presets.ranked(),
    kicks: kicks.ranked(),
    snares: snares.ranked(),
    samples: samples.ranked(),
    effectChains: effectChains.ranked(),
    masterChains: masterChains.ranked(),
    plugins: plugins.ranked(),
  };
}

export const CONSISTENCY_SCOPE = "Most Used";
export const CONSISTENCY_MESSAGE = "A Most Used ranking failed its consistency check";

// A ranking that contradicts itself is a bug here, not in the producer's sets: it goes to the error log.
export function consistency_problems(r: Ranking): string[] {
  const problems: string[] = [];
  const groups = [r.read, r.unreadable, r.missing].map((list) => new Set(list.map((p) => p.id)));
  const all = [...r.read, ...r.unreadable, ...r.missing].map((p) => p.id);
  if (all.some((id) => groups.filter((g) => g.has(id)).length > 1)) {
    problems.push("A project was counted as more than one of read, unreadable and missing.");
  }
  const readIds = groups[0];
  for (const category of Object.keys(CATEGORY_NAMES) as Category[]) {
    const entries = r[category] as Entry[];
    const keys = new Set<string>();
    entries.forEach((e, i) => {
      const name = `${CATEGORY_NAMES[category]} #${i + 1} (${e.label === "" ? "unnamed" : e.label})`;
      if (e.label.trim() === "") problems.push(`${name} has no name.`);
      if (keys.has(e.key)) problems.push(`${name} is listed twice.`);
      keys.add(e.key);
      if (e.projects.length === 0) problems.push(`${name} is used in no project.`);
      if (e.projects.length > r.read.length) problems.push(`${name} claims more projects than were read.`);
      if (e.uses < e.projects.length) problems.push(`${name} has fewer uses than projects.`);
      const ids = e.projects.map((p) => p.id);
      if (new Set(ids).size !== ids.length) problems.push(`${name} names a project twice.`);
      if (ids.some((id) => !readIds.has(id))) problems.push(`${name} names a project that was not read.`);
      const above = entries[i - 1];
      if (
        above &&
        (above.projects.length < e.projects.length || (above.projects.length === e.projects.length && above.uses < e.uses))
      ) {
        problems.push(`${name} is ranked above its count.`);
      }
    });
  }
  return problems;
}

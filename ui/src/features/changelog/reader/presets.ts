// "Sound at last save": the presets saved in a version's file beside its parent's. Pure.

export interface SavedPreset {
  track_name?: string | null;
  plugin_name?: string | null;
  plugin_version?: string | null;
  preset_name?: string | null;
  preset_author?: string | null;
  preset_bank?: string | null;
  state_hash?: string | null;
}

export type Relation = "same" | "edited" | "renamed" | "changed" | "added" | "uncompared";

export interface ComparedPreset {
  preset: SavedPreset;
  relation: Relation;
  parent: SavedPreset | null;
}

const norm = (s: string | null | undefined) => (s ?? "").trim().toLowerCase();

function keyed(presets: SavedPreset[]): Map<string, SavedPreset> {
  const seen = new Map<string, number>();
  const out = new Map<string, SavedPreset>();
  for (const p of presets) {
    const base = `${norm(p.track_name)}\u0000${norm(p.plugin_name)}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    out.set(`${base}\u0000${n}`, p);
  }
  return out;
}

// `parent` null: no readable parent file, so nothing is compared.
export function compare_presets(mine: SavedPreset[], parent: SavedPreset[] | null): ComparedPreset[] {
  const theirs = parent === null ? null : keyed(parent);
  return [...keyed(mine)].map(([key, preset]) => {
    if (theirs === null) return { preset, relation: "uncompared", parent: null };
    const other = theirs.get(key) ?? null;
    if (!other) return { preset, relation: "added", parent: null };
    const hashes = !!preset.state_hash && !!other.state_hash;
    if ((preset.preset_name ?? "") === (other.preset_name ?? ""))
      return { preset, relation: hashes && preset.state_hash !== other.state_hash ? "edited" : "same", parent: other };
    return { preset, relation: hashes && preset.state_hash === other.state_hash ? "renamed" : "changed", parent: other };
  });
}

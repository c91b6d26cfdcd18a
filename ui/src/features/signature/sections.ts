// The eight ranked sections: titles, hints, empty texts, and what each row shows beside its name.
import {
  device_category,
  instrument_maker,
  instrument_type,
  plugin_maker,
  preset_category,
  INSTRUMENT_TYPE_LABELS,
  SOUND_LABELS,
} from "./names";
import type { Category, DrumExtra, Entry, InstrumentExtra, PluginExtra, PresetExtra, SampleExtra } from "./ranking";

export const SHOWN_ROWS = 8;

export interface SectionSpec {
  category: Category;
  title: string;
  hint: string;
  empty: string;
  unit?: "track" | "clip" | "instance";
  chain?: boolean;
  // Icon name, detail line and file path of a row.
  icon: (e: Entry) => string;
  detail: (e: Entry) => string;
  file?: (e: Entry) => string | null;
}

const joined = (parts: (string | null | undefined)[]) => parts.filter((p): p is string => !!p && p.trim() !== "").join(" · ");

export function drum_detail(d: DrumExtra): string {
  if (d.source === "sample") return `Sample · ${d.played_by}`;
  if (d.source === "pad") return "Synthesised · Drum Rack pad";
  return `Synthesised · ${d.played_by}`;
}

export function instrument_detail(e: Entry<InstrumentExtra>): string {
  return joined([instrument_maker(e.label, e.extra.kind), INSTRUMENT_TYPE_LABELS[instrument_type(e.label, e.extra.kind)]]);
}

export function preset_detail(e: Entry<PresetExtra>): string {
  const category = preset_category(e.label, e.extra.bank);
  return joined([category ? SOUND_LABELS[category] : null, e.extra.instrument, e.extra.bank, e.extra.author]);
}

const drum: Pick<SectionSpec, "icon" | "detail" | "file"> = {
  icon: (e) => `drum-${(e as Entry<DrumExtra>).extra.source}`,
  detail: (e) => drum_detail((e as Entry<DrumExtra>).extra),
  file: (e) => (e as Entry<DrumExtra>).extra.sample_path,
};

export const SECTIONS: SectionSpec[] = [
  {
    category: "instruments",
    title: "Instruments",
    hint: "Whatever plays the notes on a MIDI track, from Serum and Vital to Operator and Simpler. Instrument Racks are opened, so a generator rack counts as the synth inside it. Drum Racks, drum synths and anything named for a drum are left out: they're under kick and snare.",
    empty: "No instruments on MIDI tracks in these sets.",
    unit: "track",
    icon: (e) => instrument_type(e.label, (e as Entry<InstrumentExtra>).extra.kind),
    detail: (e) => instrument_detail(e as Entry<InstrumentExtra>),
  },
  {
    category: "presets",
    title: "Presets",
    hint: "Synth and instrument presets Tavrin can read: Serum 2, Vital, Massive, and Live's own instruments and racks. Left out: drum kits and drum sounds (they're under kick and snare), Init patches, and racks Live makes when converting audio to MIDI. Serum 1 and most VST2 plugins don't store a name in the set.",
    empty: "No named presets in these sets.",
    unit: "track",
    icon: (e) => preset_category(e.label, (e as Entry<PresetExtra>).extra.bank) ?? "patch",
    detail: (e) => preset_detail(e as Entry<PresetExtra>),
  },
  {
    category: "kicks",
    title: "Kicks",
    hint: "Found by name: a sample called kick, a Drum Rack pad called kick, or a track called kick. Loops, fills and Live's own recordings are left out.",
    empty: "No kick found by name in these sets.",
    ...drum,
  },
  {
    category: "snares",
    title: "Snares",
    hint: "Found by the same rules as the kick: a sample, a Drum Rack pad or a track called snare. A name that also says kick, loop or fill is left out.",
    empty: "No snare found by name in these sets.",
    ...drum,
  },
  {
    category: "samples",
    title: "Samples",
    hint: "Every sample played in a clip, Simpler or Sampler. Live's own recordings, freezes and bounces are left out; a consolidated copy counts as its original.",
    empty: "No samples in these sets.",
    unit: "clip",
    icon: () => "sample",
    detail: (e) => `Sample · ${(e as Entry<SampleExtra>).extra.played_by}`,
    file: (e) => (e as Entry<SampleExtra>).extra.sample_path,
  },
  {
    category: "effectChains",
    title: "Effect chains",
    hint: "The effects stacked after a sound on one track, left to right. A small rack is opened, so the same devices saved inside one count as the same chain. A big rack, with more than 8 devices, counts by its name and opens when you click it.",
    empty: "No track in these sets has two or more effects in a row.",
    unit: "track",
    chain: true,
    icon: () => "",
    detail: () => "",
  },
  {
    category: "masterChains",
    title: "Master chains",
    hint: "Everything on the master track, in the order you put it there, with Master Racks opened up. The same devices in a different order are a different chain.",
    empty: "No devices on the master track in these sets.",
    chain: true,
    icon: () => "",
    detail: () => "",
  },
  {
    category: "plugins",
    title: "Plugins",
    hint: "Third-party plugins, including ones inside racks. Icons show the plugin type when Tavrin can identify it; makers are named when available.",
    empty: "No third-party plugins in these sets.",
    unit: "instance",
    icon: (e) => device_category(e.label, "plugin"),
    detail: (e) => joined([plugin_maker(e.label), ...(e as Entry<PluginExtra>).extra.formats]),
  },
];

export function projects_word(n: number): string {
  return n === 1 ? "project" : "projects";
}

export interface CountText {
  label: string;
  accessible: string;
  share: number;
}

// "2 / 5" with a bar, and the uses in the section's unit when they say more than the project count.
export function count_text(projects: number, uses: number, total: number, unit?: string): CountText {
  const showUses = unit !== undefined && uses !== projects;
  const label = showUses ? `${uses} ${unit}${uses === 1 ? "" : "s"}` : `${projects} ${projects_word(projects)}`;
  const accessible = `${projects} of ${total} ${projects_word(total)}${showUses ? `, ${label}` : ""}`;
  return { label, accessible, share: total === 0 ? 0 : projects / total };
}

// The guided tour's stand-in for a library: six sample projects cut from one built-in sound, each
// keeping a different part of it, so every section has something to rank.
import type { ChainDevice, SetSound, SignatureRow } from "./reply";

const TITLES = ["Nightdrive", "Low Orbit", "Glass Room", "Afterhours", "Static Bloom", "Run It Back"];

const fx = (name: string, kind: ChainDevice["kind"] = "native"): ChainDevice => ({ name, kind, role: "effect", preset: null, branches: [] });
const synth = (name: string, kind: ChainDevice["kind"] = "plugin"): ChainDevice => ({ name, kind, role: "instrument", preset: null, branches: [] });

const SOUND: SetSound = {
  tracks: [
    { track_name: "Lead", track_kind: "midi", devices: [synth("Serum 2"), fx("EQ Eight"), fx("Echo"), fx("Reverb")] },
    {
      track_name: "Keys",
      track_kind: "midi",
      devices: [
        { name: "Keys Rack", kind: "rack", role: "instrument", preset: null, branches: [[synth("Electric", "native"), fx("Chorus-Ensemble")]] },
        fx("Glue Compressor"),
        fx("Reverb"),
      ],
    },
    { track_name: "Bass", track_kind: "midi", devices: [synth("Operator", "native"), fx("Saturator"), fx("EQ Eight")] },
    { track_name: "Pad", track_kind: "midi", devices: [synth("Vital"), fx("Reverb"), fx("Utility")] },
    { track_name: "Vox", track_kind: "audio", devices: [fx("EQ Eight"), fx("Glue Compressor"), fx("ValhallaVintageVerb", "plugin")] },
    { track_name: "Main", track_kind: "main", devices: [fx("Glue Compressor"), fx("Pro-L 2", "plugin")] },
  ],
  plugins: [
    { name: "Serum 2", format: "VST3", track_name: "Lead" },
    { name: "Vital", format: "VST3", track_name: "Pad" },
    { name: "ValhallaVintageVerb", format: "VST3", track_name: "Vox" },
    { name: "Pro-L 2", format: "VST3", track_name: "Main" },
  ],
  kicks: [
    { name: "Kick Warm", source: "sample", track_name: "Drums", sample_path: "Samples/Kick Warm.wav", played_by: "Drum Rack pad" },
    { name: "Kick 808", source: "pad", track_name: "Drums", sample_path: null, played_by: "Drum Rack pad" },
  ],
  snares: [{ name: "Snare Tight", source: "sample", track_name: "Drums", sample_path: "Samples/Snare Tight.wav", played_by: "Drum Rack pad" }],
  samples: [
    { name: "Vox Chop", sample_path: "Samples/Vox Chop.wav", track_name: "Vox", uses: 3, played_by: "Audio clip" },
    { name: "Vinyl Hiss", sample_path: "Samples/Vinyl Hiss.wav", track_name: "FX", uses: 1, played_by: "Simpler" },
  ],
  presets: [
    { track_name: "Lead", plugin_name: "Serum 2", preset_name: "LD - Night Runner", preset_author: "Tavrin", preset_bank: "Factory" },
    { track_name: "Pad", plugin_name: "Vital", preset_name: "Glass Pad", preset_author: null, preset_bank: null },
    { track_name: "Bass", plugin_name: "Operator", preset_name: "Sub Thump", preset_author: null, preset_bank: null },
  ],
};

// A fixed day for the newest sample set; the others were saved a day apart before it.
const NEWEST_SAVE = Date.UTC(2026, 2, 14, 21, 0, 0);
const DAY = 24 * 60 * 60 * 1000;

// Project n (from 0) keeps the first entry of each list and every entry i where n + i is not a
// multiple of three, so each project holds a different part.
function part<T>(list: T[], n: number): T[] {
  return list.filter((_, i) => i === 0 || (n + i) % 3 !== 0);
}

// The first stands for the tour's own sample project, so clicking it opens that project.
export function tour_sample_rows(tourProjectId: string): SignatureRow[] {
  return TITLES.map((title, n) => ({
    project_id: n === 0 ? tourProjectId : `tour-signature-${n + 1}`,
    project_name: `${title} (sample)`,
    archived: false,
    als_path: `C:/Music/${title} Project/${title}.als`,
    modified_ms: NEWEST_SAVE - n * DAY,
    version_count: 3,
    status: "read",
    sound: {
      tracks: part(SOUND.tracks, n),
      plugins: part(SOUND.plugins, n),
      kicks: n % 3 === 2 ? [] : part(SOUND.kicks, n),
      snares: part(SOUND.snares, n),
      samples: part(SOUND.samples, n),
      presets: n % 2 === 1 ? [] : part(SOUND.presets, n),
    },
  }));
}

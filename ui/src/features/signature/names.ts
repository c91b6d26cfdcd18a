// How Most Used reads names: drum names, init patches and conversion racks, what kind of instrument or
// device a name is, who makes a plug-in, and which sound a preset is.

const DRUM_WORDS = new Set([
  "kick", "kicks", "kik", "snare", "snares", "clap", "claps", "hat", "hats", "hihat", "hihats", "perc", "percs",
  "percussion", "drum", "drums", "tom", "toms", "cymbal", "cymbals", "crash", "ride", "rim", "rimshot", "shaker",
  "snap", "snaps", "kit", "kits", "breakbeat",
]);

export function drum_named(text: string): boolean {
  const lower = text.toLowerCase();
  const words = lower.split(/[^a-z0-9]+/).filter(Boolean);
  if (words[0] === "dr" && /^\s*dr\s*-/.test(lower)) return true;
  return words.some((w) => DRUM_WORDS.has(w.replace(/[0-9]+$/, "")));
}

export function init_patch(name: string): boolean {
  return /^[\s\-_[\]]*(init|default)[\s\-_[\]]*$/i.test(name);
}

// The racks Live makes when it converts audio to MIDI.
export function conversion_rack(name: string): boolean {
  return /^\s*(melody|harmony|drums?)\s+to\s+(new\s+)?midi(\s+track)?\s*$/i.test(name);
}

function drum_device(name: string): boolean {
  const lower = name.toLowerCase();
  return lower === "drum rack" || lower === "impulse";
}

export function preset_left_out(plugin_name: string, preset_name: string): boolean {
  return init_patch(preset_name) || conversion_rack(preset_name) || drum_device(plugin_name) || drum_named(preset_name);
}

export function drum_like_instrument(name: string): boolean {
  const trimmed = name.trim();
  return drum_device(trimmed) || /^ds\s/i.test(trimmed) || drum_named(name);
}

export type InstrumentType = "wavetable" | "fm" | "sampler" | "keys" | "analog" | "synth" | "max";

export const INSTRUMENT_TYPE_LABELS: Record<InstrumentType, string> = {
  wavetable: "Wavetable synth",
  fm: "FM synth",
  analog: "Analog-style synth",
  sampler: "Sampler",
  keys: "Keys",
  synth: "Synth",
  max: "Max for Live instrument",
};

const INSTRUMENT_TYPES: [InstrumentType, RegExp][] = [
  ["wavetable", /serum|vital|wavetable|pigments|phase plant|hive|massive|ana ?2|avenger|surge/],
  ["fm", /operator|fm8|dexed|opal|\bfm\b/],
  ["sampler", /sampler|simpler|kontakt|decent|spitfire|labs|omnisphere|keyscape|sample/],
  ["keys", /electric|piano|keys|rhodes|organ|lounge|wurli/],
  ["analog", /analog|drift|diva|repro|pg-?8x|sylenth|spire|obx|mini|prophet|jup|juno|tal[- ]|bass station|monark|poly/],
];

export function instrument_type(name: string, kind: string): InstrumentType {
  if (kind === "max") return "max";
  const lower = name.toLowerCase();
  return INSTRUMENT_TYPES.find(([, test]) => test.test(lower))?.[0] ?? "synth";
}

export type DeviceCategory =
  | "rack" | "max" | "midi" | "drums" | "sampler" | "synth" | "eq" | "filter" | "reverb" | "delay" | "modulation"
  | "meter" | "utility" | "dynamics" | "saturation" | "device";

const MIDI_DEVICES = new Set(["arpeggiator", "chord", "note length", "pitch", "random", "scale", "velocity"]);

const DEVICE_CATEGORIES: [DeviceCategory, RegExp][] = [
  ["drums", /drum rack|impulse|drum buss|drum|battery|xo\b|addictive drums/],
  ["sampler", /simpler|sampler|kontakt|slice|sample/],
  [
    "synth",
    /serum|vital|massive|pigments|phase plant|diva|sylenth|spire|operator|wavetable|analog|drift|meld|collision|tension|electric|omnisphere|keys|piano|synth|pg-8x|reaktor|komplete/,
  ],
  ["eq", /\beq|equal|pro-q|eq-|eqp|channel|filter eq/],
  ["filter", /filter/],
  ["reverb", /reverb|verb|hall|plate|room|space|valhalla/],
  ["delay", /delay|echo/],
  ["modulation", /chorus|phaser|flanger|auto pan|shifter|leslie|wider|tremolo|vibrato/],
  ["meter", /meter|span|analy|spectrum|tuner|scope/],
  ["utility", /utility|gain|imager|image|stereo|mono|trim|sima/],
  [
    "dynamics",
    /comp|limit|glue|ott|multiband|dynamics|gate|76|2a|opto|dyna|mu\b|de ?esser|clip|maximi|pro-l|pro-c|pro-mb|loudmax|god particle/,
  ],
  [
    "saturation",
    /satur|drive|dist|tape|roar|redux|erosion|vinyl|amp|cabinet|pedal|decapitator|trash|clipper|crush|tascam|teac|388/,
  ],
];

export function device_category(name: string, kind: string): DeviceCategory {
  if (kind === "rack" || kind === "max") return kind;
  const lower = name.toLowerCase();
  if (MIDI_DEVICES.has(lower)) return "midi";
  return DEVICE_CATEGORIES.find(([, test]) => test.test(lower))?.[0] ?? "device";
}

// First match wins. Patterns are tested against the trimmed name; the Melda row alone is case-sensitive.
const MAKERS: [RegExp, string][] = [
  [/^tr5\b|t-racks/i, "IK Multimedia · T-RackS 5"],
  [/^amplitube/i, "IK Multimedia"],
  [/^serum|^ott$/i, "Xfer Records"],
  [/^fabfilter|^pro-[a-z]{1,2}\b/i, "FabFilter"],
  [/^vital/i, "Vital Audio"],
  [/^(kontakt|massive|reaktor|komplete|battery|guitar rig|replika|raum|supercharger)/i, "Native Instruments"],
  [/^valhalla/i, "Valhalla DSP"],
  [/^(soundtoys|decapitator|echoboy|little ?alter ?boy)/i, "Soundtoys"],
  [/^(shaperbox|cableguys)/i, "Cableguys"],
  [/^span\b/i, "Voxengo"],
  [/^melda|^m[A-Z]/, "MeldaProduction"],
  [/^cradle|god particle/i, "Cradle"],
  [/^loudmax/i, "LoudMax"],
  [/^standardclip/i, "SIR Audio Tools"],
  [/^(pigments|arturia)/i, "Arturia"],
  [/^(phase plant|kilohearts|snap heap)/i, "Kilohearts"],
  [/^(waves|cla-|ssl ?g|h-delay|h-reverb|l2\b)/i, "Waves"],
  [/^(izotope|ozone|neutron|trash)/i, "iZotope"],
  [/^(u-he|diva\b|zebra|repro)/i, "u-he"],
  [/^spire\b/i, "Reveal Sound"],
  [/^sylenth/i, "LennarDigital"],
  [/^(omnisphere|keyscape)/i, "Spectrasonics"],
];

export function plugin_maker(name: string): string | null {
  const trimmed = name.trim();
  return MAKERS.find(([test]) => test.test(trimmed))?.[1] ?? null;
}

export function instrument_maker(name: string, kind: string): string | null {
  if (kind === "native") return "Ableton Live";
  if (kind === "max") return "Max for Live";
  return plugin_maker(name);
}

export type SoundCategory = "bass" | "lead" | "pad" | "pluck" | "keys" | "arp" | "chord" | "fx" | "vox" | "strings" | "bell";

export const SOUND_LABELS: Record<SoundCategory, string> = {
  bass: "Bass",
  lead: "Lead",
  pad: "Pad",
  pluck: "Pluck",
  keys: "Keys",
  arp: "Arp / sequence",
  chord: "Chord",
  fx: "FX",
  vox: "Vocal",
  strings: "Strings & orchestral",
  bell: "Bells & mallets",
};

const PREFIX_CODES: Record<string, SoundCategory> = {};
for (const [category, codes] of [
  ["bass", "ba bs bass 808 sub"],
  ["lead", "ld lead"],
  ["pad", "pd pad"],
  ["pluck", "pl plk pluck"],
  ["keys", "ky keys pn piano ep or organ"],
  ["arp", "arp seq sq"],
  ["chord", "ch chd chord chords"],
  ["fx", "fx sfx"],
  ["vox", "vox voc choir"],
  ["strings", "str strings orch br brass gtr"],
  ["bell", "bl bell mal mallet"],
] as [SoundCategory, string][]) {
  for (const code of codes.split(" ")) PREFIX_CODES[code] = category;
}

const CATEGORY_WORDS: [SoundCategory, Set<string>][] = (
  [
    ["bass", "bass basses sub subs reese 808 wobble wub growl donk neuro womp"],
    ["lead", "lead leads saw screech"],
    ["pad", "pad pads atmos atmosphere drone texture ambient swell"],
    ["pluck", "pluck plucks stab stabs"],
    ["keys", "keys key piano pianos rhodes organ ep pianet wurli"],
    ["arp", "arp arps seq sequence"],
    ["chord", "chord chords"],
    ["fx", "fx sfx riser sweep impact noise transition glitch"],
    ["vox", "vox vocal vocals voice choir"],
    ["strings", "string strings orch orchestral brass cello violin viola guitar gtr horn horns flute"],
    ["bell", "bell bells mallet mallets marimba kalimba handpan chime chimes glock"],
  ] as [SoundCategory, string][]
).map(([category, words]) => [category, new Set(words.split(" "))]);

function words_of(text: string): string[] {
  return text
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter(Boolean);
}

export function preset_category(name: string, bank: string | null): SoundCategory | null {
  const trimmed = name.trim();
  const prefix = /^([A-Za-z0-9]{2,7})\s*-\s/.exec(trimmed) ?? /^([A-Z0-9]{2,3})\s\S/.exec(trimmed);
  const coded = prefix ? PREFIX_CODES[prefix[1].toLowerCase()] : undefined;
  if (coded) return coded;
  for (const word of [...words_of(name), ...words_of(bank ?? "")]) {
    const hit = CATEGORY_WORDS.find(([, words]) => words.has(word));
    if (hit) return hit[0];
  }
  return null;
}

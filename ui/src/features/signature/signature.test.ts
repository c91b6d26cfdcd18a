import { describe, expect, it } from "vitest";
import { chain_label, device_count } from "./chains";
import {
  device_category,
  drum_named,
  instrument_type,
  plugin_maker,
  preset_category,
  preset_left_out,
  SOUND_LABELS,
} from "./names";
import { consistency_problems, rank_rows, type Entry, type Ranking } from "./ranking";
import { check_reply, NOT_A_LIST } from "./reply";
import { dev, rack, row, sound, track } from "./testSound";

function nested(depth: number) {
  let d = dev("Inner");
  for (let i = 1; i < depth; i++) d = rack(`Rack ${i}`, [[d]]);
  return d;
}

describe("reply check", () => {
  it("refuses a reply that is not a list", () => {
    expect(() => check_reply({ rows: [] })).toThrow(NOT_A_LIST);
  });

  it.each([
    ["a project id twice", [row("a"), row("a", { project_name: "Other" })], 1, "Other was listed twice; only the first was read."],
    ["an unknown status", [row("a", { status: "lost" as never })], 0, "Song a arrived in an unknown state and was left out."],
    ["a row without an id", [{ project_name: "x" }], 0, "Project #1 arrived without a name or id and was left out."],
    ["a blank id", [row("a"), row(" ")], 1, "Project #2 arrived without a name or id and was left out."],
  ])("%s", (_, reply, kept, note) => {
    const { rows, notes } = check_reply(reply);
    expect(rows).toHaveLength(kept);
    expect(notes).toEqual([note]);
  });

  it.each([
    ["no presets list", { presets: undefined }, "its set data had no presets list."],
    ["a device 17 levels deep", { tracks: [track("audio", [nested(17)])] }, "a device in a chain was malformed."],
    ["an unknown track kind", { tracks: [track("bus" as never, [])] }, "a track's chain was malformed."],
    ["branches on a plug-in", { tracks: [track("audio", [dev("Serum", { kind: "plugin", branches: [[dev("x")]] })])] }, "a device in a chain was malformed."],
    ["a plug-in format outside the three", { plugins: [{ name: "Serum", format: "CLAP", track_name: null }] }, "a plugin was malformed."],
    [
      "a kick from a sample without a path",
      { kicks: [{ name: "Kick", source: "sample", sample_path: " ", played_by: "Simpler", track_name: null }] },
      "a kick disagreed with itself about being a sample.",
    ],
    [
      "a snare from a pad with a path",
      { snares: [{ name: "Snare", source: "pad", sample_path: "/s.wav", played_by: "Drum Rack pad", track_name: null }] },
      "a snare disagreed with itself about being a sample.",
    ],
    ["a sample used 0 times", { samples: [{ name: "Vox", sample_path: "/v.wav", uses: 0, played_by: "Audio clip", track_name: null }] }, "a sample was malformed."],
    ["a preset without a name", { presets: [{ plugin_name: "Serum 2", preset_name: null }] }, "a preset was malformed."],
  ])("a read row with %s is listed as unreadable", (_, over, reason) => {
    const { rows, notes } = check_reply([row("a", { project_name: "", sound: { ...sound(), ...over } as never })]);
    expect(rows[0]).toMatchObject({ status: "unreadable", sound: null });
    expect(notes).toEqual([`Untitled project: ${reason} It is listed as couldn't be read.`]);
  });

  it("keeps a device 16 levels deep", () => {
    expect(check_reply([row("a", { sound: sound({ tracks: [track("audio", [nested(16)])] }) })]).notes).toEqual([]);
  });
});

describe("names", () => {
  it.each([
    ["DR-110 Kick", true],
    ["Dr - Boom", true],
    ["Hats 2", true],
    ["Kick2", true],
    ["Kicker", false],
    ["Drive", false],
    ["Pad - Glass", false],
  ])("%s is drum-named: %s", (text, named) => {
    expect(drum_named(text)).toBe(named);
  });

  it.each([
    ["Serum 2", "Init", true],
    ["Serum 2", "-Default-", true],
    ["Serum 2", "[ init ]", true],
    ["Serum 2", "Init Bass", false],
    ["Instrument Rack", "Melody to MIDI Track", true],
    ["Instrument Rack", "Drums to New MIDI Track", true],
    ["Drum Rack", "Big Room", true],
    ["Vital", "Kick Thump", true],
    ["Vital", "Pad - Glass", false],
  ])("%s preset %s is left out: %s", (plugin, preset, out) => {
    expect(preset_left_out(plugin, preset)).toBe(out);
  });

  it.each([
    ["Pad - Glass", null, "pad"],
    ["BS Deep Reese", null, "bass"],
    ["808 - Long", null, "bass"],
    ["XX - Thing", null, null],
    ["Warm Atmos", null, "pad"],
    ["Mystery", "SuperSaws", null],
    ["Mystery", "PluckPack", "pluck"],
  ])("preset %s (bank %s) is %s", (name, bank, category) => {
    expect(preset_category(name, bank)).toBe(category);
  });

  it("labels the pad category Pad", () => {
    expect(SOUND_LABELS[preset_category("Pad - Glass", null)!]).toBe("Pad");
  });

  it.each([
    ["Serum", "plugin", "wavetable"],
    ["Operator", "native", "fm"],
    ["Kontakt 7", "plugin", "sampler"],
    ["Electric", "native", "keys"],
    ["TAL-U-NO-LX", "plugin", "analog"],
    ["Anything", "max", "max"],
    ["Zebra2", "plugin", "synth"],
  ])("instrument %s (%s) is %s", (name, kind, type) => {
    expect(instrument_type(name, kind)).toBe(type);
  });

  it.each([
    ["Glue Compressor", "native", "dynamics"],
    ["EQ Eight", "native", "eq"],
    ["Auto Filter", "native", "filter"],
    ["ValhallaVintageVerb", "plugin", "reverb"],
    ["Echo", "native", "delay"],
    ["Arpeggiator", "native", "midi"],
    ["Saturator", "native", "saturation"],
    ["Group", "rack", "rack"],
    ["Whatever", "native", "device"],
  ])("device %s (%s) is %s", (name, kind, category) => {
    expect(device_category(name, kind)).toBe(category);
  });

  it.each([
    ["Serum 2", "Xfer Records"],
    ["OTT", "Xfer Records"],
    ["Pro-Q 3", "FabFilter"],
    ["Pro-Quest", null],
    ["mAutoPitch", "MeldaProduction"],
    ["mastering", null],
    ["SSL G-Master", "Waves"],
    ["TR5 Classic Clipper", "IK Multimedia · T-RackS 5"],
    ["Diva", "u-he"],
    ["Divan", null],
    ["  Valhalla Room ", "Valhalla DSP"],
  ])("plug-in %s is made by %s", (name, maker) => {
    expect(plugin_maker(name)).toBe(maker);
  });
});

describe("chains", () => {
  const reverb = dev("Reverb");
  const delay = dev("Delay");
  it("labels a one-chain rack as its devices and a small parallel rack with its chains", () => {
    expect(chain_label([rack("FX", [[reverb, delay]])])).toBe(chain_label([reverb, delay]));
    expect(chain_label([rack("Split", [[reverb], [delay, dev("Utility")]])])).toBe("Split (Reverb | Delay → Utility)");
    const big = rack("Big", [Array.from({ length: 9 }, (_, i) => dev(`D${i}`))]);
    expect(chain_label([big, reverb])).toBe("Big → Reverb");
    expect(device_count([big, reverb])).toBe(10);
  });
});

const midi = (devices: Parameters<typeof track>[1]) => track("midi", devices);

describe("ranking", () => {
  it("opens instrument racks and leaves drums out", () => {
    const operator = dev("Operator", { role: "instrument" });
    const r = rank_rows([
      row("a", {
        sound: sound({
          tracks: [
            midi([rack("Instrument Rack", [[operator, dev("Reverb")]], "instrument")]),
            midi([dev("Drum Rack", { role: "instrument" })]),
            midi([dev("Impulse", { role: "instrument" })]),
            midi([dev("Kick Synth", { role: "instrument", kind: "plugin" })]),
            track("audio", [dev("Simpler", { role: "instrument" })]),
          ],
        }),
      }),
    ]);
    expect(r.instruments.map((e) => [e.label, e.extra.kind])).toEqual([["Operator", "native"]]);
  });

  it("counts effect chains of two or more and any master chain, without Tavrin's own device", () => {
    const tavrin = dev("Tavrin Listener", { kind: "max" });
    const r = rank_rows([
      row("a", {
        sound: sound({
          tracks: [
            track("audio", [tavrin, dev("Reverb"), dev("Delay")]),
            track("audio", [dev("Reverb")]),
            track("midi", [dev("Operator", { role: "instrument" }), dev("Reverb")]),
            track("main", [tavrin, dev("Limiter")]),
          ],
        }),
      }),
    ]);
    expect(r.effectChains.map((e) => e.label)).toEqual(["Reverb → Delay"]);
    expect(r.masterChains.map((e) => e.label)).toEqual(["Limiter"]);
  });

  it("sums sample uses, counts a shared set once and ranks by projects, uses, then name", () => {
    const vox = (uses: number) => ({ name: "Vox", sample_path: "/v.wav", track_name: null, uses, played_by: "Audio clip" });
    const kick = (name: string) => ({ name, source: "pad" as const, track_name: null, sample_path: null, played_by: "Drum Rack pad" });
    const r = rank_rows([
      row("a", { sound: sound({ samples: [vox(3)], kicks: [kick("Boom"), kick("Thud"), kick("Thud")] }) }),
      row("b", { sound: sound({ samples: [vox(1)], kicks: [kick("Boom"), kick("Attack")] }) }),
      row("c", { als_path: "/M/A/A.ALS", sound: sound({ samples: [vox(5)] }) }),
      row("d", { status: "missing", sound: null, als_path: null }),
      row("e", { status: "unreadable", sound: null }),
    ]);
    expect(r.samples[0]).toMatchObject({ label: "Vox", uses: 4 });
    expect(r.samples[0].projects.map((p) => p.id)).toEqual(["a", "b"]);
    expect(r.kicks.map((e) => e.label)).toEqual(["Boom", "Thud", "Attack"]);
    expect([r.read.length, r.unreadable.length, r.missing.length]).toEqual([2, 1, 1]);
    expect(consistency_problems(r)).toEqual([]);
  });

  it("ranks presets by instrument and name together, and plug-ins with each format once", () => {
    const preset = (plugin_name: string, preset_name: string) => ({ track_name: null, plugin_name, preset_name, preset_author: null, preset_bank: null });
    const plugin = (name: string, format: string) => ({ name, format, track_name: null });
    const r = rank_rows([
      row("a", {
        sound: sound({
          presets: [preset("Serum 2", "Glass"), preset("Vital", "Glass"), preset("Serum 2", "Init")],
          plugins: [plugin("Serum", "VST3"), plugin("serum", "AU"), plugin("Serum", "VST3")],
        }),
      }),
    ]);
    expect(r.presets.map((e) => e.extra.instrument)).toEqual(["Serum 2", "Vital"]);
    expect(r.plugins).toHaveLength(1);
    expect(r.plugins[0]).toMatchObject({ label: "Serum", uses: 3, extra: { formats: ["VST3", "AU"] } });
  });

  it("finds every fault in a broken ranking", () => {
    const p = (id: string) => ({ id, name: id });
    // The consistency check reads no extra field, so one entry shape serves every category.
    const entry = (label: string, projects: string[], uses: number, key = label.toLowerCase()) =>
      ({ key, label, projects: projects.map(p), uses, extra: {} }) as Entry<never>;
    const broken: Ranking = {
      read: [p("a")],
      unreadable: [p("a")],
      missing: [],
      instruments: [entry("Serum", ["a"], 1), entry("Serum", ["a", "a"], 2), entry("", ["x"], 0, "")],
      presets: [entry("Low", [], 0), entry("High", ["a"], 3)],
      kicks: [],
      snares: [],
      samples: [],
      effectChains: [],
      masterChains: [],
      plugins: [],
    };
    expect(consistency_problems(broken)).toEqual([
      "A project was counted as more than one of read, unreadable and missing.",
      "instruments #2 (Serum) is listed twice.",
      "instruments #2 (Serum) claims more projects than were read.",
      "instruments #2 (Serum) names a project twice.",
      "instruments #2 (Serum) is ranked above its count.",
      "instruments #3 (unnamed) has no name.",
      "instruments #3 (unnamed) has fewer uses than projects.",
      "instruments #3 (unnamed) names a project that was not read.",
      "presets #1 (Low) is used in no project.",
      "presets #2 (High) is ranked above its count.",
    ]);
  });
});

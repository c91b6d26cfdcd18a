import { describe, expect, it } from "vitest";
import type { EvidenceItem } from "../report-model";
import { category_of, evidence_text, fold_repeats, full_text, line_of, matches, note_length, note_name, offset_text, search_text, shape_of, unchanged_control, what_text } from ".";
import { change, control, decision, structure } from "./fixtures";
import type { LineContext } from "./lines";

const FOUR_FOUR: LineContext = { underTrack: false, meter: { numerator: 4, denominator: 4 } };
const text = (d: Parameters<typeof line_of>[0], ctx?: LineContext) => full_text(line_of(d, ctx));

describe("control edits", () => {
  it.each([
    ["a mute 0 → 1 without display texts", { parameter_name: "Mute", before_value: 0, after_value: 1 }, "Turned on Mute"],
    ["a rack's Device On going off is bypassed", { parameter_name: "Device On", after_value: 0, before_value: 1 }, "Bypassed Drum Rack"],
    ["Filter Enable going off", { parameter_name: "Filter Enable", after_display_value: "off" }, "Turned off Filter Enable"],
    ["a quantized control", { parameter_name: "Mode", is_quantized: true, before_display_value: "Clean", after_display_value: "Warm" }, "Set Mode Clean → Warm"],
    ["no after value or text", { parameter_name: "Drive", before_value: 0.2 }, "Turned Drive"],
  ])("%s", (_label, fields, expected) => {
    const subject = fields.parameter_name === "Device On" ? "Drums · Drum Rack Device On" : `Drums · ${fields.parameter_name}`;
    expect(text(control(fields, fields, { subject, track: "Drums" }))).toBe(expected);
  });

  it("a filter moving 800 Hz → 1.2 kHz is a value with a frequency pair", () => {
    const d = control({ parameter_name: "Frequency", before_display_value: "800 Hz", after_display_value: "1.2 kHz", before_value_percent: 40, after_value_percent: 55 });
    const shape = shape_of(d);
    expect(shape).toMatchObject({ type: "scalar", before: "800 Hz", after: "1.2 kHz", frequencies: { from: 800, to: 1200 }, rose: true });
  });

  it.each([
    ["no after value nor text", { parameter_name: "Drive", before_value: 0.2 }, { type: "text", text: "Adjusted — the value was not captured." }],
    ["a quantized control without an after value", { is_quantized: true, parameter_name: "Mode" }, { type: "text", text: "Switched settings — the value was not captured." }],
    ["option names missing", { is_quantized: true, before_value: 1, after_value: 2 }, { type: "enum", from: "1", to: "2", note: "Option names were not captured by Live." }],
    ["a value with a unit and a percent only", { before_value: 0.12345, unit: "dB", after_value_percent: 33.333 }, { type: "scalar", before: "0.1235 dB", after: "33.33%" }],
    ["display texts that say nothing", { before_display_value: "—", after_display_value: "0", before_value: 2, after_value: 3 }, { type: "scalar", before: "2", after: "3" }],
  ])("%s", (_label, fields, expected) => {
    expect(shape_of(control(fields))).toMatchObject(expected);
  });

  it("the label leaves out the track, a file extension on it, and a leading Mixer", () => {
    const d = control({ parameter_name: "Volume", before_value: 0, after_value: 1, unit: "dB" }, undefined, {
      subject: "02-Vocal take.wav · Mixer · Volume",
      track: "Vocal take",
    });
    expect(what_text(line_of(d))).toBe("Turned Volume");
  });
});

describe("clips", () => {
  it.each([
    ["2 bars → 1 bar 2 beats in 4/4", FOUR_FOUR, "2 bars → 1 bar 2 beats", "Shortened clip Bassline 2 bars → 1 bar 2 beats"],
    ["the same with an unknown meter", { underTrack: false, meter: null }, "2 bars → 1 bar 2 beats", "Resized clip Bassline 2 bars → 1 bar 2 beats"],
    ["beats only need no meter", { underTrack: false, meter: null }, "2 beats → 6 beats", "Lengthened clip Bassline 2 beats → 6 beats"],
  ])("%s", (_label, ctx, pair, expected) => {
    expect(text(structure("clip_resized", `Bassline · ${pair}`, "Clip resized"), ctx)).toBe(expected);
  });

  it.each([
    ["moved and resized", "Clip moved and resized", "Hook · 1.1 → 5.1 · 4 bars → 8 bars", "Moved and resized clip Hook to 8 bars 1.1 → 5.1"],
    ["moved", "Clip moved", "Hook · 1.1 → 9.1", "Moved clip Hook 1.1 → 9.1"],
    ["no pair", "Clip resized", "Hook", "Resized clip Hook"],
  ])("%s", (_label, subject, outcome, expected) => {
    expect(text(structure("clip_moved", outcome, subject), FOUR_FOUR)).toBe(expected);
  });

  it("an arrangement clip is added unless its subject says so", () => {
    const clip = (subject: string) => decision({ kind: "clip", subject, facts: { of: "clip", event: { id: "e", event_type: "clip_added", changed_at_ms: 0 }, placements: [] } });
    expect(text(clip("01-Hook"))).toBe("Added clip Hook");
    expect(text(clip("Hook recorded "))).toBe("Hook recorded");
  });
});

describe("structure rules", () => {
  it.each([
    ["global", structure("tempo_changed", "120 → 124", "Tempo"), "Tempo 120 → 124"],
    ["global without from", structure("tempo_changed", "Set to 124", "Tempo"), "Tempo 124"],
    ["endpoints", structure("input_routing_changed", "Ext. In → 01-Bass", "Bass input"), "Input Ext. In → Bass"],
    ["endpoints from a sentence", structure("output_routing_changed", "Bass now has no output instead of Master.", "Routing"), "Output Master → No output"],
    ["binary", structure("device_toggled", "", "", {}, "Compressor on Bass", "Compressor switched off"), "Bypassed Compressor"],
    ["saved", structure("project_saved", "Song v3.als", "Saved"), "Saved as Song v3.als"],
    ["clip edits", structure("burst:clip-edits", "Hook · 1.1 → 3.1", "Clips moved"), "Moved clip Hook 1.1 → 3.1"],
    ["tracks removed", structure("burst:tracks-removed", "01-Bass, 02-Keys", "Tracks removed"), "Removed Bass, Keys"],
    ["tracks grouped", structure("burst:tracks-grouped", "01-Bass, Keys", "Grouped into 05-Low end"), "Grouped Bass, Keys into Low end"],
    ["consolidated", structure("burst:consolidated", "03-Hook", "Consolidated clips into one"), "Consolidated clips into Hook"],
    ["recording pass", structure("burst:recording-pass", "Vocals · no clip", "Recording pass"), "Recorded, no clip captured Vocals"],
    ["recording", structure("burst:recording", "Recorded 3 takes · kept 02-Take 2", "Recording"), "Recorded 3 takes, kept Take 2"],
    ["other burst", structure("burst:devices-added", "EQ Eight, 01-Glue", "Devices added"), "Devices added EQ Eight, Glue"],
    ["rename", structure("track_name_changed", "01-Bass → 01-Sub", "Track renamed"), "Renamed track Bass → Sub"],
    ["clip operation", structure("clip_duplicated", "02-Hook on Bass", "Clip duplicated"), "Duplicated clip Hook"],
    ["preset", structure("device_preset_changed", "Operator: Warm Pad", "Preset"), "Loaded preset Warm Pad on Operator"],
    ["clip setting", structure("warp_mode_changed", "01-Break: Beats → Complex", "Warp"), "Warp mode on Break Beats → Complex"],
    ["macro mapped", structure("macro_mapped", "Macro 1 → Filter Freq", "Macro"), "Mapped Macro 1 to Filter Freq"],
    ["automation", structure("automation_envelope_changed", "Volume · 12 points · Bass", "Automation"), "Drew automation on Volume Bass"],
    ["device chain", structure("device_chain_changed", "whatever", "Chain"), "Changed device chain"],
    ["locator", structure("cue_point_added", "Marked at 17.1.1", "Locator added: Drop"), "Added locator Drop 17.1.1"],
    ["scene deleted", structure("scene_deleted", "Verse", "Scene"), "Removed scene Verse"],
    ["verb rule", structure("device_added", "Added EQ Eight to 01-Bass", "Device added"), "Added EQ Eight"],
    ["verb rule with into", structure("track_created", "Moved 01-Bass into 05-Low end", "Track moved"), "Moved Bass into Low end"],
    ["verb rule for a new track", structure("track_created", "Added 03-Pad", "Track created"), "Added track Pad"],
    ["otherwise", structure("track_frozen", "01-Bass", "Froze"), "Froze Bass"],
    ["otherwise, nothing more to say", structure("track_frozen", "", "Froze"), "Froze"],
  ])("%s", (_label, d, expected) => {
    expect(text(d, FOUR_FOUR)).toBe(expected);
  });

  it("under its own track heading, the trailing track is left out", () => {
    const d = structure("clip_renamed_other", "Added Hook on 01-Bass", "Clip", { track: "01-Bass" });
    expect(text(d, { underTrack: true, meter: null })).toBe("Added Hook");
    expect(text(d, { underTrack: false, meter: null })).toBe("Added Hook on 01-Bass");
  });
});

describe("categories", () => {
  it.each([
    [structure("project_saved", "Song.als", "Saved"), "saved"],
    [structure("automation_deleted", "Volume", "x"), "automation"],
    [structure("input_routing_changed", "A → B", "input"), "routed"],
    [structure("tempo_changed", "120 → 124", "Tempo"), "tempo"],
    [control({ parameter_name: "Mute", after_value: 1 }), "switched"],
    [control({ parameter_name: "Drive", after_value: 2, before_value: 1 }), "turned"],
    [control({ is_quantized: true, after_display_value: "Warm" }), "set"],
    [structure("device_preset_changed", "Operator: Pad", ""), "preset"],
    [structure("track_created", "Moved Bass into Low end", ""), "grouped"],
    [structure("clip_resized", "Hook · 2 beats → 4 beats", "Clip resized"), "resized"],
    [structure("clip_moved", "Hook · 1 → 2", "Clip moved"), "moved"],
    [structure("track_name_changed", "A → B", ""), "renamed"],
    [structure("burst:recording-pass", "Vocals", ""), "recorded"],
    [structure("clip_duplicated", "Hook", ""), "duplicated"],
    [structure("device_added", "Added EQ Eight", ""), "added"],
    [structure("track_deleted", "Removed Bass", ""), "removed"],
    [decision({ kind: "midi", facts: { of: "midi", edit: { id: "n", changed_at_ms: 0 } } }), "notes"],
    [structure("something_else", "", "Froze"), "other"],
  ])("%#: %s", (d, expected) => {
    expect(category_of(d, line_of(d, FOUR_FOUR))).toBe(expected);
  });
});

describe("folding of repeats", () => {
  const move = (atMs: number, before: number, after: number) => ({
    track: "Bass",
    atMs,
    line: line_of(control({ parameter_name: "Volume", before_value: before, after_value: after, unit: "dB" }, undefined, { subject: "Bass · Volume", track: "Bass" })),
  });
  it("three fader moves within 90 s fold from the first value to the last; 3 minutes apart stay three", () => {
    const close = fold_repeats([move(0, 0, 1), move(45_000, 1, 2), move(90_000, 2, 3)]);
    expect(close).toHaveLength(1);
    expect(full_text(close[0].line)).toBe("Turned Volume 0 dB → 3 dB");
    expect(close[0].items).toHaveLength(3);
    expect(fold_repeats([move(0, 0, 1), move(180_000, 1, 2), move(360_000, 2, 3)])).toHaveLength(3);
  });
  it("never across tracks", () => {
    expect(fold_repeats([move(0, 0, 1), { ...move(1000, 1, 2), track: "Keys" }])).toHaveLength(2);
  });
});

describe("search", () => {
  const eq = control({ parameter_name: "Gain", before_value: 0, after_value: 3, unit: "dB" }, undefined, { subject: "Bass · EQ Eight · Gain", track: "Bass" });
  const text = search_text(eq, "", FOUR_FOUR);
  it.each([
    ["eq  gain", true],
    ["EQ GAIN", true],
    ["gain reverb", false],
    ["   ", false],
    ["", false],
    ["0 dB → 3", true],
  ])("%j matches: %s", (query, expected) => {
    expect(matches(query, text)).toBe(expected);
  });
  it("dashes of every width match a hyphen", () => {
    expect(matches("a-b", "x a—b y")).toBe(false);
    expect(matches("a—b", search_text(structure("x", "a-b", "s"), "", FOUR_FOUR))).toBe(true);
  });
  it("finds words of its evidence, each distinct text once, as in the texts joined whole", () => {
    const item = (id: string, detail: string, position?: string) =>
      ({ id, track: "Bass", subject: "EQ Eight · Gain", detail, position }) as unknown as EvidenceItem;
    const evidence = new Map([item("a", "0 dB → 1 dB", "Bar 9"), item("b", "1 dB → 3 dB"), item("c", "0 dB → 1 dB")].map((e) => [e.id, e]));
    const d = { ...eq, evidenceIds: ["a", "b", "c", "missing"] };
    expect(evidence_text(d, evidence)).toBe("Bass EQ Eight · Gain 0 dB → 1 dB Bar 9 1 dB → 3 dB");
    const whole = search_text(d, evidence_text(d, evidence), FOUR_FOUR);
    for (const [query, found] of [["bar 9", true], ["3 db", true], ["bar 10", false]] as const) expect(matches(query, whole)).toBe(found);
  });
});

describe("names", () => {
  it.each([
    [60, "C3"],
    [0, "C-2"],
    [61, "C#3"],
    [127, "G8"],
  ])("note %i is %s", (n, name) => expect(note_name(n)).toBe(name));
  it.each([
    [0.375, "dotted 1/16 note"],
    [4, "whole note"],
    [1, "1/4 note"],
    [5, "5 beats"],
    [0.2, "0.2 beats"],
  ])("length %f reads %s", (b, name) => expect(note_length(b)).toBe(name));
  it("offsets", () => {
    expect(offset_text(0)).toBe("Clip start");
    expect(offset_text(0, "song")).toBe("Song start");
    expect(offset_text(1)).toBe("1 beat after clip start");
  });
  it.each([
    [{ before_display_value: "-6 dB" }, { after_display_value: " -6 dB" }, true],
    [{ before_value: 0.5 }, { after_value: 0.5 + 1e-12 }, true],
    [{ before_value: 0.5 }, { after_value: 0.8 }, false],
    [{}, {}, false],
  ])("unchanged control %#", (first, last, expected) => expect(unchanged_control(change(first), change(last))).toBe(expected));
});

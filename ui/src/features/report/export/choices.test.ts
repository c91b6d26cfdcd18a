import { describe, expect, it } from "vitest";
import type { Sitting } from "../../../lib/takes";
import type { Take } from "../../../lib/types";
import type { Report } from "../../../lib/report-model";
import type { Version } from "../scope";
import { day_choices, focus_choices, scope_capture_ids, with_scope_mode } from "./choices";
import { chain_section, document_range, reflections_in, sound_summary, time_sessions } from "./document";
import { preset_summary, remove_preset, same_settings, save_preset } from "./presets";
import type { ExportRecord } from "./records";
import { default_settings, type ExportSettings } from "./settings";

const at = (d: number, h: number, m = 0) => new Date(2026, 2, d, h, m).getTime();
const settings = (over: Partial<ExportSettings> = {}): ExportSettings => ({ ...default_settings(["t1", "t2", "t3"]), ...over });
const record = (id: string, captureId: string, atMs: number, over: Partial<ExportRecord> = {}): ExportRecord => ({
  id,
  evidenceIds: [id],
  atMs,
  captureId,
  version: "Song",
  kind: "parameter",
  track: "Bass",
  device: "EQ Eight",
  deviceClass: "Eq8",
  parameter: "Gain",
  processing: "EQ",
  subject: "EQ Eight · Gain",
  detail: "",
  moves: 1,
  countsAsChange: true,
  ...over,
});
const take = (id: string) => ({ id }) as Take;
const sittings = [
  { id: "t1", takes: [take("t1"), take("t2")] },
  { id: "t3", takes: [take("t3")] },
] as Sitting[];
const versions = [
  { id: "a.als", name: "A", takes: [take("t1")] },
  { id: "b.als", name: "B", takes: [take("t2"), take("t3")] },
] as Version[];

describe("scope", () => {
  it.each([
    [settings(), ["t1", "t2", "t3"]],
    [settings({ scopeMode: "versions", versionIds: ["b.als"] }), ["t2", "t3"]],
    [settings({ scopeMode: "sessions", sessionIds: ["t1"] }), ["t1", "t2"]],
    [settings({ scopeMode: "sessions", sessionIds: [] }), []],
  ])("%# takes of the scope", (s, ids) => {
    expect(scope_capture_ids(s, sittings, versions)).toEqual(ids);
  });

  it("chooses every version or session when switching to an empty choice, and keeps a choice made", () => {
    expect(with_scope_mode(settings(), "versions", sittings, versions)).toEqual({ scopeMode: "versions", versionIds: ["a.als", "b.als"] });
    expect(with_scope_mode(settings(), "sessions", sittings, versions)).toEqual({ scopeMode: "sessions", sessionIds: ["t1", "t3"] });
    expect(with_scope_mode(settings({ sessionIds: ["t3"] }), "sessions", sittings, versions)).toEqual({ scopeMode: "sessions" });
  });

  it("offers the days with evidence in scope, each end limited by the other", () => {
    const records = [record("a", "t1", at(3, 10)), record("b", "t2", at(5, 23, 59)), record("c", "t3", at(9, 1)), record("x", "other", at(1, 1))];
    expect(day_choices(records, settings())).toEqual({ from: ["2026-03-03", "2026-03-05", "2026-03-09"], to: ["2026-03-03", "2026-03-05", "2026-03-09"] });
    expect(day_choices(records, settings({ fromDate: "2026-03-05", toDate: "2026-03-07" }))).toEqual({
      from: ["2026-03-03", "2026-03-05", "2026-03-07"],
      to: ["2026-03-05", "2026-03-07", "2026-03-09"],
    });
  });

  it("lists focus values from the records in scope and range; parameters only of the chosen device", () => {
    const records = [
      record("a", "t1", at(3, 10)),
      record("b", "t1", at(3, 11), { track: "Drums", device: "Glue Compressor", parameter: "Threshold" }),
      record("c", "t1", at(4, 11), { track: "Keys", device: "Reverb", parameter: "Decay" }),
      record("x", "other", at(3, 10), { track: "Elsewhere", device: "Delay" }),
    ];
    const s = settings({ toDate: "2026-03-03" });
    expect(focus_choices(records, s)).toEqual({ tracks: ["Bass", "Drums"], devices: ["EQ Eight", "Glue Compressor"], parameters: [] });
    expect(focus_choices(records, { ...s, device: "Glue Compressor" }).parameters).toEqual(["Threshold"]);
  });
});

describe("saved settings", () => {
  it("replaces a preset of the same name, drops a reopened export's time, and removes by name", () => {
    let presets = save_preset([], " Mix ", settings({ format: "csv", asOfMs: 5 }));
    presets = save_preset(presets, "Mix", settings({ format: "text" }));
    presets = save_preset(presets, "Master", settings());
    expect(presets.map((p) => [p.name, p.settings.format, p.settings.asOfMs])).toEqual([
      ["Mix", "text", undefined],
      ["Master", "pdf", undefined],
    ]);
    expect(remove_preset(presets, "Mix").map((p) => p.name)).toEqual(["Master"]);
  });

  it("counts settings as equal whatever their takes, reopened time or ticking order", () => {
    const a = settings({ kinds: ["notes", "clips"], deviceTags: { x: "EQ", y: "Filter" } });
    const b = { ...a, captureIds: [], asOfMs: 9, kinds: ["clips", "notes"], deviceTags: { y: "Filter", x: "EQ" } };
    expect(same_settings(a, b)).toBe(true);
    expect(same_settings(a, { ...b, device: "Reverb" })).toBe(false);
  });

  it.each([
    [settings(), "PDF · Whole project"],
    [settings({ format: "csv", scopeMode: "versions", versionIds: ["a"], reading: "net" }), "CSV · 1 version · Net results"],
    [settings({ format: "text", scopeMode: "sessions", sessionIds: ["a", "b"], processing: "EQ", device: "EQ Eight", minAmount: "3" }), "Text · 2 sessions · EQ, EQ Eight, ≥ 3"],
    [settings({ fromDate: "2026-03-03", toDate: "2026-03-05" }), "PDF · Whole project · Mar 3 to Mar 5"],
    [settings({ fromDate: "2026-03-03" }), "PDF · Whole project · from Mar 3"],
    [settings({ toDate: "2026-03-05" }), "PDF · Whole project · until Mar 5"],
  ])("%# summary", (s, text) => {
    expect(preset_summary(s)).toBe(text);
  });
});

describe("printable sections", () => {
  const schema = {
    tracks: [
      { id: "1", name: "Bass", number: 1, type: "audio", chain_index: 0, devices: [
        { id: "d1", name: "EQ Eight", chain_index: 1 },
        { id: "d2", name: "Saturator", chain_index: 0, enabled: false },
      ] },
      { id: "2", name: "Pad", number: 2, type: "midi", chain_index: 1, devices: [] },
    ],
  };
  const report = { schema, evidence: new Map(), analysis: { activities: [] } } as unknown as Report;

  it("lists the latest chains in order, or only the devices the narrowed edits name", () => {
    const records = [record("a", "t1", 1)];
    expect(chain_section(report, records, settings())).toEqual({
      note: "Latest captured layout in the loaded project record.",
      lines: [{ track: "Bass", devices: "Saturator (off) → EQ Eight" }],
      bare: ["Pad"],
      empty: null,
    });
    const narrowed = chain_section(report, records, settings({ fromDate: "2026-03-01" }));
    expect(narrowed.lines).toEqual([{ track: "Bass", devices: "EQ Eight" }]);
    expect(narrowed.bare).toEqual([]);
    expect(chain_section(report, records, settings({ processing: "Reverb and delay" })).empty).toBe("No matching device chain snapshot.");
    expect(chain_section({ ...report, schema: null } as Report, records, settings()).empty).toBe("No matching device chain snapshot.");
  });

  it("counts edits per named device, most first", () => {
    const records = [record("a", "t1", 1, { evidenceIds: ["a", "b"] }), record("c", "t1", 2, { device: "Reverb" }), record("d", "t1", 3, { device: "" })];
    expect(sound_summary(records)).toEqual([
      { device: "EQ Eight", edits: 2 },
      { device: "Reverb", edits: 1 },
    ]);
  });

  it("keeps reflections on takes in scope, written by the reopened time and inside the days", () => {
    const r = (id: string, captureIds: string[], createdAtMs: number) => ({ id, scopeKey: "", scopeLabel: "", context: "", text: id, captureIds, evidenceIds: [], createdAtMs });
    const list = [r("late", ["t1"], at(6, 9)), r("in", ["x", "t2"], at(4, 9)), r("other", ["x"], at(4, 9)), r("early", ["t1"], at(2, 9))];
    expect(reflections_in(list, settings({ fromDate: "2026-03-03", toDate: "2026-03-06" })).map((x) => x.id)).toEqual(["in", "late"]);
    expect(reflections_in(list, settings({ asOfMs: at(5, 0) })).map((x) => x.id)).toEqual(["early", "in"]);
  });

  it("cuts sessions at the reopened time and to the date range", () => {
    const takes = [
      { id: "t1", started_at_ms: at(3, 20), ended_at_ms: at(3, 23) },
      { id: "t2", started_at_ms: at(5, 20), ended_at_ms: null },
      { id: "t3", started_at_ms: at(7, 20), ended_at_ms: at(7, 21) },
    ] as Take[];
    expect(time_sessions(takes, settings({ asOfMs: at(5, 21) }))).toEqual([
      { id: "t1", startedAtMs: at(3, 20), endedAtMs: at(3, 23) },
      { id: "t2", startedAtMs: at(5, 20), endedAtMs: at(5, 21) },
    ]);
    expect(time_sessions(takes, settings({ fromDate: "2026-03-04", toDate: "2026-03-05" })).map((x) => x.id)).toEqual(["t2"]);
  });

  it("gives the document's range: one day shows the end as a time, an open session ends now", () => {
    expect(document_range([{ id: "a", startedAtMs: at(3, 20), endedAtMs: at(3, 23) }], [])).toMatch(/^Mar 3, 2026 8:00 PM – 11:00 PM$/);
    expect(document_range([{ id: "a", startedAtMs: at(3, 20), endedAtMs: null }], [])).toMatch(/ – now$/);
    expect(document_range([], [record("a", "t1", at(3, 10)), record("b", "t1", at(4, 10))])).toMatch(/^Mar 3, 2026 .* – Mar 4, 2026 /);
    expect(document_range([], [])).toBe("No matching captured evidence");
  });
});

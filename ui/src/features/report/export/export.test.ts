import { beforeEach, describe, expect, it } from "vitest";
import type { ParameterChange } from "../../../lib/report-model/records";
import { csv, csv_field, CSV_HEADER, export_file_name, ID_ALPHABET, report_id, text_log } from "./formats";
import { amount_of, net_results, processing_of, select_records, type ExportRecord } from "./records";
import { add_history, default_settings, HISTORY_MAX, read_history, read_saved, restore_settings, settings_key, write_history, type HistoryEntry } from "./settings";

const change = (over: Partial<ParameterChange> = {}): ParameterChange => ({ id: "c", event_type: "parameter_changed", changed_at_ms: 0, ...over });

const record = (id: string, atMs: number, over: Partial<ExportRecord> = {}): ExportRecord => ({
  id,
  evidenceIds: [id],
  atMs,
  captureId: "take-1",
  version: "Song",
  kind: "parameter",
  track: "Bass",
  device: "EQ Eight",
  deviceClass: "Eq8",
  parameter: "1 Gain A",
  processing: "EQ",
  subject: "EQ Eight · 1 Gain A",
  detail: "",
  moves: 1,
  countsAsChange: true,
  ...over,
});

describe("amounts", () => {
  it.each([
    [change({ before_display_value: "2 dB", after_display_value: "6 dB" }), false, { amount: 4, unit: "dB" }],
    [change({ before_display_value: "-3.5 dB", after_display_value: "−1.5 dB" }), false, { amount: 2, unit: "dB" }],
    [change({ before_display_value: "2 dB", after_display_value: "30 %", before_value: 0.2, after_value: 0.5, unit: "x" }), false, { amount: 0.3, unit: "x" }],
    [change({ before_display_value: "2 dB", after_display_value: "6 dB" }), true, {}],
    [change({ before_display_value: "Sine", after_display_value: "Saw" }), false, {}],
  ] as [ParameterChange, boolean, { amount?: number; unit?: string }][])("%j (quantized %s)", (c, quantized, expected) => {
    const got = amount_of(c, quantized);
    expect(got.unit).toBe(expected.unit);
    if (expected.amount === undefined) expect(got.amount).toBeUndefined();
    else expect(got.amount).toBeCloseTo(expected.amount);
  });

  it("keeps only moves of at least the minimum amount", () => {
    const s = { ...default_settings(["take-1"]), minAmount: "3" };
    const records = [record("a", 1, { amount: 4 }), record("b", 2, { amount: 0.3 }), record("c", 3)];
    expect(select_records(records, s).map((r) => r.id)).toEqual(["a"]);
  });
});

describe("processing types", () => {
  it.each([
    ["Comp", "", "Compression and dynamics"],
    ["Compose Lead", "", "Other"],
    ["My Bus", "GlueCompressor", "Compression and dynamics"],
    ["EQ Eight", "Eq8", "EQ"],
    ["Sequencer", "", "Other"],
    ["Valhalla Room", "", "Reverb and delay"],
    ["Simpler", "OriginalSimpler", "Sampling"],
    ["Serum", "", "Instruments"],
  ])("%s / %s → %s", (device, cls, type) => {
    expect(processing_of(device, cls, {})).toBe(type);
  });

  it("lets the producer's tag win", () => {
    expect(processing_of("Comp", "", { comp: "Modulation" })).toBe("Modulation");
    expect(processing_of("Comp", "", { comp: "Not a type" })).toBe("Compression and dynamics");
  });
});

describe("selection", () => {
  it("folds five moves of one control into one net record", () => {
    const moves = [0, 1, 2, 3, 4].map((i) =>
      record(`m${i}`, i, { change: change({ parameter_id: "p1", before_display_value: `${i} dB`, after_display_value: `${i + 1} dB` }) }),
    );
    const net = net_results([...moves, record("other", 9, { kind: "notes", change: undefined })]);
    expect(net).toHaveLength(2);
    expect(net[0]).toMatchObject({ id: "m0", moves: 5, detail: "0 dB → 5 dB (5 moves)", evidenceIds: ["m0", "m1", "m2", "m3", "m4"] });
  });

  it("takes local date ranges inclusively and a reopened export's time as its limit", () => {
    const at = (d: number, h: number) => new Date(2026, 2, d, h).getTime();
    const records = [record("a", at(3, 23)), record("b", at(4, 0)), record("c", at(5, 23)), record("d", at(6, 0))];
    const s = { ...default_settings(["take-1"]), fromDate: "2026-03-04", toDate: "2026-03-05" };
    expect(select_records(records, s).map((r) => r.id)).toEqual(["b", "c"]);
    expect(select_records(records, { ...default_settings(["take-1"]), asOfMs: at(5, 23) }).map((r) => r.id)).toEqual(["a", "b", "c"]);
    expect(select_records(records, { ...default_settings(["take-1"]), direction: "newest" }).map((r) => r.id)).toEqual(["d", "c", "b", "a"]);
  });
});

describe("formats", () => {
  it("quotes every CSV field, doubles quotes and defuses formulas, but leaves plain numbers", () => {
    expect(["a\"b", "=SUM(A1)", "+1x", "-Bass", "@me", "\tx", "\rx", "-3", "+2.5", 5].map(csv_field)).toEqual([
      '"a""b"',
      "\"'=SUM(A1)\"",
      "\"'+1x\"",
      "\"'-Bass\"",
      "\"'@me\"",
      "\"'\tx\"",
      "\"'\rx\"",
      '"-3"',
      '"+2.5"',
      '"5"',
    ]);
    const text = csv([record("a", Date.UTC(2026, 0, 2, 3, 4, 5), { subject: 'Say "hi"' })], "TVR-0000-0000", "Ana");
    const lines = text.split("\r\n");
    expect(lines[0]).toBe(CSV_HEADER);
    expect(lines[1]).toBe('"2026-01-02T03:04:05.000Z","Song","Bass","EQ Eight","1 Gain A","parameter","EQ","Say ""hi""","","1","a","TVR-0000-0000","Ana"');
  });

  it("writes the text log with its head lines", () => {
    const log = text_log("Night", "TVR-1", "Ana", [record("a", 0, { detail: "1 → 2" }), record("b", 0, { device: "", kind: "notes" })]).split("\n");
    expect(log.slice(0, 4)).toEqual(["TAVRIN / Night", "Report TVR-1 · Prepared by Ana", "2 records", ""]);
    expect(log[4]).toMatch(/ \| Song \| Bass \| EQ Eight \| EQ Eight · 1 Gain A \| 1 → 2$/);
    expect(log[5]).toMatch(/ \| notes \| EQ Eight · 1 Gain A$/);
    expect(text_log("Night", "TVR-1", "", [])).toBe("TAVRIN / Night\nReport TVR-1\n0 records\n");
  });

  it.each([
    ["a/b:c", "csv", "a-b-c-report.csv"],
    ["", "csv", "Tavrin report-report.csv"],
    [' x*?"<>|\\ ', "text", "x--------report.txt"],
  ] as const)("file name of %j", (name, format, file) => {
    expect(export_file_name(name, format)).toBe(file);
  });

  it("makes report ids from eight bytes in the 32-letter alphabet", () => {
    expect(report_id(new Uint8Array([0, 31, 32, 63, 255, 10, 20, 21]))).toBe("TVR-0Z0Z-ZAMN");
    for (let i = 0; i < 20; i++) expect(report_id()).toMatch(new RegExp(`^TVR-[${ID_ALPHABET}]{4}-[${ID_ALPHABET}]{4}$`));
  });
});

describe("stored settings and history", () => {
  beforeEach(() => localStorage.clear());

  it("restores over the defaults, dropping unknown ids and ignoring entries without their parts", () => {
    const restored = restore_settings({ format: "csv", sections: ["overview", "nope"], kinds: ["notes", "x"], reading: "odd", asOfMs: 5 }, ["t"]);
    expect(restored).toMatchObject({ format: "csv", sections: ["overview"], kinds: ["notes"], reading: "every", asOfMs: 5, captureIds: ["t"], order: "chronological" });
    localStorage.setItem(settings_key("p"), JSON.stringify({ last: { format: "text" } }));
    expect(read_saved("p", [])).toBeNull();
    localStorage.setItem(settings_key("p"), JSON.stringify({ last: { format: "text" }, presets: [{ name: "Mix", settings: {} }, { name: 3, settings: {} }] }));
    expect(read_saved("p", [])!.presets.map((p) => p.name)).toEqual(["Mix"]);
    localStorage.setItem(settings_key("p"), "{not json");
    expect(read_saved("p", [])).toBeNull();
  });

  it("keeps the newest 100 exports, never the same id twice", () => {
    const entry = (i: number): HistoryEntry => ({ id: `TVR-${i}`, exportedAtMs: i, format: "csv", producerName: "", projectName: "P", changeCount: 1, versionCount: 1, settings: default_settings([]) });
    let list: HistoryEntry[] = [];
    for (let i = 1; i <= HISTORY_MAX + 1; i++) list = add_history(list, entry(i));
    expect(list).toHaveLength(100);
    expect(list[0].id).toBe("TVR-101");
    expect(list[99].id).toBe("TVR-2");
    expect(add_history(list, entry(50))).toBe(list);
    write_history("p", [...list.slice(0, 2), { bad: true } as never]);
    expect(read_history("p", []).map((e) => e.id)).toEqual(["TVR-101", "TVR-100"]);
  });
});

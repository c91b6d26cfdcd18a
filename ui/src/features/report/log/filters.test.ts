import { describe, expect, it } from "vitest";
import { build_report, sample_record, SAMPLE_IDS, type EvidenceItem, type Report } from "../../../lib/report-model";
import type { CaptureRecord } from "../../../lib/report-model/records";
import { capture, move } from "../../../lib/report-model/records.fixtures";
import { filter_lines, track_options, work_type_options, worked_detail } from "./filters";
import type { LogLine } from "./periods";

const item = (id: string, track: string | undefined, subject: string, detail = ""): EvidenceItem => ({
  id,
  sourceId: id,
  captureId: "t",
  atMs: new Date(2026, 4, 4, 10).getTime() + Number(id.slice(1)) * 1000,
  kind: "move",
  track,
  subject,
  detail,
  countsAsChange: true,
});

const items = [item("e1", "2-Bass", "Operator · Filter Freq"), item("e2", "Keys", "Electric · Decay"), item("e3", "Keys", "Reverb · Size"), item("e4", undefined, "Tempo", "120 → 124"), item("e5", "Pad", "Wavetable · Position")];
const row = (id: string, name: string, number: number | undefined, evidenceIds: string[], ambiguousName?: number) => ({ id, name, number, evidenceIds, ambiguousName });
const report = {
  evidence: new Map(items.map((i) => [i.id, i])),
  tracks: [row("a", "2-Bass", 2, ["e1"]), row("b", "Keys", 3, ["e2"]), row("c", "Keys", 3, ["e3"]), row("d", "Pad", undefined, ["e5"], 2), row("e", "Empty", 5, [])],
  workSections: [
    { kind: "sound", label: "Sound & samples", evidenceRule: "A device changed.", evidenceIds: ["e1", "e2"] },
    { kind: "mixing", label: "Mixing", evidenceRule: "A mixer level changed.", evidenceIds: ["e2"] },
    { kind: "arrangement", label: "Arrangement", evidenceRule: "Tempo changed.", evidenceIds: ["e4"] },
  ],
} as unknown as Report;

describe("log filter options", () => {
  it("labels tracks by number unless the name carries it, splits shared labels, and gathers the unassigned", () => {
    expect(track_options(report).map((o) => [o.label, [...o.evidenceIds]])).toEqual([
      ["2-Bass", ["e1"]],
      ["3. Keys · Record 1 · May 4, 2026", ["e2"]],
      ["3. Keys · Record 2 · May 4, 2026", ["e3"]],
      ["Pad · Identity unresolved", ["e5"]],
      ["Set-wide & unassigned", ["e4"]],
    ]);
  });

  it("splits a shared label of a track holding more edits than a call can take as arguments", () => {
    const ids = Array.from({ length: 200_000 }, (_, k) => `m${k}`);
    const big = { ...report, evidence: new Map(ids.map((id) => [id, items[2]])), tracks: [row("b", "Keys", 3, ids), row("c", "Keys", 3, ["m1"])] } as unknown as Report;
    expect(track_options(big).map((o) => o.label)).toEqual(["3. Keys · Record 1 · May 4, 2026", "3. Keys · Record 2 · May 4, 2026"]);
  });

  it("counts each item once, in the first work section claiming it, and offers only sections holding items", () => {
    expect(work_type_options(report).map((o) => [o.label, [...o.evidenceIds]])).toEqual([
      ["Sound & samples", ["e1", "e2"]],
      ["Arrangement", ["e4"]],
      ["Other recorded items", ["e3", "e5"]],
    ]);
  });

  // The tour's takes, and a take with a move on no track (left to "Set-wide & unassigned").
  const takes: [string, () => CaptureRecord][] = [
    ...SAMPLE_IDS.map((id): [string, () => CaptureRecord] => [id, () => structuredClone(sample_record(id))]),
    ["untracked move", () => capture({ changes: [move(0), move(1_000, { track_name: null, parameter_name: "Cutoff" })] })],
  ];
  it.each(takes)("offers the same options for a whole report as when every item is looked up (%s)", (_name, take) => {
    const whole = build_report([take()]);
    // Without its activities the report's items are not known to be one activity's each.
    const looked_up = { evidence: whole.evidence, tracks: whole.tracks, workSections: whole.workSections } as unknown as Report;
    const shown = (list: ReturnType<typeof track_options>) => list.map((o) => [o.id, o.label, o.note, [...o.evidenceIds]]);
    expect(shown(track_options(whole))).toEqual(shown(track_options(looked_up)));
    expect(shown(work_type_options(whole))).toEqual(shown(work_type_options(looked_up)));
  });

  it("keeps only worked lines with matching items under a filter, each with its matching items", () => {
    const period = (ids: string[]) => ({ sessionId: "t", startMs: 0, endMs: 0, evidenceIds: ids });
    const lines: LogLine[] = [
      { kind: "opened", fromMs: 0 },
      { kind: "worked", fromMs: 1, toMs: 2, period: period(["e1", "e2"]) },
      { kind: "quiet", fromMs: 2, toMs: 3 },
      { kind: "worked", fromMs: 3, toMs: 4, period: period(["e3", "e4"]) },
    ];
    expect(filter_lines(lines, report, { query: "", track: null, work: null })).toHaveLength(4);
    const found = filter_lines(lines, report, { query: "DECAY", track: null, work: null });
    expect(found.map((l) => l.items.map((i) => i.id))).toEqual([["e2"]]);
    const keys = track_options(report)[2];
    expect(filter_lines(lines, report, { query: "", track: keys, work: null }).map((l) => l.items.map((i) => i.id))).toEqual([["e3"]]);
    expect(worked_detail(items)).toBe("2-Bass · Keys · Operator · Filter Freq · +1 tracks");
    expect(worked_detail([items[3]])).toBe("Tempo");
  });
});

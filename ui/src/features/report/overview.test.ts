import { describe, expect, it } from "vitest";
import { build_report } from "../../lib/report-model";
import { capture, event, move, note_edit, take } from "../../lib/report-model/records.fixtures";
import { change_counts, items_by_type, work_summary, type OverviewType } from "./overview";

const counts = (over: Partial<Record<OverviewType, number>>) => ({ writing: 0, arrangement: 0, sound: 0, mixing: 0, other: 0, ...over });

describe("work summary title", () => {
  it.each([
    [counts({ mixing: 6, other: 4 }), "Primarily {t}", "mixing", "6 of 10 captured edits (60%) were volume, pan, sends and identified mixing devices. 4 could not be reliably classified."],
    [counts({ mixing: 4, writing: 3, other: 3 }), "Most often {t}", "mixing", "4 of 10 captured edits (40%)"],
    [counts({ mixing: 4, other: 5 }), "Most identifiable: {t}", "mixing", "4 of 9 captured edits (44%)"],
    [counts({ writing: 2, sound: 2 }), "Most often {t}", "writing", "2 of 4 captured edits (50%) were midi note changes. This describes"],
    [counts({ other: 3 }), "Work type unclear", undefined, "cannot reliably name"],
    [counts({}), "No edits captured yet", undefined, "A work summary will appear"],
  ])("%j", (c, title, t, description) => {
    const s = work_summary(c);
    expect(s.title).toBe(title);
    expect(s.values?.t).toBe(t);
    expect(s.description).toContain(description);
  });
});

describe("work types of decisions", () => {
  it("types mixer levels and mixing devices as mixing, instruments as sound, notes as writing, the rest other", () => {
    const minute = 60_000;
    const schema = {
      tracks: [
        { id: "t1", name: "Lead", number: 1, type: "midi", devices: [{ id: "d1", name: "Operator", role: "instrument" }, { id: "d2", name: "My EQ", class_name: "Eq8" }] },
        { id: "t2", name: "Pad", number: 2, type: "midi", devices: [{ id: "d3", name: "Wavetable", role: "instrument" }, { id: "d4", name: "Wavetable", role: "instrument" }] },
      ],
    };
    const report = build_report([
      capture({
        schema: schema as never,
        changes: [
          move(1 * minute, { device_name: "Mixer", parameter_name: "Track Volume" }),
          move(10 * minute, { device_name: "Mixer", parameter_name: "Track Activator" }),
          move(15 * minute, { device_name: "Mixer", parameter_name: "Track Panning", track_name: "Keys" }),
          move(20 * minute, { device_name: "Operator", parameter_name: "Filter Freq" }),
          move(30 * minute, { device_name: "My EQ", parameter_name: "1 Gain A" }),
          move(40 * minute, { device_name: "Glue Compressor", parameter_name: "Threshold", track_name: "Bus" }),
          move(50 * minute, { device_name: "Wavetable", parameter_name: "Osc 1 Pos", track_name: "Pad" }),
        ],
        noteEdits: [note_edit(60 * minute)],
      }),
    ]);
    const byType = items_by_type(report);
    const subjects = (t: OverviewType) => byType.get(t)!.map((i) => i.subject);
    expect(subjects("mixing")).toEqual(["Mixer · Track Volume", "Mixer · Track Panning", "My EQ · 1 Gain A", "Glue Compressor · Threshold"]);
    expect(subjects("sound")).toEqual(["Operator · Filter Freq"]);
    expect(subjects("writing")).toHaveLength(1);
    // Two devices of one name on the track match none: the move is not claimed as sound design.
    expect(subjects("other")).toEqual(["Mixer · Track Activator", "Wavetable · Osc 1 Pos"]);
    expect(change_counts(byType)).toEqual(counts({ mixing: 4, sound: 1, writing: 1, other: 2 }));
  });
});

describe("work types of structure changes", () => {
  it.each([
    ["track_routing_changed", { previous_output_routing_type: "Main", output_routing_type: "Bus" }, "mixing"],
    ["device_added", {}, "sound"],
    ["clip_deleted", {}, "arrangement"],
    ["track_created", {}, "other"],
  ])("%s %j counts as %s", (type, payload, expected) => {
    const report = build_report([capture({ session: take([event(type, 60_000, { track: "Pad", device: "Reverb" }, payload)]) })]);
    const byType = items_by_type(report);
    expect(report.evidence.size).toBe(1);
    expect(byType.get(expected as OverviewType)).toHaveLength(1);
  });
});

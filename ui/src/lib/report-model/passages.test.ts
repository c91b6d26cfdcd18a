import { describe, expect, it } from "vitest";
import { analyse } from "./analysis";
import { capture, move, moment } from "./records.fixtures";
import { dominant, empty_counts } from "./work";

const S = 1_000;

describe("passages", () => {
  it("cuts at pauses above two minutes; marks join the nearest passage within two minutes", () => {
    const a = analyse([capture({ changes: [move(0), move(100 * S), move(250 * S)], moments: [moment(300 * S), moment(400 * S)] })]);
    expect(a.passages.map((p) => [p.startMs, p.endMs, p.markerCount])).toEqual([
      [0, 100 * S, 0],
      [250 * S, 250 * S, 1],
    ]);
    expect(a.passages.map((p) => p.pathPosition)).toEqual(["start", "finish"]);
    expect(a.passages[1].gapBeforeMs).toBe(150 * S);
  });

  it.each([
    [120_000, [2]],
    [120_001, [1, 1]],
  ])("a pause of %i ms keeps or cuts the passage: %j", (gap, sizes) => {
    const a = analyse([capture({ changes: [move(0), move(gap)] })]);
    expect(a.passages.map((p) => p.actionCount)).toEqual(sizes);
  });

  it.each([
    ["is cut at its widest gap above 45 s", [50, 50, 50, 50, 90, 50, 50, 50, 50], [5, 5]],
    ["with no gap above 45 s stays whole", [44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44], [12]],
    ["is not cut where a side would keep fewer than 3", [100, 100, 45, 45, 45, 45, 45, 45, 45], [10]],
    ["of 8 minutes or less stays whole", [40, 40, 40, 40, 60, 40, 40, 40, 40], [10]],
  ])("a long passage %s", (_name, gaps, sizes) => {
    const times = [0];
    for (const g of gaps) times.push(times[times.length - 1] + g * S);
    const a = analyse([capture({ changes: times.map((t) => move(t)) })]);
    expect(a.passages.map((p) => p.actionCount)).toEqual(sizes);
  });

  it("describes the path, the passage controls and the hands-on time", () => {
    const mixer = { device_name: "Mixer", parameter_name: "Track Volume", track_name: "Drums" };
    const a = analyse([
      capture({
        changes: [
          move(0, { before_display_value: "-6 dB", after_display_value: "-4 dB", ...mixer }),
          move(10 * S, { before_display_value: "-4 dB", after_display_value: "-2 dB", ...mixer }),
          move(400 * S),
        ],
      }),
    ]);
    expect(a.pathSummary).toBe(
      "This session focused on Mixing and Sound & samples across 2 tracks. It opened with mixing on Drums and closed with sound and sample work on Lead.",
    );
    expect(a.passages[0].controls[0]).toMatchObject({ moves: 2, before: "-6 dB", after: "-2 dB" });
    expect(a.passages[1].firstAction).toBe("Operator · Filter Freq");
    expect(a.chapters).toHaveLength(2);
    expect(a.trackCount).toBe(2);
  });

  it("merges nearby passages on the same track into one chapter", () => {
    const a = analyse([capture({ changes: [move(0), move(200 * S), move(260 * S)] })]);
    expect(a.passages).toHaveLength(2);
    expect(a.chapters.map((c) => [c.startMs, c.endMs, c.actionCount])).toEqual([[0, 260 * S, 3]]);
  });
});

describe("dominant work", () => {
  it.each([
    [{ sound: 10, mixing: 5 }, "mixed", "Sound & samples + Mixing"],
    [{ sound: 10, mixing: 4 }, "sound", "Sound & samples"],
    [{ mixing: 3, sound: 3 }, "mixed", "Sound & samples + Mixing"],
    [{}, "mixed", "Mixed work"],
  ])("%j → %s", (counts, kind, label) => {
    expect(dominant({ ...empty_counts(), ...counts })).toMatchObject({ kind, label });
  });
});

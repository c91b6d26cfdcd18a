import { describe, expect, it } from "vitest";
import type { EvidenceItem } from "../../lib/report-model";
import { heading_of, record_rows, shared_heading, trimmed_detail } from "./supporting";

const item = (over: Partial<EvidenceItem>): EvidenceItem => ({
  id: "move:1",
  sourceId: "1",
  captureId: "take-a",
  atMs: new Date(2026, 2, 4, 10, 0).getTime(),
  kind: "move",
  subject: "Operator · Filter Freq",
  detail: "100 Hz → 200 Hz",
  countsAsChange: true,
  track: "Bass",
  ...over,
});

describe("supporting record heading and detail", () => {
  it.each([
    // [track, subject, detail, heading, shown detail]
    ["Bass", "Operator · Filter Freq", "100 Hz → 200 Hz", "Bass · Operator · Filter Freq", "100 Hz → 200 Hz"],
    ["Bass", "Bass · Operator", "Operator on Bass changed", "Bass · Operator", "changed"],
    ["Drums", "12 - Kick.wav", "Inserted Kick", "Drums · 12 - Kick.wav", "Inserted"],
    ["Drums", "12 - Kick.wav", "Inserted 12 - Kick.wav", "Drums · 12 - Kick.wav", "Inserted"],
    ["Keys", "Chords", "Chords · Keys", "Keys · Chords", undefined],
    ["Keys", "Chords", "to the Chords clip", "Keys · Chords", "clip"],
    ["Keys", "Chords", "moved to the bridge", "Keys · Chords", "moved to the bridge"],
    [undefined, "Tempo", "Tempo 120 → 124", "Set-wide · Tempo", "120 → 124"],
    ["Pad", "Reverb · Decay", "Decayed", "Pad · Reverb · Decay", "Decayed"],
    ["Pad", "Reverb · Decay Time", "Time", "Pad · Reverb · Decay Time", undefined],
  ])("%s / %s / %s", (track, subject, detail, heading, shown) => {
    const h = heading_of({ track, subject });
    expect(h).toBe(heading);
    expect(trimmed_detail(detail, h, subject)).toBe(shown);
  });
});

describe("record rows", () => {
  it("labels times only when they change, a new day with its date, and folds identical repeats", () => {
    const at = (h: number, m: number, d = 4) => new Date(2026, 2, d, h, m).getTime();
    const rows = record_rows([
      item({ id: "c", atMs: at(10, 0) }),
      item({ id: "a", atMs: at(10, 0) }),
      item({ id: "b", atMs: at(10, 0) }),
      item({ id: "d", atMs: at(10, 5) }),
      item({ id: "e", atMs: at(10, 5), detail: "200 Hz → 300 Hz" }),
      item({ id: "f", atMs: at(9, 0, 5) }),
    ]);
    expect(rows.map((r) => [r.item.id, r.repeat, r.time])).toEqual([
      ["a", 3, "Mar 4, 2026 10:00 AM"],
      ["d", 1, "10:05 AM"],
      ["e", 1, undefined],
      ["f", 1, "Mar 5, 2026 9:00 AM"],
    ]);
  });

  it("shows a shared track and subject once, only when every item has it", () => {
    expect(shared_heading([item({ id: "a" }), item({ id: "b" })])).toBe("Bass · Operator · Filter Freq");
    expect(shared_heading([item({ id: "a" }), item({ id: "b", track: "Lead" })])).toBeUndefined();
  });
});

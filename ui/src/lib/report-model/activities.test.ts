import { describe, expect, it } from "vitest";
import { take_activities, work_kind } from "./activities";
import { capture, clip_event, event, move, note_edit, take } from "./records.fixtures";

describe("action filter", () => {
  it("drops moves of events outside an action and of set loads; keeps note edits", () => {
    const events = [
      event("parameter_changed", 10, { id: "7", action_id: null }),
      event("clip_notes_changed", 20, { id: "8", action_id: null }),
      event("parameter_changed", 30, { id: "9", action_id: 4, action_cause: "set_load" }),
      event("parameter_changed", 40, { id: "10", action_id: 5, action_cause: "user" }),
      event("tempo_changed", 50_000, { id: "11", action_id: null }, { bpm: 100 }),
      event("track_created", 60_000, { id: "12", action_id: null }, {}),
    ];
    const c = capture({
      session: take(events, { started_at_ms: 0 }),
      changes: [move(10, { id: "pc::7" }), move(30, { id: "pc::9" }), move(40, { id: "pc::10" }), move(45, { id: "pc::unstored" })],
      noteEdits: [note_edit(20, { id: "note-8" })],
    });
    const kept = take_activities(c, false).activities.map((a) => [a.id, a.actionKey]);
    expect(kept).toEqual([
      ["note-8", undefined],
      ["pc::10", "action:5"],
      ["pc::unstored", undefined],
      ["event-memory-12", undefined],
    ]);
  });

  // A record finds its event by the digits that end its id, written exactly as the event's id.
  it.each([
    ["close together", ["7", "8"], ["7", "8", "9"], ["action:1", "action:2", undefined]],
    ["far apart", ["5", "900000000"], ["5", "900000000", "6"], ["action:1", "action:2", undefined]],
    ["with leading zeros", ["07", "7"], ["07", "7", "007"], ["action:1", "action:2", undefined]],
    ["longer than nine digits", ["1234567890123", "12"], ["1234567890123", "234567890123"], ["action:1", undefined]],
    ["sent twice (the later counts)", ["9", "9"], ["9"], ["action:2"]],
  ])("events with ids %s", (_name, ids, moves, keys) => {
    const events = ids.map((id, i) => event("parameter_changed", 10, { id, action_id: i + 1, action_cause: "user" }));
    const c = capture({ session: take(events), changes: moves.map((id, i) => move(10 + i, { id: `pc::${id}` })) });
    expect(take_activities(c, false).activities.map((a) => a.actionKey)).toEqual(keys);
  });
});

describe("cancelled pairs", () => {
  const span = { arrangement_start_beats: 16, arrangement_end_beats: 32 };
  it.each([
    ["4 s later at the same place vanishes", 4_000, "Drums", 16, 0],
    ["6 s later stays", 6_000, "Drums", 16, 2],
    ["on another track stays", 4_000, "Bass", 16, 2],
    ["at another place stays", 4_000, "Drums", 17, 2],
  ])("a sample added and deleted %s", (_name, later, track, start, left) => {
    const del = event("clip_deleted", 1_000 + later, { track }, { arrangement_start_beats: start, arrangement_end_beats: start + 16 });
    const c = capture({ session: take([del]), clipEvents: [clip_event("sample_added", 1_000, span)] });
    expect(take_activities(c, false).activities).toHaveLength(left);
  });

  it("a clip moved and moved straight back vanishes", () => {
    const there = { previous_arrangement_start_beats: 0, previous_arrangement_end_beats: 4, arrangement_start_beats: 8, arrangement_end_beats: 12 };
    const back = { previous_arrangement_start_beats: 8, previous_arrangement_end_beats: 12, arrangement_start_beats: 0, arrangement_end_beats: 4 };
    const c = capture({ session: take([event("clip_moved", 100, {}, there), event("clip_moved", 9_000, {}, back), event("clip_moved", 30_000, {}, there)]) });
    expect(take_activities(c, false).activities.map((a) => a.atMs)).toEqual([30_000]);
  });
});

describe("repeated note edits and duplicates", () => {
  it("keeps an identical note edit only once within 250 ms and counts exact duplicates", () => {
    const same = { clip_id: "c1", midi_notes: [{ pitch: 60 }] };
    const c = capture({
      noteEdits: [note_edit(0, same), note_edit(200, same), note_edit(500, same), note_edit(600, { ...same, note_count: 9 })],
      changes: [move(1_000, { id: "pc::a" }), move(1_000, { id: "pc::b" })],
    });
    const t = take_activities(c, false);
    expect(t.activities.map((a) => a.atMs)).toEqual([0, 500, 600, 1_000]);
    expect(t.duplicateReportCount).toBe(1);
  });
});

describe("state reported on arrival", () => {
  const bridge = (v: unknown) => event("bridge_started", 0, {}, { script_version: v });
  it.each([
    ["no script start", [], 0],
    ["an old script", [bridge("0.12.9")], 0],
    ["a 0.13.0 script", [bridge("0.13")], 1],
    ["one old among new", [bridge("0.13.0"), bridge("0.12")], 0],
    ["a version that is not text", [bridge(13)], 0],
  ])("a tempo change 2 s after the start with %s", (_name, starts, kept) => {
    const tempo = event("tempo_changed", 2_000, {}, { bpm: 100 });
    const t = take_activities(capture({ session: take([...starts, tempo], { started_at_ms: 0 }) }), false);
    expect(t.activities).toHaveLength(kept);
    expect(t.openingStateEventCount).toBe(1 - kept);
  });

  it("a tempo change 6 s after the start always stays", () => {
    const t = take_activities(capture({ session: take([event("tempo_changed", 6_000, {}, { bpm: 100 })], { started_at_ms: 0 }) }), false);
    expect(t.activities).toHaveLength(1);
  });
});

describe("work categories", () => {
  const one = (c: Parameters<typeof capture>[0]) => take_activities(capture(c), false).activities[0];
  it.each([
    ["a mixer volume move", one({ changes: [move(0, { device_name: "Mixer", parameter_name: "Track Volume" })] }), "mixing"],
    ["a mixer move of another control", one({ changes: [move(0, { device_name: "mixer", parameter_name: "Volumetric" })] }), "sound"],
    ["a device move", one({ changes: [move(0)] }), "sound"],
    ["a note edit", one({ noteEdits: [note_edit(0)] }), "writing"],
    ["a recorded clip", one({ clipEvents: [clip_event("audio_clip_recorded", 0)] }), "recording"],
    ["a sample", one({ clipEvents: [clip_event("sample_added", 0)] }), "sound"],
    ["a created clip", one({ clipEvents: [clip_event("clip_created", 0)] }), "arrangement"],
    ["a routing change", one({ session: take([event("track_routing_changed", 9_000, {}, { previous_output_routing_type: "A", output_routing_type: "B" })]) }), "mixing"],
    ["quantized notes", one({ session: take([event("notes_quantized", 9_000)]) }), "writing"],
    ["a locator", one({ session: take([event("cue_point_added", 9_000)]) }), "arrangement"],
    ["a track added", one({ session: take([event("track_created", 9_000)]) }), "project"],
    ["a save", one({ session: take([event("project_saved", 9_000)]) }), "project"],
    ["a scene launch", one({ session: take([event("scene_launched", 9_000)]) }), "recording"],
  ])("%s is %s", (_name, activity, kind) => {
    expect(work_kind(activity)).toBe(kind);
  });
});

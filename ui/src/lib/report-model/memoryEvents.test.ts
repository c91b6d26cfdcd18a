import { describe, expect, it } from "vitest";
import { change_text, memory_event, memory_events } from "./memoryEvents";
import { event } from "./records.fixtures";

const line = (type: string, payload: Record<string, unknown> = {}, over = {}) => {
  const m = memory_event(event(type, 10, over, payload));
  return m && { title: m.title, summary: m.summary, category: m.category };
};

describe("change text", () => {
  it.each([
    ["1", "2", "1 → 2"],
    [undefined, "2", "Set to 2"],
    ["2", "2", "Set to 2"],
    ["1", undefined, "1"],
    [undefined, undefined, "Changed"],
  ])("%s / %s → %s", (old, now, text) => expect(change_text(old, now)).toBe(text));
});

describe("memory event table", () => {
  it.each([
    ["tempo_changed", { previous_bpm: 120, bpm: 124.5 }, {}, "Tempo changed", "120 BPM → 124.5 BPM"],
    ["tempo_changed", { tempo: 90 }, { bpm: 128 }, "Tempo changed", "Set to 128 BPM"],
    ["time_signature_changed", { numerator: 7, denominator: 8 }, {}, "Time signature changed", "Set to 7/8"],
    ["scale_changed", { previous_root_note: 0, previous_scale_name: "Major", root_note: 16, scale_name: "Minor" }, {}, "Key and scale changed", "C Major → E Minor"],
    ["recording_started", {}, {}, "Recording started", "A recording pass began"],
    ["track_name_changed", { previous_track_name: "01 Bass" }, { track: "01 Sub Bass" }, "Track renamed", "01 Bass → 01 Sub Bass"],
    ["track_name_changed", { previous_name: "3-Pad" }, { track: "3-Warm Pad" }, "Track renamed", "3-Pad → 3-Warm Pad"],
    ["track_routing_changed", { previous_output_routing_type: "Main", output_routing_type: "No output" }, { track: "Pad" }, "Signal path updated", "Pad now has no output instead of Main"],
    ["track_routing_changed", { previous_input_routing_type: "Ext. In", input_routing_type: "Resampling" }, { track: "Vox" }, "Input source updated", "Vox now listens to Resampling instead of Ext. In"],
    ["device_toggled", { is_active: 0 }, { device: "Reverb", track: "Pad" }, "Device bypassed", "Reverb on Pad"],
    ["cue_point_added", { cue_name: "Drop", cue_time: 32.5 }, {}, "Locator added: Drop", "Marked at beat 32.5"],
    ["cue_point_moved", { previous_cue_time: 16, cue_time: 32.25 }, {}, "Locator moved: Unnamed locator", "beat 16 → beat 32.25"],
    ["project_saved", { file_path: "/m/Song v2.als" }, {}, "Version saved", "Song v2"],
    ["clip_moved", { arrangement_start_beats: 8, arrangement_end_beats: 16, previous_arrangement_start_beats: 0, previous_arrangement_end_beats: 8 }, {}, "Clip moved", "Clip on Untitled track"],
    ["clip_cropped", {}, { clip_name: "Hook", track: "Vox" }, "Clip cropped", "Hook on Vox"],
  ])("%s %j", (type, payload, over, title, summary) => {
    expect(line(type, payload, over)).toMatchObject({ title, summary });
  });

  it.each([
    ["a renumbered track", "track_name_changed", { previous_track_name: "01 Bass" }, { track: "02 Bass" }],
    ["output from No output to Main", "track_routing_changed", { previous_output_routing_type: "No output", output_routing_type: "Main" }, {}],
    ["groove switched off after load", "groove_changed", { previous_groove_amount: 1, groove_amount: 0 }, {}],
    ["a heartbeat", "track_created", {}, { is_heartbeat: true }],
    ["a covered type", "parameter_changed", {}, {}],
    ["a passive type", "transport_play", {}, {}],
    ["a type outside the table", "something_new", {}, {}],
  ])("no line for %s", (_name, type, payload, over) => {
    expect(line(type, payload, over)).toBeNull();
  });

  it("a routing value that is an object description does not count", () => {
    const payload = { previous_output_routing_type: "<Routing object at 0x7f3a>", output_routing_type: "Main" };
    expect(line("track_routing_changed", payload)?.summary).toBe("Untitled track now feeds Main instead of —");
  });
});

describe("key change chains", () => {
  const key = (at: number, from: string, to: string) =>
    event("scale_changed", at, {}, { previous_root_note_name: from.split(" ")[0], previous_scale_name: from.split(" ")[1], root_note_name: to.split(" ")[0], scale_name: to.split(" ")[1] });

  it("joins a quick run into one line and shows a pair of keys only once, in either order", () => {
    const lines = memory_events([
      key(0, "C major", "D major"),
      key(5_000, "D major", "E minor"),
      key(60_000, "E minor", "C major"),
      key(200_000, "C major", "E minor"),
      key(300_000, "F major", "G major"),
      key(315_000, "G major", "F major"),
      key(330_000, "G major", "A minor"),
    ]).map((m) => [m.atMs, m.summary]);
    expect(lines).toEqual([
      [0, "C major → E minor"],
      [300_000, "F major → G major"],
      [330_000, "G major → A minor"],
    ]);
  });
});

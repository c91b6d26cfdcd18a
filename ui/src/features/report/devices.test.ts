import { describe, expect, it } from "vitest";
import { build_report } from "../../lib/report-model";
import { capture, event, take } from "../../lib/report-model/records.fixtures";
import { chain_tracks, device_name, devices_in_order, find_tracks, kind_label, layout_tracks, type TrackView } from "./devices";

const track = (id: string, type: string, number: number, chain_index: number, devices: TrackView["devices"] = [], name: string | null = id): TrackView => ({
  id,
  name,
  type,
  number,
  chain_index,
  devices,
});

const schema = {
  tracks: [
    track("Main", "master", 0, 0),
    track("Verb", "return", 1, 0, [{ id: "r1", name: "Reverb" }]),
    track("Bass", "midi", 2, 1, [
      { id: "b2", name: "Saturator", chain_index: 1, enabled: false },
      { id: "b1", name: null, class_name: "Operator", chain_index: 0, role: "instrument" },
    ]),
    track("Drums", "audio", 1, 0, [{ id: "d1", name: "Drum Rack", rack: { chains: [{ name: "Kick", index: 0, devices: [{ name: "Simpler" }] }] } }]),
    track("Delay", "return", 0, 0),
  ],
};

describe("device chains", () => {
  it("orders tracks by kind (ordinary, returns, main), then chain index, then number", () => {
    const sorted = chain_tracks(schema as never);
    expect(sorted.map((t) => t.id)).toEqual(["Drums", "Bass", "Delay", "Verb", "Main"]);
    expect(sorted.map(kind_label)).toEqual(["Audio · 1", "MIDI · 2", "Return", "Return", "Main"]);
    expect(devices_in_order(sorted[1]).map((d) => d.id)).toEqual(["b1", "b2"]);
  });

  it.each([
    ["", 5],
    ["  ", 5],
    ["bass", 1],
    ["OPERATOR", 1], // a class name stands in for a missing device name
    ["simpler", 1], // inside a rack chain
    ["return", 2], // kind labels
    ["serum", 0],
  ])("search %j finds %i tracks", (query, n) => {
    expect(find_tracks(chain_tracks(schema as never), query)).toHaveLength(n);
  });
});

describe("latest captured layout", () => {
  it.each([
    [{ class_name: "DrumGroupDevice" }, "Drum Rack"],
    [{ class_name: "OriginalSimpler" }, "Simpler"],
    [{ class_name: "Compressor2" }, "Compressor"],
    [{ class_name: "AutoFilter" }, "Auto Filter"],
    [{ class_name: "Glue Compressor" }, "Glue Compressor"],
    [{ name: "808 Kit", class_name: "DrumGroupDevice" }, "808 Kit"],
    [{ name: " ", class_name: " " }, "Unnamed device"],
  ])("names %j as Live shows it: %s", (device, name) => {
    expect(device_name(device)).toBe(name);
  });

  it("adds the tracks the report lists as added after the snapshot, as they end up", () => {
    const snapshot = {
      tracks: [
        { id: "t1", ableton_id: "ptr-101", name: "1-Drums", number: 1, type: "midi", chain_index: 0, devices: [{ id: "d1", class_name: "DrumGroupDevice" }] },
        { id: "t2", ableton_id: "ptr-102", name: "2-Bass", number: 2, type: "midi", chain_index: 1, devices: [] },
        { id: "t3", name: "A-Reverb", number: 1, type: "return", chain_index: 0, devices: [] },
      ],
    };
    const events = [
      event("track_created", 100, { track: "3-Pad", track_type: "midi" }, { track_id: "ptr-104" }),
      event("track_name_changed", 140, { track: "3-Warm Pad" }, { track_id: "ptr-104", previous_name: "3-Pad" }),
      event("device_added", 160, { track: "3-Warm Pad", device: "Wavetable" }, { track_id: "ptr-104" }),
      // Without ids the rename is followed by the old name.
      event("track_created", 170, { track: "Lead" }),
      event("track_name_changed", 180, { track: "Lead 2" }, { previous_name: "Lead" }),
      event("device_added", 190, { track: "Lead 2", device: "Operator" }),
      event("track_created", 200, { track: "2-Bass" }, { track_id: "ptr-102" }),
      event("track_created", 300, { track: "Keys" }),
      event("track_created", 400, { track: "Scratch", track_type: "audio" }),
      event("track_deleted", 9_000, { track: "Scratch" }),
    ];
    const report = build_report([capture({ session: take(events), schema: snapshot as never })]);
    const layout = layout_tracks(report.schema, report.analysis.activities);
    expect(layout.map((t) => [t.name, kind_label(t), t.devices.map(device_name)])).toEqual([
      ["1-Drums", "MIDI · 1", ["Drum Rack"]],
      ["2-Bass", "MIDI · 2", []],
      ["3-Warm Pad", "MIDI · 3", ["Wavetable"]],
      ["Lead 2", "Audio · 4", ["Operator"]],
      ["Keys", "Audio · 5", []],
      ["A-Reverb", "Return", []],
    ]);
  });
});

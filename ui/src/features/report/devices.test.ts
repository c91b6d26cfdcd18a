import { describe, expect, it } from "vitest";
import { chain_tracks, devices_in_order, find_tracks, kind_label, type TrackView } from "./devices";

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

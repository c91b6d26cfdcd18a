import { describe, expect, it } from "vitest";
import { take } from "../test/fixtures";
import { is_empty_capture, set_name, sittings, visible_takes } from "./takes";

describe("empty-capture filter", () => {
  it.each([
    ["open, no set, heartbeats only", { ended_at_ms: null, als_path: null, event_count: 4, heartbeat_count: 4 }, true],
    ["open, no set, no events", { ended_at_ms: null, als_path: null, event_count: 0, heartbeat_count: 0 }, true],
    ["open, no set, one real event", { ended_at_ms: null, als_path: null, event_count: 5, heartbeat_count: 4 }, false],
    ["open, with a set", { ended_at_ms: null, als_path: "/a.als", event_count: 4, heartbeat_count: 4 }, false],
    ["ended, heartbeats only", { ended_at_ms: 5, als_path: null, event_count: 4, heartbeat_count: 4 }, false],
  ])("%s", (_name, over, hidden) => {
    expect(is_empty_capture(take(over))).toBe(hidden);
    expect(visible_takes([take(over)])).toHaveLength(hidden ? 0 : 1);
  });
});

describe("sittings", () => {
  const H = 3_600_000;
  it("joins takes on the same set within four hours and splits otherwise", () => {
    const list = [
      take({ id: "a", als_path: "/s.als", started_at_ms: 0, last_updated_at_ms: H }),
      take({ id: "b", als_path: "/s.als", started_at_ms: 4 * H + H - 1, last_updated_at_ms: 6 * H }), // < 4 h after a's end
      take({ id: "c", als_path: "/s.als", started_at_ms: 10 * H, last_updated_at_ms: 11 * H }), // exactly 4 h after b
      take({ id: "d", als_path: "/other.als", started_at_ms: 11 * H, last_updated_at_ms: 12 * H }),
      take({ id: "e", als_path: null, started_at_ms: 12 * H, last_updated_at_ms: 12 * H }),
      take({ id: "f", als_path: null, started_at_ms: 12 * H + 1, last_updated_at_ms: 12 * H + 2 }),
      take({ id: "g", als_path: "/t.als", started_at_ms: 13 * H, last_updated_at_ms: 14 * H }),
      take({ id: "h", als_path: "/t.als", started_at_ms: 15 * H, last_updated_at_ms: 20 * H }), // joins g, ends the sitting later
      take({ id: "i", als_path: "/t.als", started_at_ms: 23 * H, last_updated_at_ms: 23 * H }), // 3 h after h's end, 9 h after g's
      take({ id: "scan", take_origin: "scanned", started_at_ms: 1 }),
      take({ id: "idle", creative_event_count: 0, started_at_ms: 2 }),
    ];
    expect(sittings(list).map((s) => s.takes.map((t) => t.id))).toEqual([["a", "b"], ["c"], ["d"], ["e"], ["f"], ["g", "h", "i"]]);
  });
});

describe("set name", () => {
  it.each([
    ["the reported name, trimmed", { project_name: "  Night Drive ", als_path: "/m/Other.als" }, "Night Drive"],
    ["no name: the take's set file", { project_name: null, als_path: "/m/Night Drive Project/Night Drive.als" }, "Night Drive"],
    ["name \"0\": the event's path", { project_name: "0", als_path: null, project_path: "/m/Night Drive Project/Night Drive.ALS" }, "Night Drive"],
    ["a Windows path", { project_name: "", als_path: null, project_path: "C:\\Music\\Night Drive.als" }, "Night Drive"],
    ["a path ending in a separator", { project_name: null, als_path: null, project_path: "/m/Night Drive Project/" }, null],
    ["neither name nor path", { project_name: null, als_path: null, project_path: null }, null],
  ])("%s", (_name, over, expected) => {
    expect(set_name(take(over))).toBe(expected);
  });
});

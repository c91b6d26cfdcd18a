import { describe, expect, it } from "vitest";
import { take } from "../../test/fixtures";
import { cycle_version, date_range, resolve_scope, set_name_of, versions_of, type Scope } from "./scope";

const HOUR = 3_600_000;
const A = "/m/Song Project/Song.als";
const B = "/m/Song Project/Song v2.als";

// One project: two sittings on Song (the second two takes 3h59m apart), a version B, a take that
// recorded nothing, and a scanned take.
const takes = [
  take({ id: "a1", als_path: A, started_at_ms: 0, last_updated_at_ms: HOUR, ended_at_ms: HOUR }),
  take({ id: "a2", als_path: A, started_at_ms: 10 * HOUR, last_updated_at_ms: 11 * HOUR, ended_at_ms: 11 * HOUR }),
  take({ id: "a3", als_path: A, started_at_ms: 14 * HOUR + 59 * 60_000, last_updated_at_ms: 15 * HOUR, ended_at_ms: 15 * HOUR }),
  take({ id: "b1", als_path: B, started_at_ms: 20 * HOUR, last_updated_at_ms: 21 * HOUR, ended_at_ms: null }),
  take({ id: "b0", als_path: B, started_at_ms: 19 * HOUR, creative_event_count: 0, event_count: 0 }),
  take({ id: "s1", als_path: B, started_at_ms: 22 * HOUR, take_origin: "scanned" }),
  take({ id: "other", project_id: "p2", als_path: A, started_at_ms: 5 * HOUR }),
];

describe("scope resolution", () => {
  it.each<[string, Scope, string[]]>([
    ["a2", "sitting", ["a2", "a3"]],
    ["a1", "sitting", ["a1"]],
    ["b0", "sitting", ["b0"]],
    ["a1", "version", ["a1", "a2", "a3"]],
    ["b0", "version", ["b1", "s1"]],
    ["a1", "project", ["a1", "a2", "a3", "b1"]],
    ["s1", "project", ["a1", "a2", "a3", "b1"]],
  ])("%s at %s scope", (selected, scope, expected) => {
    expect(resolve_scope(takes, selected, scope)!.takes.map((t) => t.id)).toEqual(expected);
  });

  it("falls back to the selected take when the project has no sitting, and knows nothing of a missing take", () => {
    const idle = [take({ id: "x", creative_event_count: 0 }), take({ id: "y", creative_event_count: 0, started_at_ms: 5 })];
    expect(resolve_scope(idle, "y", "project")!.takes.map((t) => t.id)).toEqual(["y"]);
    expect(resolve_scope(idle, "nope", "project")).toBeNull();
  });

  it("groups versions by path regardless of case and slashes, each take without a path on its own", () => {
    const list = [
      take({ id: "1", als_path: "C:\\Music\\Song.als", started_at_ms: 1 }),
      take({ id: "2", als_path: " c:/music/song.als ", started_at_ms: 2 }),
      take({ id: "3", als_path: "0", display_name: "Jam", started_at_ms: 3 }),
      take({ id: "4", als_path: null, display_name: "", name: "", started_at_ms: 4 }),
    ];
    expect(versions_of(list).map((v) => [v.id, v.name, v.takes.length])).toEqual([
      ["c:/music/song.als", "Song", 2],
      ["session:3", "Jam", 1],
      ["session:4", "Untitled version", 1],
    ]);
    const versions = versions_of(list);
    expect(cycle_version(versions, versions[2], 1)!.id).toBe(versions[0].id);
    expect(cycle_version(versions, versions[0], -1)!.id).toBe(versions[2].id);
  });
});

describe("set name", () => {
  it.each<[Partial<Parameters<typeof take>[0]>[], string]>([
    [[{ als_path: "/m/Night Drive.als" }], "Night Drive"],
    [[{ als_path: null, display_name: "session123456", capture_name: "Late idea", project_name: "P" }], "Late idea"],
    [[{ als_path: "0", display_name: "0", capture_name: "Session20260101", project_name: "Proj" }], "Proj"],
    [[{ als_path: null, display_name: null, capture_name: null, project_name: null }], "Unnamed set"],
    [[{ als_path: null, display_name: null, project_name: null }, { als_path: "/x/Second.als" }], "Second"],
  ])("%j", (over, expected) => {
    expect(set_name_of(over.map((o) => take(o)))).toBe(expected);
  });
});

describe("date range", () => {
  const at = (y: number, m: number, d: number, h = 12) => new Date(y, m, d, h).getTime();
  it.each([
    [undefined, undefined, "No captured activity yet"],
    [at(2026, 2, 4, 9), at(2026, 2, 4, 23), "Mar 4, 2026"],
    [at(2026, 2, 4), at(2026, 3, 9), "Mar 4 – Apr 9, 2026"],
    [at(2025, 11, 30), at(2026, 0, 2), "Dec 30, 2025 – Jan 2, 2026"],
  ])("%s → %s", (first, last, expected) => {
    expect(date_range(first, last)).toBe(expected);
  });
});

import { describe, expect, it } from "vitest";
import { take } from "../../test/fixtures";
import {
  captured_only,
  latest_version,
  lineage,
  name_stem,
  pause_length,
  sitting_save_state,
  sittings,
  time_between,
  versions_of,
  watched_takes,
  work_not_saved,
  type ObservedSave,
} from ".";

// Times are built on the local clock, so the calendar-day labels hold in any time zone.
const H = 3_600_000;
const D = 24 * H;
const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();

describe("versions", () => {
  it("groups takes by set file regardless of letter case and separators", () => {
    const versions = versions_of([
      take({ id: "a", als_path: "/Music/Song.als", started_at_ms: 10, last_updated_at_ms: 50, event_count: 3 }),
      take({ id: "b", als_path: " \\music\\song.ALS ", started_at_ms: 5, last_updated_at_ms: 20, ended_at_ms: null, event_count: 0 }),
      take({ id: "c", als_path: null, display_name: "  Jam  ", started_at_ms: 1, last_updated_at_ms: 99 }),
      take({ id: "d", als_path: "0", display_name: "", name: "", started_at_ms: 2, last_updated_at_ms: 2 }),
    ]);
    expect(versions.map((v) => [v.id, v.name])).toEqual([
      ["session:c", "Jam"],
      ["session:d", "Untitled version"],
      ["/music/song.als", "song"],
    ]);
    const song = versions[2];
    expect(song.sessions.map((t) => t.id)).toEqual(["b", "a"]);
    expect(song.recordedSessions.map((t) => t.id)).toEqual(["a"]);
    expect([song.live, song.lastUpdatedAtMs, song.startedAtMs]).toEqual([true, 50, 5]);
    expect(latest_version(versions)?.id).toBe("session:c");
  });

  it("starts a version at its file's age when the file predates capture", () => {
    const start = at(2026, 3, 10);
    const takes = [take({ id: "a", als_path: "/s/Song.als", started_at_ms: start })];
    const [old] = versions_of(takes, new Map([["/s/song.als", start - 3 * D]]));
    expect([old.startedAtMs, old.predatesCapture]).toEqual([start - 3 * D, true]);
    const [newer] = versions_of(takes, new Map([["/s/song.als", start + 1]]));
    expect([newer.startedAtMs, newer.predatesCapture]).toEqual([start, false]);
  });

  it.each([
    ["Song v2.als", "song", 2],
    ["Song_-_V12", "song", 12],
    ["v3", "v3", null],
    ["Song Extended 2", "song extended", 2],
    ["Song 12", "song", 12],
    ["2024", "2024", null],
    ["Song", "song", null],
    ["Song v2 final", "song final", 2],
  ])("name stem of %s", (name, stem, ordinal) => {
    expect(name_stem(name)).toEqual({ stem, ordinal });
  });
});

describe("lineage", () => {
  // Three versions found on disk, a week apart, nobody working in them.
  const scanned = (id: string, path: string, start: number) =>
    take({ id, als_path: path, started_at_ms: start, last_updated_at_ms: start, take_origin: "scanned" });

  it("links numbered versions by file name and explains how it knows", () => {
    const nodes = lineage(
      versions_of([
        scanned("1", "/p/Song.als", 0),
        scanned("2", "/p/Song v2.als", 7 * D),
        scanned("3", "/p/Song v3.als", 14 * D),
        scanned("4", "/p/Song Extended 2.als", 21 * D),
      ]),
    );
    expect(nodes.map((n) => [n.id, n.parentId, n.basis])).toEqual([
      ["/p/song.als", null, null],
      ["/p/song v2.als", "/p/song.als", "filename"],
      ["/p/song v3.als", "/p/song v2.als", "filename"],
      ["/p/song extended 2.als", "/p/song.als", "filename"],
    ]);
    expect(nodes[0].reason).toBe("The first version Tavrin knows about.");
    expect(nodes[2].reason).toBe("Song v3 follows Song v2 — read from the file names, not observed.");
  });

  it("links an extended version to its stem only when the stem has no ordinal", () => {
    const nodes = lineage(
      versions_of([scanned("1", "/p/Song v1.als", 0), scanned("2", "/p/Song Extended 2.als", 7 * D)]),
    );
    expect(nodes[1].basis).toBe("chronological");
  });

  it("prefers observed saves, then recent work, then dates", () => {
    const work = (id: string, path: string, start: number) =>
      take({ id, als_path: path, started_at_ms: start, last_updated_at_ms: start + H, creative_event_count: 4 });
    const versions = versions_of([
      work("a", "/p/Intro.als", 0),
      work("b", "/p/Verse.als", 10 * D),
      work("c", "/p/Bridge.als", 10 * D + 2 * H),
      work("d", "/p/Outro.als", 30 * D),
    ]);
    const saves: ObservedSave[] = [
      { als_path: "/p/Intro.als", saved_at_ms: 10 * D + H, session_id: "a" },
      { als_path: "/P/BRIDGE.als", saved_at_ms: 10 * D + 3 * H, session_id: "c" },
    ];
    const nodes = lineage(versions, saves);
    expect(nodes.map((n) => [n.parentId, n.basis, n.inferred])).toEqual([
      [null, null, false],
      ["/p/intro.als", "chronological", true],
      ["/p/intro.als", "observed", false],
      ["/p/bridge.als", "chronological", true],
    ]);
    expect(nodes[2].reason).toBe("Saved from Intro while Tavrin was capturing.");
    expect(lineage(versions).map((n) => n.basis)[2]).toBe("activity");
    expect(lineage(versions)[2].reason).toBe(
      "You were working in Verse when Bridge appeared — inferred from when each was open, not observed.",
    );
  });

  it("bridges versions only found on disk in the captured-only view", () => {
    const nodes = lineage(
      versions_of([
        take({ id: "1", als_path: "/p/Song.als", started_at_ms: 0, creative_event_count: 2 }),
        scanned("2", "/p/Song v2.als", 7 * D),
        scanned("3", "/p/Song v3.als", 14 * D),
        take({ id: "4", als_path: "/p/Song v4.als", started_at_ms: 21 * D, creative_event_count: 2 }),
      ]),
    );
    const kept = captured_only(nodes);
    expect(kept.map((n) => [n.id, n.parentId, n.inferred])).toEqual([
      ["/p/song.als", null, false],
      ["/p/song v4.als", "/p/song.als", true],
    ]);
    expect(kept[1].reason).toBe("Comes from this version through files Tavrin only found on disk");
  });
});

describe("sittings across a version", () => {
  it.each([
    ["3 hours apart merge", 3 * H, 1],
    ["5 hours apart stay apart", 5 * H, 2],
  ])("%s", (_name, gap, count) => {
    const list = [
      take({ id: "a", als_path: "/s.als", started_at_ms: 0, last_updated_at_ms: 0, creative_event_count: 1 }),
      take({ id: "b", als_path: "/s.als", started_at_ms: gap, last_updated_at_ms: gap, creative_event_count: 1 }),
    ];
    expect(sittings(list)).toHaveLength(count);
  });

  it("never seats a scanned take", () => {
    expect(sittings([take({ take_origin: "scanned", creative_event_count: 5 })])).toEqual([]);
  });
});

describe("saves", () => {
  const done = (id: string, start: number, over = {}) =>
    take({ id, als_path: "/s.als", started_at_ms: start, last_updated_at_ms: start + H, creative_event_count: 3, ...over });

  it("knows which takes report their saves", () => {
    const watched = watched_takes([
      { session_id: "new", script_version: "0.13.3" },
      { session_id: "newer", script_version: "1.0" },
      { session_id: "old", script_version: "0.13.2" },
      { session_id: "mixed", script_version: "0.14.0" },
      { session_id: "mixed", script_version: "0.9" },
      { session_id: "none", script_version: null },
      { session_id: "odd", script_version: "0.13.x" },
    ]);
    expect([...watched].sort()).toEqual(["new", "newer"]);
  });

  it("calls the last work not saved only when it can know", () => {
    const [version] = versions_of([done("a", 0), done("b", 10 * H)]);
    const watched = new Set(["a", "b"]);
    expect(work_not_saved(version, [], watched, null)).toBe(true);
    expect(work_not_saved(version, [{ als_path: "/s.als", saved_at_ms: 11 * H, session_id: "b" }], watched, null)).toBe(false);
    expect(work_not_saved(version, [], watched, 10 * H)).toBe(false);
    expect(work_not_saved(version, [], new Set(["a"]), null)).toBe(false);
    const [open] = versions_of([done("c", 0, { ended_at_ms: null })]);
    expect(work_not_saved(open, [], new Set(["c"]), null)).toBe(false);
  });

  it("reads one sitting's save state from its edits and saves", () => {
    const [sitting] = sittings([done("a", 0)]);
    const watched = new Set(["a"]);
    const save = (ms: number): ObservedSave => ({ als_path: "/s.als", saved_at_ms: ms, session_id: "a" });
    expect(sitting_save_state(sitting, [], [], watched, null)).toEqual({ state: "saved" });
    expect(sitting_save_state(sitting, [10, 20], [], watched, null)).toEqual({ state: "unsaved", edits: 2 });
    expect(sitting_save_state(sitting, [10, 20], [], new Set(), null)).toEqual({ state: "saved" });
    expect(sitting_save_state(sitting, [10, 20], [], watched, 20)).toEqual({ state: "saved" });
    expect(sitting_save_state(sitting, [10, 20, 30], [save(15)], watched, null)).toEqual({
      state: "partly-unsaved",
      edits: 2,
      lastSaveMs: 15,
    });
    expect(sitting_save_state(sitting, [10], [save(15)], watched, null)).toEqual({ state: "saved" });
    // A long take's edits are more than one call may take as arguments.
    const many = Array.from({ length: 500_000 }, (_, i) => i);
    expect(sitting_save_state(sitting, many, [save(499_997)], watched, null)).toEqual({ state: "partly-unsaved", edits: 2, lastSaveMs: 499_997 });
    const [live] = sittings([done("b", 0, { ended_at_ms: null })]);
    expect(sitting_save_state(live, [1], [], new Set(["b"]), null)).toEqual({ state: "live" });
  });
});

describe("time between versions", () => {
  it.each([
    ["under four hours", at(2026, 2, 3, 10), at(2026, 2, 3, 13, 59), null],
    ["same day", at(2026, 2, 3, 9), at(2026, 2, 3, 15), "6 hours later"],
    ["overnight", at(2026, 2, 3, 22), at(2026, 2, 4, 9), "Next morning"],
    ["next afternoon", at(2026, 2, 3, 22), at(2026, 2, 4, 15), "The next day"],
    ["a few days", at(2026, 2, 3), at(2026, 2, 6), "3 days later"],
    ["ten days", at(2026, 2, 3), at(2026, 2, 13), "1 week later"],
    ["three weeks", at(2026, 2, 3), at(2026, 2, 24), "3 weeks later"],
    ["three months", at(2026, 1, 10), at(2026, 4, 11), "Returned after 3 months"],
    ["a year", at(2025, 1, 10), at(2026, 1, 20), "Returned after 1 year"],
  ])("%s", (_name, from, to, label) => {
    expect(time_between(from, to)?.label ?? null).toBe(label);
  });

  it("describes the gap in hours, then days", () => {
    expect(time_between(at(2026, 2, 3, 22), at(2026, 2, 4, 9))?.description).toBe(
      "Next morning. 11 hours after the previous version.",
    );
    expect(time_between(at(2026, 2, 3), at(2026, 2, 6))?.description).toBe("3 days later. 3 days after the previous version.");
  });

  it.each([
    [10 * 60_000, "1 hour"],
    [5 * H, "5 hours"],
    [3 * D, "3 days"],
    [10 * D, "1 week"],
    [21 * D, "3 weeks"],
    [90 * D, "3 months"],
  ])("a pause of %i ms reads %s", (ms, text) => {
    expect(pause_length(ms)).toBe(text);
  });
});

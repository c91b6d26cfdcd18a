import { describe, expect, it } from "vitest";
import { sittings } from "../../lib/takes";
import { project, take } from "../../test/fixtures";
import {
  delete_order,
  delete_takes,
  duration_text,
  is_latest_set,
  new_sittings,
  parse_sort,
  project_matches,
  refresh_message,
  report_target,
  reselect,
  row_duration,
  session_rows,
  set_mismatch,
  size_text,
  sort_by_column,
  sort_projects,
  take_label,
  type ProjectFacts,
} from "./rules";

const MIN = 60_000;

describe("take labels", () => {
  it.each([
    ["set file, any case of .als", { als_path: "/m/Song Project/Chorus Idea.ALS" }, "Chorus Idea"],
    ["Windows-style path", { als_path: "C:\\Music\\Beat.als" }, "Beat"],
    ["no set: display name", { als_path: null, display_name: "  Late night  " }, "Late night"],
    ["clock display name falls back to capture name", { als_path: null, display_name: "session_20240101120000", capture_name: "Jam" }, "Jam"],
    ["clock names everywhere", { als_path: null, display_name: "Session-123456", capture_name: "session 1234567" }, "Untitled capture"],
    ["\"0\" and blanks never count", { als_path: " ", display_name: "0", capture_name: "" }, "Untitled capture"],
    ["too few digits is a real name", { als_path: null, display_name: "session 12345" }, "session 12345"],
  ])("%s", (_, over, label) => {
    expect(take_label(take({ display_name: null, capture_name: null, ...over }))).toBe(label);
  });
});

describe("durations", () => {
  it.each([
    ["59 seconds", 59_000, "< 1m"],
    ["one minute", MIN, "1m"],
    ["59 minutes", 59 * MIN, "59m"],
    ["61 minutes", 61 * MIN, "1h 1m"],
    ["2 h 30 m", 150 * MIN, "2h 30m"],
  ])("a take that ran %s reads Ran %s", (_, ms, text) => {
    const t = take({ started_at_ms: 0, ended_at_ms: ms });
    expect(duration_text(t, null, false)).toBe(text);
  });

  it("an open take is in progress; a sitting reads its whole span and bar", () => {
    const open = take({ started_at_ms: 0, ended_at_ms: null });
    expect(duration_text(open, null, true)).toBe("In progress");
    // Left open by a Live that went away: it ran until its last activity.
    expect(duration_text({ ...open, last_updated_at_ms: 12 * MIN }, null, false)).toBe("12m");
    expect(row_duration(open, null, 5 * MIN)).toBe(5 * MIN);
    const a = take({ id: "a", started_at_ms: 0, ended_at_ms: MIN, last_updated_at_ms: MIN });
    const b = take({ id: "b", started_at_ms: 2 * MIN, ended_at_ms: 90 * MIN, last_updated_at_ms: 90 * MIN });
    const [s] = sittings([a, b]);
    expect(duration_text(a, s, false)).toBe("1h 30m");
    expect(row_duration(a, s, 0)).toBe(90 * MIN);
    expect(row_duration(take({ take_origin: "scanned" }), null, 0)).toBe(0);
  });
});

describe("size text", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10 * 1024, "10 KB"],
    [5 * 1024 ** 2, "5.0 MB"],
    [3 * 1024 ** 5, "3072 TB"],
  ])("%d bytes", (bytes, text) => {
    expect(size_text(bytes)).toBe(text);
  });
});

function facts(name: string, over: Partial<ProjectFacts> & { updated?: number; created?: number } = {}): ProjectFacts {
  return {
    project: project({ id: name, display_name: name, last_updated_at_ms: over.updated ?? 0, created_at_ms: over.created ?? 0 }),
    takes: [],
    sittings: [],
    edits: 0,
    ...over,
  };
}
const names = (rows: ProjectFacts[]) => rows.map((r) => r.project.display_name);

describe("sorting", () => {
  it("by name: digit runs by value, letter case and accents ignored", () => {
    const rows = ["Track 10", "track 2", "Émile", "echo", "Zulu"].map((n) => facts(n));
    expect(names(sort_projects(rows, parse_sort("name:asc")))).toEqual(["echo", "Émile", "track 2", "Track 10", "Zulu"]);
    expect(names(sort_projects([facts("elan"), facts("Élan", { updated: 5 })], parse_sort("name:asc")))).toEqual(["elan", "Élan"]);
  });

  const sitting = { id: "s" } as never;
  it.each([
    ["updated", "desc", [facts("old", { updated: 1 }), facts("new", { updated: 2 })], ["new", "old"]],
    ["created", "desc", [facts("a", { created: 1 }), facts("b", { created: 2 })], ["b", "a"]],
    ["name", "asc", [facts("b"), facts("a")], ["a", "b"]],
    ["takes", "desc", [facts("one", { sittings: [sitting] }), facts("two", { sittings: [sitting, sitting] })], ["two", "one"]],
    ["changes", "desc", [facts("unknown", { edits: null, updated: 9 }), facts("five", { edits: 5 })], ["five", "unknown"]],
    // equal values fall back to the update time, reversed with the direction
    ["takes", "desc", [facts("older", { updated: 1 }), facts("newer", { updated: 2 })], ["newer", "older"]],
  ] as const)("column %s starts %s", (key, dir, rows, order) => {
    const chosen = sort_by_column({ key: key === "updated" ? "name" : "updated", dir: "asc" }, key);
    expect(chosen).toEqual({ key, dir });
    expect(names(sort_projects(rows, chosen))).toEqual(order);
    expect(names(sort_projects(rows, sort_by_column(chosen, key)))).toEqual([...order].reverse());
  });

  it("an unknown menu value falls back to recently updated", () => {
    expect(parse_sort("size:desc")).toEqual({ key: "updated", dir: "desc" });
  });
});

describe("filter", () => {
  const p = project({ display_name: "Nightdrive", ableton_name: "ND Live" });
  it.each([
    ["", true],
    ["night", true],
    ["nd live", true],
    ["chorus", true], // only a take's label
    ["xyz", false],
  ])("%j", (query, shown) => {
    expect(project_matches(p, [take({ als_path: "/m/Chorus Idea.als" })], query)).toBe(shown);
  });
});

describe("session rows", () => {
  it("one row per scanned take and per sitting, idle takes counted apart, newest first", () => {
    const takes = [
      take({ id: "scan", take_origin: "scanned", started_at_ms: 50, creative_event_count: 0 }),
      take({ id: "a", started_at_ms: 100, ended_at_ms: 200, last_updated_at_ms: 200 }),
      take({ id: "b", started_at_ms: 300, ended_at_ms: 400, last_updated_at_ms: 400 }),
      take({ id: "idle", started_at_ms: 500, creative_event_count: 0 }),
    ];
    const { rows, idle } = session_rows(takes);
    expect(rows.map((r) => [r.take.id, r.sitting?.takes.length ?? 0])).toEqual([["a", 2], ["scan", 0]]);
    expect(idle).toBe(1);
    expect(session_rows(takes, true).rows.map((r) => r.take.id)).toEqual(["idle", "a", "scan"]);
  });
});

describe("new sessions since a project was last opened", () => {
  const H = 3_600_000;
  const list = sittings([
    take({ id: "old", started_at_ms: 1 * H, ended_at_ms: 1 * H + 10, last_updated_at_ms: 1 * H + 10, als_path: "/m/a.als" }),
    take({ id: "new", started_at_ms: 10 * H, ended_at_ms: 10 * H + 10, last_updated_at_ms: 10 * H + 10, als_path: "/m/b.als" }),
    take({ id: "open", started_at_ms: 20 * H, ended_at_ms: null, last_updated_at_ms: 20 * H, als_path: "/m/c.als" }),
  ]);
  it.each([
    ["opened between them", 5 * H, 30 * H, 1],
    ["opened before both", 0, 30 * H, 2],
    ["nothing ended after it", 15 * H, 30 * H, 0],
    ["work after this visit began is not new", 0, 5 * H, 1],
    ["never opened and no earlier visit", null, 30 * H, 0],
  ])("%s", (_, since, until, n) => {
    expect(new_sittings(list, since, until)).toBe(n);
  });
});

describe("report target", () => {
  const t = (id: string, over = {}) => take({ id, event_count: 5, last_updated_at_ms: 1, ...over });
  it.each([
    ["the capturing take with events", [t("live"), t("x", { last_updated_at_ms: 9 })], "live", null, "live"],
    ["else its project's newest other take with events", [t("live", { event_count: 0 }), t("p-old"), t("p-new", { last_updated_at_ms: 5 }), t("other", { project_id: "p2", last_updated_at_ms: 9 })], "live", null, "p-new"],
    ["else the selected take", [t("sel"), t("x", { last_updated_at_ms: 9, project_id: "p2" })], null, "sel", "sel"],
    ["else the newest of the library", [t("sel", { event_count: 0 }), t("x", { last_updated_at_ms: 9 })], null, "sel", "x"],
    ["nothing at all", [], null, null, null],
  ])("%s", (_, takes, capturing, selected, expected) => {
    expect(report_target(takes, capturing, selected)?.id ?? null).toBe(expected);
  });
});

describe("set mismatch", () => {
  const live = (over = {}) => take({ project_path: null, project_name: null, ...over });
  it.each([
    ["same folder, set path against folder", { project_path: "/m/Song Project/Song v2.als" }, { ableton_path: "/M/Song Project/" }, false],
    ["other folder", { project_path: "/m/Other/Other.als" }, { ableton_path: "/m/Song Project" }, true],
    ["backslashes count as slashes", { project_path: "C:\\m\\Song\\Song.als" }, { ableton_path: "c:/m/song" }, false],
    ["names when a path is missing", { project_name: "Other" }, { ableton_name: "Song" }, true],
    ["names ignore case", { project_name: "song" }, { ableton_name: "Song" }, false],
    ["\"0\" counts as missing", { project_name: "0" }, { ableton_name: "Song" }, false],
  ])("%s", (_, takeOver, projectOver, differs) => {
    expect(set_mismatch(live(takeOver), project(projectOver))).toBe(differs);
  });
});

describe("open in Live: latest version", () => {
  it.each([
    ["/m/Song/Song.als", "/m/Song/Song.als", true],
    [" C:\\M\\Song\\SONG.als ", "c:/m/song/song.als", true],
    ["/m/Song/Song v1.als", "/m/Song/Song.als", false],
    ["/m/Song/Song.als", null, false],
  ])("%j against %j", (path, latest, expected) => {
    expect(is_latest_set(path, latest)).toBe(expected);
  });
});

describe("deleting a session", () => {
  const a = take({ id: "a", started_at_ms: 0, ended_at_ms: 10, last_updated_at_ms: 10 });
  const b = take({ id: "b", started_at_ms: 20, ended_at_ms: 30, last_updated_at_ms: 30 });
  const c = take({ id: "c", started_at_ms: 40, ended_at_ms: 50, last_updated_at_ms: 50 });
  const [sitting] = sittings([a, b, c]);

  it("deletes the other takes in sitting order, the shown one last", async () => {
    expect(delete_order(a, sitting)).toEqual(["b", "c", "a"]);
    expect(delete_order(a, null)).toEqual(["a"]);
    const done: string[] = [];
    await delete_takes(["b", "c", "a"], async (id) => void done.push(id));
    expect(done).toEqual(["b", "c", "a"]);
  });

  it.each([
    ["first fails: the failure as it came", 0, "Capture is still running."],
    ["second fails: how many were already deleted", 1, "1 of 3 captures in this session were already deleted. Capture is still running."],
  ])("%s", async (_, failAt, text) => {
    const done: string[] = [];
    const run = delete_takes(["b", "c", "a"], async (id) => {
      if (done.length === failAt) throw "Capture is still running.";
      done.push(id);
    });
    await expect(run).rejects.toSatisfy((e: unknown) => (e instanceof Error ? e.message : e) === text);
    expect(done.length).toBe(failAt);
  });

  it.each([
    ["kept when still there", ["x", "sel"], "sel", "sel"],
    ["else the open take", ["x", "open"], "gone", "open"],
    ["else the first", ["x", "y"], "gone", "x"],
    ["else none", [], "gone", null],
  ])("selection %s", (_, ids, selected, expected) => {
    const takes = ids.map((id) => take({ id, ended_at_ms: id === "open" ? null : 5 }));
    expect(reselect(takes, selected)).toBe(expected);
  });
});

describe("refresh sentence", () => {
  it.each([
    [0, 2, "No connected project folders were available to scan."],
    [1, 1, "Updated file details for 1 project · 1 folder unavailable."],
    [3, 0, "Updated file details for 3 projects."],
    [2, 4, "Updated file details for 2 projects · 4 folders unavailable."],
  ])("%d refreshed, %d unavailable", (refreshed, unavailable, text) => {
    expect(refresh_message(refreshed, unavailable)).toBe(text);
  });
});

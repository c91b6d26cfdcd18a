import { describe, expect, it } from "vitest";
import { project, take } from "../../test/fixtures";
import { card_shows, choose_tip, dismissed_tips, first_suggestion, type CardState } from "./guides";
import { is_split, read_dismissed_runs } from "./notices";

const HOUR = 3_600_000;
// A sitting per take: each starts five hours after the previous one ended.
const sittingTakes = (n: number, over = {}) =>
  Array.from({ length: n }, (_, i) => take({ id: `t${i}`, started_at_ms: i * 5 * HOUR, ended_at_ms: i * 5 * HOUR + 1000, last_updated_at_ms: i * 5 * HOUR + 1000, ...over }));

describe("library tips", () => {
  const p1 = project({ id: "p1", display_name: "Nightdrive", last_updated_at_ms: 10 });
  const none = new Set<string>();

  it.each([
    ["an empty library asks for the folder", [p1], [], none, false, { id: "connect-folder" }],
    ["a connected folder skips that tip", [p1], [], none, true, null],
    ["a scanned take hides connect-folder", [p1], [take({ take_origin: "scanned", ended_at_ms: null })], none, false, null],
    ["folder facts hide connect-folder", [project({ folder_metadata: {} })], [], none, false, null],
    ["a first ended sitting brings first-session", [p1], sittingTakes(1, { take_origin: "scanned" }).concat(sittingTakes(1).map((x) => ({ ...x, id: "live" }))), none, false, { id: "first-session", name: "Nightdrive", take_id: "live" }],
    ["an open take is no ended sitting", [p1], [take({ ended_at_ms: null })], none, true, null],
    ["two set paths make versions", [p1], [take({ id: "a", als_path: "/m/A.als", creative_event_count: 0 }), take({ id: "b", als_path: "/m/B.als", creative_event_count: 0 })], none, true, { id: "versions", name: "Nightdrive", project_id: "p1", versions: 2 }],
    ["three ended sittings make sessions", [p1], sittingTakes(3), new Set(["first-session"]), true, { id: "sessions", name: "Nightdrive", project_id: "p1", take_id: "t2", sessions: 3 }],
    ["every tip dismissed shows none", [p1], sittingTakes(3), new Set(["connect-folder", "first-session", "versions", "sessions"]), false, null],
    ["damaged dismissed contents hide every tip", [p1], [], null, false, null],
  ])("%s", (_, projects, takes, dismissed, connected, tip) => expect(choose_tip(projects, takes, dismissed, connected)).toEqual(tip));

  it("names the most recently updated project first", () => {
    const older = project({ id: "old", display_name: "Old", last_updated_at_ms: 1 });
    const newer = project({ id: "new", display_name: "New", last_updated_at_ms: 9 });
    const takes = [take({ id: "o", project_id: "old" }), take({ id: "n", project_id: "new" })];
    expect(choose_tip([older, newer], takes, new Set(), true)).toMatchObject({ id: "first-session", name: "New", take_id: "n" });
  });

  it.each([
    [null, []],
    ['["versions", 3]', ["versions"]],
    ['{"versions": true}', null],
    ["not json", null],
  ])("dismissed tips from %s", (raw, ids) => {
    const read = dismissed_tips(raw);
    expect(read === null ? null : [...read]).toEqual(ids);
  });
});

describe("music-folder card", () => {
  const suggestion = first_suggestion([{ path: "/home/me/Music/Ableton", name: "Ableton", newSongs: 1, source: "usual" }]);
  const card = (over: Partial<CardState>): CardState => ({ suggestion, asked: false, dismissed: false, ...over });
  const ready = { ready: true, busy: false, projects: 0 };

  it.each([
    ["no projects: at once", card({}), ready, true],
    ["with projects: not until Connect Folder asks", card({}), { ...ready, projects: 2 }, false],
    ["with projects, asked", card({ asked: true }), { ...ready, projects: 2 }, true],
    ["Not now hides it", card({ dismissed: true }), ready, false],
    ["asked again after Not now", card({ dismissed: false, asked: true }), ready, true],
    ["while an action runs", card({ asked: true }), { ...ready, busy: true }, false],
    ["before the library loaded", card({}), { ...ready, ready: false }, false],
    ["without a suggestion", card({ suggestion: null, asked: true }), ready, false],
  ])("%s", (_, state, screen, shows) => expect(card_shows(state, screen)).toBe(shows));

  it("keeps only the first well-formed suggestion", () => {
    expect(suggestion).toEqual({ path: "/home/me/Music/Ableton", name: "Ableton", newSongs: 1, source: "usual" });
    expect(first_suggestion([])).toBeNull();
    expect(first_suggestion({ path: "/x" })).toBeNull();
    expect(first_suggestion([{ path: "/x", name: "x" }])).toBeNull();
  });
});

describe("organize notices", () => {
  const run = (source: string, destination: string) => ({ runId: "1-1", source, destination, organized: 2 });
  it.each([
    ["/a/Loose", "/a/Loose/", false],
    ["/a/Loose", "/A//loose", false],
    ["", "/a/Loose", false],
    ["/a/Loose", "/a/Organized", true],
    ["/a/Song Project", "/a", true],
  ])("%s → %s is a split: %s", (source, destination, split) => expect(is_split(run(source, destination))).toBe(split));

  it.each([
    [null, []],
    ['["run:1-1", 5, "run:2-2"]', ["run:1-1", "run:2-2"]],
    ['{"run:1-1": true}', []],
    ['"run:1-1"', []],
    ["{{", []],
  ])("dismissed runs from %s", (raw, keys) => expect([...read_dismissed_runs(raw)]).toEqual(keys));
});

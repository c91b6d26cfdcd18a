import { describe, expect, it } from "vitest";
import { versions_of } from "../../lib/history";
import { project, take } from "../../test/fixtures";
import { capture_length, capturing_elsewhere, capturing_now, cover_for, folder_key, report_take, switcher_rows } from "./links";

const HOUR = 3_600_000;

describe("capturing elsewhere", () => {
  const bound = project({ id: "p1", display_name: "Night Drive", ableton_path: "/m/Night Drive Project", ableton_name: "Night Drive" });
  it.each([
    ["same folder, set path against folder", { project_path: "/M/Night Drive Project/Night Drive.als" }, null],
    ["other folder", { project_path: "/m/Dawn Project/Dawn.als", project_name: "Dawn" }, { open: "Dawn", bound: "Night Drive" }],
    ["separators and trailing slash do not count", { project_path: "\\m\\Night Drive Project\\" }, null],
    ["names compared without case when a folder is missing", { project_path: null, project_name: "night drive" }, null],
    ["names differ", { project_path: null, project_name: "Dawn" }, { open: "Dawn", bound: "Night Drive" }],
    ["no name to compare", { project_path: null, project_name: null }, null],
    ["no project", { project_id: null, project_path: "/m/Dawn Project/Dawn.als" }, null],
  ])("%s", (_label, over, expected) => {
    expect(capturing_elsewhere(take({ project_id: "p1", ...over }), [bound])).toEqual(expected);
  });

  it("falls back to the set path, then to nothing, for the open set's name", () => {
    const t = take({ project_path: "/x/Dawn Project", project_name: " ", als_path: "/x/Dawn Project/Dawn.als" });
    expect(capturing_elsewhere(t, [bound])?.open).toBe("/x/Dawn Project/Dawn.als");
    expect(capturing_elsewhere({ ...t, als_path: null }, [bound])?.open).toBeNull();
  });

  it("folder keys", () => {
    expect(folder_key(" C:\\Music\\Song Project\\Song.als ")).toBe("c:/music/song project");
    expect(folder_key("")).toBeNull();
  });
});

describe("capturing now", () => {
  // Only the take Live is there with counts: the core keeps a take open for a while after Live went.
  it.each([
    ["open take, Live there with it", { ended_at_ms: null }, "session-1", true],
    ["open take, Live gone", { ended_at_ms: null }, null, false],
    ["open take, Live on another take", { ended_at_ms: null }, "session-2", false],
    ["capture ended without edits", { ended_at_ms: 5000, creative_event_count: 0 }, "session-1", false],
    ["found on disk", { ended_at_ms: null, take_origin: "scanned" as const }, "session-1", false],
  ])("%s", (_label, over, live, expected) => {
    const [version] = versions_of([take({ creative_event_count: 0, ...over })]);
    expect(capturing_now(version, live)).toBe(expected);
  });
});

describe("release cover", () => {
  const png = "data:image/png;base64,AAAA";
  it.each([
    ["accents, case and punctuation are cleaned", "Café  Nights!", [{ name: "cafe nights", coverImageDataUrl: png }], png],
    ["no match", "Other", [{ name: "cafe nights", coverImageDataUrl: png }], null],
    ["two matches give none", "Song", [{ name: "song", coverImageDataUrl: png }, { name: "SONG", coverImageDataUrl: png }], null],
    ["a release without a picture", "Song", [{ name: "Song" }], null],
    ["only image data addresses are used", "Song", [{ name: "Song", coverImageDataUrl: "https://example.org/x.png" }], null],
    ["an empty name matches nothing", "!!", [{ name: "??", coverImageDataUrl: png }], null],
  ])("%s", (_label, name, releases, expected) => {
    expect(cover_for(name, releases)).toBe(expected);
  });
});

describe("captures of a version", () => {
  it.each([
    [null, "In progress", undefined],
    [30_000, "< 1m", undefined],
    [5 * 60_000, "{m}m", { m: 5 }],
    [65 * 60_000, "{h}h {m}m", { h: 1, m: 5 }],
  ])("a capture of %s ms reads %s", (length, text, values) => {
    const t = take({ started_at_ms: 0, ended_at_ms: length });
    expect(capture_length(t)).toEqual(values ? { text, values } : { text });
  });

  it("the report take is the last take of the newest sitting, else the last take", () => {
    const a = take({ id: "a", started_at_ms: 0, last_updated_at_ms: HOUR });
    const b = take({ id: "b", started_at_ms: 2 * HOUR, last_updated_at_ms: 3 * HOUR });
    const idle = take({ id: "c", started_at_ms: 10 * HOUR, creative_event_count: 0 });
    expect(report_take(versions_of([a, b, idle])[0])?.id).toBe("b");
    const scanned = take({ id: "s", take_origin: "scanned", creative_event_count: 0 });
    expect(report_take(versions_of([scanned])[0])?.id).toBe("s");
  });
});

describe("project switcher", () => {
  const many = Array.from({ length: 10 }, (_, i) => project({ id: `p${i}`, display_name: `Song ${i}`, last_updated_at_ms: i }));
  it("recent keeps the newest 8; search ignores case", () => {
    expect(switcher_rows(many, "", "recent").map((p) => p.id)).toEqual(["p9", "p8", "p7", "p6", "p5", "p4", "p3", "p2"]);
    expect(switcher_rows(many, "SONG 1", "all").map((p) => p.id)).toEqual(["p1"]);
  });
});

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { translate } from "../../lib/i18n";
import type { Reflection } from "../../lib/reflections/loader";
import type { Take } from "../../lib/types";
import { project as fixture_project, take as fixture_take } from "../../test/fixtures";
import { next_request, normalise_path, project_memory, recognise_project, reflection_label, session_line } from "./resume";
import { session_text } from "./ResumeNotice";

const saved_tz = process.env.TZ;
beforeAll(() => {
  process.env.TZ = "UTC";
});
afterAll(() => {
  process.env.TZ = saved_tz;
});

const t = (text: string, values?: Record<string, string | number | null | undefined>) => translate("en", text, values);

const take = (id: string, als: string | null, start = 0, end = 0): Take =>
  fixture_take({ id, als_path: als, started_at_ms: start, ended_at_ms: end, last_updated_at_ms: end });

const project = (id: string, ableton_path: string | null, captures: Take[] = []) =>
  fixture_project({ id, display_name: id, ableton_path, captures });

describe("recognising the open set's project", () => {
  const set = "/Music/Album/Song/Song v2.als";
  it.each([
    ["a set path", [project("p", "/music/album/song/song v2.als")], "p"],
    ["a take on the set, written the other way", [project("p", null, [take("t", "\\Music\\Album\\Song\\Song v2.als")])], "p"],
    ["two projects listing the set", [project("p", null, [take("t", set)]), project("q", null, [take("u", set)])], null],
    ["the longest of nested folders", [project("album", "/Music/Album"), project("song", "/Music/Album/Song/")], "song"],
    ["two equally long folders", [project("a", "/Music/Album/Song"), project("b", "/music/album/song")], null],
    ["a folder that only starts alike", [project("p", "/Music/Album/So")], null],
  ])("%s", (_, projects, expected) => expect(recognise_project(set, projects)?.id ?? null).toBe(expected));

  it("recognises only sets", () => {
    expect(recognise_project("/Music/Album/Song/bounce.wav", [project("p", "/Music/Album")])).toBeNull();
    expect(normalise_path("  C:/Music/Song/ ")).toBe("c:\\music\\song");
  });

  it("makes a new request only when the set or its project changes", () => {
    const p = project("p", "/m");
    const first = next_request(null, "/m/a.als", p, 1)!;
    expect(next_request(first, "/M/A.als", p, 2)).toBe(first);
    expect(next_request(first, "/m/b.als", p, 2)?.sequence).toBe(2);
    expect(next_request(first, null, p, 2)).toBeNull();
    expect(next_request(first, "/m/a.als", null, 2)).toBeNull();
  });
});

describe("the session line", () => {
  const now = Date.UTC(2026, 5, 10, 18, 0);
  const path = normalise_path("/m/song.als");
  const hour = 3_600_000;
  const line = (takes: Take[], edits: number | null = null) =>
    session_text(t, session_line(project("p", null, takes), path, now, () => edits), "en-US");

  it.each([
    ["no session yet", [take("other", "/m/other.als", now - hour, now - 10)], null, "Your next edit starts this version's first session."],
    ["under 4 hours ago, today", [take("a", "/m/song.als", now - 3 * hour, now - 2 * hour)], null, "Continuing the session from 3:00 PM."],
    [
      "under 4 hours ago, begun yesterday",
      [take("a", "/m/song.als", now - 20 * hour, now - 3 * hour)],
      null,
      "Continuing the session from Jun 9, 10:00 PM.",
    ],
    [
      "ended today, 4 hours ago, with a known count",
      [take("a", "/m/song.als", now - 5 * hour - 5 * 60_000, now - 4 * hour)],
      1234,
      "New session. The last one ended at 2:00 PM, after 1h 5m and 1,234 edits.",
    ],
    [
      "ended on another day, count unknown",
      [take("a", "/m/song.als", Date.UTC(2025, 11, 1, 10, 0), Date.UTC(2025, 11, 1, 10, 12))],
      null,
      "New session. The last one ended Dec 1, 2025, after 12m.",
    ],
    ["a very short one", [take("a", "/m/song.als", now - 9 * hour, now - 9 * hour + 30_000)], 1, "New session. The last one ended at 9:00 AM, after < 1m and 1 edit."],
  ])("%s", (_, takes, edits, expected) => expect(line(takes, edits)).toBe(expected));
});

describe("the project's memory", () => {
  const reflection = (id: string, scopeKey: string, createdAtMs: number, extra: Partial<Reflection> = {}): Reflection => ({
    id,
    scopeKey,
    scopeLabel: "",
    context: "",
    text: `text ${id}`,
    captureIds: [],
    evidenceIds: [],
    createdAtMs,
    ...extra,
  });

  it("puts the newest next-session reflection under Next session only", () => {
    const p = project("p", null, [take("t1", "/m/a.als")]);
    const memory = project_memory(
      p,
      [
        reflection("next-old", "next-session:p", 1),
        reflection("next", "next-session:p", 5),
        reflection("array", '["p","sitting"]', 3),
        reflection("by-take", "other", 4, { captureIds: ["t1"] }),
        reflection("blank", "next-session:p", 9, { text: "  " }),
        reflection("elsewhere", "next-session:q", 8),
        reflection("bad-json", "[p", 7),
      ],
      [
        { id: "n1", title: "Mix", body: "", project_id: "p", created_at_ms: 1, updated_at_ms: 2 },
        { id: "n2", title: " ", body: " ", project_id: "p", created_at_ms: 1, updated_at_ms: 9 },
        { id: "n3", title: "", body: "Lyrics", project_id: "p", created_at_ms: 1, updated_at_ms: 3 },
        { id: "n4", title: "Other", body: "", project_id: "q", created_at_ms: 1, updated_at_ms: 4 },
      ],
    );
    expect(memory.next?.id).toBe("next");
    expect(memory.reflections.map((r) => r.id)).toEqual(["by-take", "array", "next-old"]);
    expect(memory.notes.map((n) => n.id)).toEqual(["n3", "n1"]);
  });

  it.each([
    [{ context: "Sitting feeling: calm" }, "Session feeling: calm"],
    [{ scopeLabel: "Next sitting: vocals" }, "Next session: vocals"],
    [{ context: " ", scopeLabel: "" }, "Reflection"],
    [{ context: "About Sitting feeling:" }, "About Sitting feeling:"],
  ])("labels %j as %j", (extra, label) => expect(reflection_label(reflection("r", "x", 1, extra))).toBe(label));
});

import { beforeEach, describe, expect, it } from "vitest";
import { project, take } from "../test/fixtures";
import {
  FIRST_TIMES_KEY,
  away_summary,
  away_text,
  first_time_candidate,
  mark_first_time_shown,
  shown_first_times,
} from "./toasts";

const H = 3_600_000;

describe("away summary", () => {
  const projects = [project({ id: "p1", display_name: "Nightdrive" })];
  it("two takes of one project that form one sitting count as one session", () => {
    const takes = [
      take({ id: "a", started_at_ms: 10 * H, last_updated_at_ms: 10.2 * H, ended_at_ms: 10.2 * H, als_path: "/s.als" }),
      take({ id: "b", started_at_ms: 10.5 * H, last_updated_at_ms: 10.8 * H, ended_at_ms: 10.8 * H, als_path: "/s.als" }),
      take({ id: "open", started_at_ms: 10.9 * H, ended_at_ms: null }),
      take({ id: "before", started_at_ms: 5 * H }),
    ];
    const summary = away_summary({ left_at: 9.9 * H, returned_at: 11 * H }, takes, projects)!;
    expect(summary.sittings).toBe(1);
    expect(summary.projects).toEqual([{ id: "p1", name: "Nightdrive", latest_take_id: "b" }]);
    expect(away_text(summary, null)).toBe("Tavrin saved 1 session in Nightdrive · Counting edits.");
    expect(away_text(summary, 1)).toBe("Tavrin saved 1 session in Nightdrive · 1 edit.");
  });

  it.each([
    [{ left_at: null, returned_at: 10 }],
    [{ left_at: 10, returned_at: 10 }],
  ])("none without a proper visit %o", (visit) => {
    expect(away_summary(visit, [take()], projects)).toBeNull();
  });

  it("counts several projects", () => {
    const summary = away_summary(
      { left_at: 0, returned_at: 10 * H },
      [take({ id: "a", project_id: "p1", started_at_ms: H }), take({ id: "b", project_id: "p2", started_at_ms: 2 * H, als_path: "/b.als" })],
      [project({ id: "p1" }), project({ id: "p2", display_name: "Other" })],
    )!;
    expect(away_text(summary, 12)).toBe("Tavrin saved 2 sessions in 2 projects · 12 edits.");
  });
});

describe("first-time toasts", () => {
  beforeEach(() => localStorage.clear());
  const none = new Set<never>();

  it("a first connection that creates a project and a take gives New song", () => {
    const fresh = take({ id: "t1", project_id: "p9", ended_at_ms: null });
    const c = first_time_candidate([], [fresh], [project({ id: "p9", display_name: "Low Orbit" })], none)!;
    expect(c.kind).toBe("new-song");
    expect(c.body).toBe("You opened Low Orbit in Ableton, so Tavrin started a project for it. There is nothing to set up.");
  });

  it("a new .als of a known project gives the version count", () => {
    const old = take({ id: "t1", als_path: "/v1.als" });
    const next = take({ id: "t2", als_path: "/v2.als" });
    const c = first_time_candidate([old], [old, next], [project()], new Set(["new-song"] as const))!;
    expect(c.kind).toBe("new-version");
    expect(c.title).toBe("That's version 2");
  });

  it("a take that ended with no other open take of its project gives Session saved", () => {
    const open = take({ id: "t1", ended_at_ms: null });
    const ended = take({ id: "t1", ended_at_ms: 5000 });
    expect(first_time_candidate([open], [ended], [], none)!.kind).toBe("session-done");
    const stillOpen = take({ id: "t2", ended_at_ms: null });
    expect(first_time_candidate([open, stillOpen], [ended, stillOpen], [], none)).toBeNull();
  });

  it("scanned or project-less takes give nothing, and a kind shown before is not shown again", () => {
    expect(first_time_candidate([], [take({ take_origin: "scanned" })], [], none)).toBeNull();
    expect(first_time_candidate([], [take({ project_id: null })], [], none)).toBeNull();
    mark_first_time_shown("new-song");
    expect(first_time_candidate([], [take()], [], shown_first_times())).toBeNull();
  });

  it("an unreadable stored list counts every kind as shown", () => {
    localStorage.setItem(FIRST_TIMES_KEY, "{not json");
    expect(shown_first_times().size).toBe(3);
  });
});

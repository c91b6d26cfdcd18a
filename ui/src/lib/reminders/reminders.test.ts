import { describe, expect, it } from "vitest";
import { next_plan_at, plan_notification, short_list } from "./dailyPlan";
import { save_reminder_body, take_in_focus } from "./saveReminder";
import { read_daily_plan, valid_plan_time } from "./settings";
import type { Take } from "../types";

const TODAY = "2026-03-14";
const task = (title: string, due_date: string | null = TODAY, completed = false) => ({ title, due_date, completed });

describe("daily studio plan text", () => {
  it.each([
    {
      name: "three tasks and a release",
      tasks: [task("A"), task("B"), task("C")],
      releases: [{ name: "EP", releaseDate: TODAY }],
      want: { title: "Today’s studio plan", body: "3 tasks: A · B · +1 more  •  Release: EP" },
    },
    {
      name: "one task, done and other-day tasks left out",
      tasks: [task("Mix"), task("Done", TODAY, true), task("Later", "2026-03-15"), task("None", null)],
      releases: [],
      want: { title: "Today’s studio plan", body: "1 task: Mix" },
    },
    {
      name: "two releases, a blank name left out",
      tasks: [],
      releases: [
        { name: "EP", releaseDate: TODAY },
        { name: "  ", releaseDate: TODAY },
        { name: "LP", releaseDate: TODAY },
        { name: "Single", releaseDate: "2026-03-13" },
      ],
      want: { title: "Today’s studio plan", body: "Releases: EP · LP" },
    },
    {
      name: "nothing today",
      tasks: [task("Later", "2026-03-15")],
      releases: [],
      want: { title: "Your studio plan is clear", body: "No scheduled tasks or releases for today." },
    },
  ])("$name", ({ tasks, releases, want }) => {
    expect(plan_notification(tasks, releases, TODAY)).toEqual(want);
  });

  it("lists two entries and counts the rest", () => {
    expect(short_list(["A"])).toBe("A");
    expect(short_list(["A", "B"])).toBe("A · B");
    expect(short_list(["A", "B", "C", "D"])).toBe("A · B · +2 more");
  });
});

describe("daily studio plan schedule", () => {
  it.each([
    ["09:00", "24:00"],
    ["09:00", "9:00"],
    ["09:00", 900],
    ["23:59", "23:59"],
    ["00:00", "00:00"],
    ["09:00", "12:60"],
  ])("reads %s from a stored %s", (want, stored) => {
    expect(valid_plan_time(stored)).toBe(want);
  });

  it("reads only a stored boolean true as enabled", () => {
    localStorage.setItem("tavrin-studio.daily-plan-reminder", JSON.stringify({ enabled: "true", time: "24:00" }));
    expect(read_daily_plan()).toEqual({ enabled: false, time: "09:00" });
    localStorage.setItem("tavrin-studio.daily-plan-reminder", "{broken");
    expect(read_daily_plan()).toEqual({ enabled: false, time: "09:00" });
    localStorage.setItem("tavrin-studio.daily-plan-reminder", JSON.stringify({ enabled: true, time: "18:30" }));
    expect(read_daily_plan()).toEqual({ enabled: true, time: "18:30" });
  });

  it.each([
    ["08:59:59", "09:00", "2026-03-14T09:00:00"],
    ["09:00:00", "09:00", "2026-03-15T09:00:00"],
    ["09:00:30", "09:00", "2026-03-15T09:00:00"],
    ["23:30:00", "00:15", "2026-03-15T00:15:00"],
  ])("at %s with time %s sends at %s", (clock, time, want) => {
    const next = next_plan_at(new Date(`2026-03-14T${clock}`), time);
    expect(next.getTime()).toBe(new Date(want).getTime());
  });
});

describe("save reminder", () => {
  const MIN = 60_000;
  const T0 = Date.UTC(2026, 2, 14, 20, 0, 0);
  const take = (over: Partial<Take> = {}) => ({ started_at_ms: T0 - 60 * MIN, last_updated_at_ms: T0 - 2 * MIN, project_name: "Nightdrive", ...over });

  it("reminds once, then again 20 minutes later while work goes on unsaved", () => {
    const lastSave = T0 - 25 * MIN;
    const first = save_reminder_body(take(), lastSave, null, T0);
    expect(first).toBe("25 minutes of work since you last saved Nightdrive.");
    // Five minutes later, still working: nothing.
    expect(save_reminder_body(take({ last_updated_at_ms: T0 + 4 * MIN }), lastSave, T0, T0 + 5 * MIN)).toBeNull();
    // Twenty minutes after the reminder: another.
    expect(save_reminder_body(take({ last_updated_at_ms: T0 + 19 * MIN }), lastSave, T0, T0 + 20 * MIN)).toBe(
      "45 minutes of work since you last saved Nightdrive.",
    );
  });

  it.each([
    { name: "idle for 6 minutes", t: take({ last_updated_at_ms: T0 - 6 * MIN }), save: T0 - 90 * MIN, sent: null },
    { name: "saved 19 minutes ago", t: take(), save: T0 - 19 * MIN, sent: null },
    { name: "saved after the last edit", t: take(), save: T0 - MIN, sent: null },
    { name: "no activity recorded", t: take({ last_updated_at_ms: 0 }), save: null, sent: null },
    { name: "already reminded since the save", t: take(), save: T0 - 40 * MIN, sent: T0 - 10 * MIN },
  ])("stays quiet when $name", ({ t, save, sent }) => {
    expect(save_reminder_body(t, save, sent, T0)).toBeNull();
  });

  it("a reminder sent before the last save does not hold back the next", () => {
    expect(save_reminder_body(take(), T0 - 21 * MIN, T0 - 30 * MIN, T0)).toBe("21 minutes of work since you last saved Nightdrive.");
  });

  it.each([
    ["Nightdrive", "60 minutes of work and Tavrin has not seen a save in Nightdrive yet."],
    ["  ", "60 minutes of work and Tavrin has not seen a save yet."],
    ["0", "60 minutes of work and Tavrin has not seen a save yet."],
    [null, "60 minutes of work and Tavrin has not seen a save yet."],
  ])("without a seen save counts from the start (set %s)", (name, want) => {
    expect(save_reminder_body(take({ project_name: name }), null, null, T0)).toBe(want);
  });

  it("watches the selected take, else the open one, else the first", () => {
    const a = { id: "a" } as Take;
    const b = { id: "b" } as Take;
    expect(take_in_focus([a, b], "b", a)?.id).toBe("b");
    expect(take_in_focus([a, b], null, b)?.id).toBe("b");
    expect(take_in_focus([a, b], "gone", null)?.id).toBe("a");
    expect(take_in_focus([], null, null)).toBeNull();
  });
});

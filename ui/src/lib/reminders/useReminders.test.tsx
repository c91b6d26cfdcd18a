import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { set_bridge, type Bridge } from "../bridge";
import { take } from "../../test/fixtures";
import { reminder_settings_changed } from "./settings";
import { useReminders } from "./useReminders";

const MIN = 60_000;

function fakeCore(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const sent: { title: string; body: string }[] = [];
  const bridge: Bridge = {
    door: { kind: "app" },
    is_desktop: true,
    invoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      if (command === "send_desktop_notification") {
        sent.push(args as { title: string; body: string });
        return null as T;
      }
      const handler = handlers[command];
      if (!handler) throw `Command ${command} not found`;
      return handler(args) as T;
    },
    listen: () => () => {},
  };
  set_bridge(bridge);
  return sent;
}

describe("reminder timers", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date(2026, 2, 14, 8, 59, 0) });
    localStorage.clear();
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    set_bridge(null);
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("sends the daily plan when the clock reads the reminder time, then again the next day", async () => {
    localStorage.setItem("tavrin-studio.daily-plan-reminder", JSON.stringify({ enabled: true, time: "09:00" }));
    const sent = fakeCore({
      list_planner_tasks: () => [{ title: "Bounce stems", due_date: "2026-03-14", completed: false }],
      list_organizer_projects: () => [],
    });
    renderHook(() => useReminders(true, null));
    await act(() => vi.advanceTimersByTimeAsync(59_000));
    expect(sent).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(sent).toEqual([{ title: "Today’s studio plan", body: "1 task: Bounce stems" }]);
    await act(() => vi.advanceTimersByTimeAsync(24 * 60 * MIN));
    expect(sent).toHaveLength(2);
    expect(sent[1].title).toBe("Your studio plan is clear");
  });

  it("a failing read is logged and the next day is still scheduled", async () => {
    localStorage.setItem("tavrin-studio.daily-plan-reminder", JSON.stringify({ enabled: true, time: "09:00" }));
    let fail = true;
    const sent = fakeCore({
      list_planner_tasks: () => {
        if (fail) throw "Failed to read tasks";
        return [];
      },
      list_organizer_projects: () => [],
    });
    renderHook(() => useReminders(true, null));
    await act(() => vi.advanceTimersByTimeAsync(MIN));
    expect(sent).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("Failed to send the daily studio plan:", "Failed to read tasks");
    fail = false;
    await act(() => vi.advanceTimersByTimeAsync(24 * 60 * MIN));
    expect(sent).toHaveLength(1);
  });

  it("reminds to save the active take once, and not while switched off", async () => {
    const now = Date.now();
    const active = take({ id: "session-1", capture_status: "active", ended_at_ms: null, started_at_ms: now - 60 * MIN, last_updated_at_ms: now - 2 * MIN, project_name: "Nightdrive" });
    const sent = fakeCore({ get_observed_saves: () => [{ saved_at_ms: now - 40 * MIN }, { saved_at_ms: now - 25 * MIN }] });
    renderHook(() => useReminders(true, active));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(sent).toEqual([]);

    localStorage.setItem("tavrin-studio.save-reminder", "true");
    act(() => reminder_settings_changed());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(sent).toEqual([{ title: "Worth saving", body: "25 minutes of work since you last saved Nightdrive." }]);
    await act(() => vi.advanceTimersByTimeAsync(5 * MIN));
    expect(sent).toHaveLength(1);
  });
});

// The loader against a fake core: what it announces, when it stays quiet, and the overlay it drives.
import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { set_bridge, type Bridge } from "../../lib/bridge";
import { EARNED_KEY, ENABLED_KEY } from "./earned";
import { EMPTY_FACTS } from "./facts";
import { AchievementsContext, useAchievements, type Achievements } from "./useAchievements";
import { AchievementsLayer } from "./AchievementsLayer";
import { AchievementsSidebarEntry } from "./SidebarEntry";

const HOUR = 3_600_000;

// 120 hours logged and one mix in a release: the hours steps to 100 and "bounced" are reached.
const FACTS = { ...EMPTY_FACTS, presence: [{ session_id: "s", spans: [{ start_ms: 0, end_ms: 120 * HOUR }] }], bounce_added_ms: [5] };

function core(reply: () => unknown) {
  const calls: string[] = [];
  const bridge: Bridge = {
    door: { kind: "app" },
    is_desktop: true,
    invoke: async <T,>(command: string) => {
      calls.push(command);
      return reply() as T;
    },
    listen: () => () => undefined,
  };
  set_bridge(bridge);
  return calls;
}

const load = (refreshKey = "0:0") =>
  renderHook(({ key }) => useAchievements({ takes: [], refreshKey: key, tourRunning: false }), { initialProps: { key: refreshKey } });

const settle = () => act(async () => {});

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  set_bridge(null);
  vi.restoreAllMocks();
});

describe("the achievements loader", () => {
  it("announces reached goals once, and not again after a restart", async () => {
    core(() => FACTS);
    const first = load();
    await settle();
    expect(first.result.current.queue.map((a) => a.id)).toEqual(["hours-1", "hours-10", "hours-50", "hours-100", "bounced"]);
    expect(Object.keys(JSON.parse(localStorage.getItem(EARNED_KEY)!))).toHaveLength(5);
    first.unmount();
    const again = load();
    await settle();
    expect(again.result.current.read).toBe(true);
    expect(again.result.current.queue).toEqual([]);
  });

  it("announces nothing and shows no dates when the stored map cannot be parsed", async () => {
    localStorage.setItem(EARNED_KEY, "{broken");
    core(() => FACTS);
    const { result } = load();
    await settle();
    expect(result.current.queue).toEqual([]);
    expect(result.current.earned_at).toBeNull();
    expect(localStorage.getItem(EARNED_KEY)).toBe("{broken");
  });

  it("keeps the previous facts and announces nothing when a read fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    let fail = false;
    core(() => {
      if (fail) throw "[ACHIEVEMENTS_READ] Reading achievements: disk I/O error";
      return FACTS;
    });
    const { result, rerender } = load();
    await settle();
    act(() => result.current.clear_queue());
    fail = true;
    rerender({ key: "1:0" });
    await settle();
    expect(error).toHaveBeenCalledWith("Could not read achievements", expect.stringContaining("disk I/O"));
    expect(result.current.logged_ms).toBe(120 * HOUR);
    expect(result.current.queue).toEqual([]);
  });

  it("reads nothing and queues nothing while switched off", async () => {
    localStorage.setItem(ENABLED_KEY, "false");
    const calls = core(() => FACTS);
    const { result } = load();
    await settle();
    expect(calls).toEqual([]);
    expect([result.current.shown, result.current.read, result.current.queue]).toEqual([false, false, []]);
    expect(localStorage.getItem(EARNED_KEY)).toBeNull();
  });

  it("switching off stores it, closes the dialog and empties the announcements", async () => {
    core(() => FACTS);
    const { result } = load();
    await settle();
    act(() => result.current.open_dialog());
    act(() => result.current.set_enabled(false));
    expect([result.current.dialog_open, result.current.queue]).toEqual([false, []]);
    expect(localStorage.getItem(ENABLED_KEY)).toBe("false");
    act(() => result.current.set_enabled(true));
    expect([result.current.dialog_open, result.current.queue]).toEqual([false, []]);
  });

  it("previews a goal alone in the queue without touching the earned map", async () => {
    core(() => EMPTY_FACTS);
    const { result } = load();
    await settle();
    act(() => result.current.preview("big"));
    expect(result.current.queue.map((a) => [a.id, a.earned])).toEqual([["hours-100", true]]);
    expect(localStorage.getItem(EARNED_KEY)).toBeNull();
  });
});

function Overlay({ onState }: { onState: (a: Achievements) => void }) {
  const a = useAchievements({ takes: [], refreshKey: "0:0", tourRunning: false });
  onState(a);
  return (
    <AchievementsContext.Provider value={a}>
      <AchievementsSidebarEntry />
      <AchievementsLayer />
    </AchievementsContext.Provider>
  );
}

describe("the overlay", () => {
  it("celebrates a big lead goal, then opens the dialog from it", async () => {
    core(() => FACTS);
    render(<Overlay onState={() => undefined} />);
    await settle();
    expect(screen.getByRole("button", { name: "Achievements. Hours logged 120h. 5 of 29 earned." })).toBeTruthy();
    expect(screen.getByText("5 achievements unlocked")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Centurion" })).toBeTruthy();
    expect(screen.getByText("100 hours in Ableton · and 4 more")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "See achievements" }));
    expect(screen.queryByText("5 achievements unlocked")).toBeNull();
    expect(screen.getByRole("dialog", { name: "Achievements" })).toBeTruthy();
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Close achievements");
    expect(screen.getByText("120h 00m")).toBeTruthy();
    expect(screen.getByRole("img", { name: /^5 of 29 earned\. Up next: / })).toBeTruthy();
  });

  it("shows a small goal as a toast that leaves after eight seconds", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      core(() => ({ ...EMPTY_FACTS, bounce_added_ms: [5] }));
      render(<Overlay onState={() => undefined} />);
      await settle();
      expect(screen.getByText("Achievement unlocked")).toBeTruthy();
      expect(screen.getByText("Your first mix in a release")).toBeTruthy();
      act(() => vi.advanceTimersByTime(7900));
      expect(screen.queryByText("Achievement unlocked")).not.toBeNull();
      act(() => vi.advanceTimersByTime(200));
      expect(screen.queryByText("Achievement unlocked")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

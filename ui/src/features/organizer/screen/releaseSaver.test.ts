import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OrganizerProject } from "../../../lib/organizer";
import { mix, release, track } from "../../../lib/organizer/fixtures.test-support";
import { taskNotes } from "./QuickTasks";
import { ReleaseSaver } from "./releaseSaver";

// A store whose saves can be held open or failed one by one.
function harness(desktop = true) {
  let list: OrganizerProject[] = [];
  const saves: OrganizerProject[] = [];
  const failures: string[] = [];
  const pending: { resolve: () => void; reject: (e: Error) => void }[] = [];
  let hold = false;
  const saver = new ReleaseSaver({
    save: (p) => {
      saves.push(p);
      if (!hold) return Promise.resolve();
      return new Promise<void>((resolve, reject) => pending.push({ resolve, reject }));
    },
    current: (id) => list.find((p) => p.id === id),
    desktop,
    onFailed: (p, e) => failures.push(`${p.id}: ${String(e)}`),
  });
  return {
    saver,
    saves,
    failures,
    pending,
    holdSaves: (on: boolean) => (hold = on),
    change(next: OrganizerProject[]) {
      list = next;
      saver.schedule(next);
    },
  };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe("automatic saving", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("saves once, 300 ms after the last change, and not again when nothing changed", async () => {
    const h = harness();
    h.saver.markSaved("r", 100);
    for (const [i, artist] of ["M", "Ma", "Mar"].entries()) {
      h.change([release("r", [], { artist, updated_at_ms: 101 + i })]);
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(h.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(h.saves.map((p) => [p.artist, p.updated_at_ms])).toEqual([["Mar", 103]]);
    expect(h.saver.savedAt("r")).toBe(103);
    h.change([release("r", [], { artist: "Mar", updated_at_ms: 103 })]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.saves).toHaveLength(1);
  });

  it("keeps a failed save's state, reports it, and the next change saves again", async () => {
    const h = harness();
    h.saver.markSaved("r", 100);
    h.holdSaves(true);
    h.change([release("r", [], { name: "A", updated_at_ms: 101 })]);
    await vi.advanceTimersByTimeAsync(300);
    h.pending.shift()!.reject(new Error("disk full"));
    await flush();
    expect(h.failures).toEqual(["r: Error: disk full"]);
    expect(h.saver.savedAt("r")).toBe(100);
    h.holdSaves(false);
    h.change([release("r", [], { name: "AB", updated_at_ms: 102 })]);
    await vi.advanceTimersByTimeAsync(300);
    expect(h.saves.map((p) => p.name)).toEqual(["A", "AB"]);
    expect(h.saver.savedAt("r")).toBe(102);
  });

  it("chains the saves of one release in order while another release saves by itself", async () => {
    const h = harness();
    h.holdSaves(true);
    h.change([release("r", [], { name: "1", updated_at_ms: 1 }), release("s", [], { updated_at_ms: 1 })]);
    await vi.advanceTimersByTimeAsync(300);
    expect(h.saves.map((p) => p.id)).toEqual(["r", "s"]);
    h.change([release("r", [], { name: "2", updated_at_ms: 2 }), release("s", [], { updated_at_ms: 1 })]);
    await vi.advanceTimersByTimeAsync(300);
    // The second save of "r" waits for the first.
    expect(h.saves.map((p) => p.name)).toEqual(["1", ""]);
    h.pending[0].resolve();
    await flush();
    expect(h.saves.map((p) => p.name)).toEqual(["1", "", "2"]);
  });

  it("sends on the desktop only the waveforms measured since the last save", async () => {
    const h = harness(true);
    const mixes = [mix("old", { waveformChannels: ["O"] }), mix("new", { waveformChannels: ["N"] })];
    h.saver.markMeasured("r", "new");
    h.change([release("r", [track("t", mixes)], { updated_at_ms: 1 })]);
    await vi.advanceTimersByTimeAsync(300);
    expect(h.saves[0].tracks[0].bounces.map((b) => b.waveformChannels)).toEqual([undefined, ["N"]]);
    h.change([release("r", [track("t", mixes)], { updated_at_ms: 2 })]);
    await vi.advanceTimersByTimeAsync(300);
    expect(h.saves[1].tracks[0].bounces.map((b) => b.waveformChannels)).toEqual([undefined, undefined]);

    // A mix marked before the list holding it arrives keeps its mark for the save that carries it.
    h.saver.markMeasured("r", "late");
    h.change([release("r", [track("t", mixes)], { updated_at_ms: 3 })]);
    await vi.advanceTimersByTimeAsync(300);
    const late = mix("late", { waveformChannels: ["L"] });
    h.change([release("r", [track("t", [...mixes, late])], { updated_at_ms: 4 })]);
    await vi.advanceTimersByTimeAsync(300);
    expect(h.saves[3].tracks[0].bounces.map((b) => b.waveformChannels)).toEqual([undefined, undefined, ["L"]]);

    const browser = harness(false);
    browser.change([release("r", [track("t", mixes)], { updated_at_ms: 1 })]);
    await vi.advanceTimersByTimeAsync(300);
    expect(browser.saves[0].tracks[0].bounces.map((b) => b.waveformChannels)).toEqual([["O"], ["N"]]);
  });

  it("holds a release being moved, and settling cancels its timer and waits for its save", async () => {
    const h = harness();
    h.saver.hold(["r"]);
    h.change([release("r", [], { updated_at_ms: 5 })]);
    await vi.advanceTimersByTimeAsync(300);
    expect(h.saves).toHaveLength(0);
    h.saver.unhold(["r"]);

    h.holdSaves(true);
    h.change([release("r", [], { updated_at_ms: 6 })]);
    await vi.advanceTimersByTimeAsync(300);
    h.change([release("r", [], { updated_at_ms: 7 })]);
    let settled = false;
    void h.saver.settle("r").then(() => (settled = true));
    await flush();
    expect(settled).toBe(false);
    h.pending[0].reject(new Error("ignored"));
    await flush();
    expect(settled).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.saves.map((p) => p.updated_at_ms)).toEqual([6]);
  });
});

describe("planner notes", () => {
  it.each([
    ["Night Drive", "Added from Organizer · Night Drive"],
    ["  ", "Added from Organizer"],
  ])("a release named %j", (name, notes) => {
    expect(taskNotes({ name })).toBe(notes);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { set_bridge, type Bridge } from "../bridge";
import { LEGACY_REFLECTIONS_KEY, MOVED_REFLECTIONS_KEY, load_reflections, type Reflection } from "./loader";

// A library of reflection rows behind a fake core.
function fake_library(rows: Record<string, unknown>[], failing_adds: string[] = []) {
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    if (command === "list_report_reflections") return rows.map((row) => ({ ...row }));
    if (command === "add_report_reflection") {
      if (failing_adds.includes(args!.id as string)) throw new Error("[DB_LOCKED] busy");
      rows.push({
        id: args!.id,
        scope_key: args!.scopeKey,
        scope_label: args!.scopeLabel,
        context: args!.context,
        text: args!.text,
        capture_ids: args!.captureIds,
        evidence_ids: args!.evidenceIds,
        created_at_ms: args!.createdAtMs,
      });
      return null;
    }
    throw new Error(`unexpected ${command}`);
  });
  const bridge: Bridge = { door: { kind: "app" }, is_desktop: true, invoke: invoke as Bridge["invoke"], listen: () => () => {} };
  set_bridge(bridge);
  return invoke;
}

const legacy = (id: string, createdAtMs: number): Reflection => ({
  id,
  scopeKey: "next-session:p1",
  scopeLabel: "Next session",
  context: "What next?",
  text: `words ${id}`,
  captureIds: ["session-1"],
  evidenceIds: [],
  createdAtMs,
});

const row = (id: string, created_at_ms: number, capture_ids = '["session-1"]') => ({
  id,
  scope_key: "k",
  scope_label: "l",
  context: "c",
  text: "t",
  capture_ids,
  evidence_ids: "[1,\"e\"]",
  created_at_ms,
});

const adds = (invoke: ReturnType<typeof fake_library>) =>
  invoke.mock.calls.filter(([command]) => command === "add_report_reflection").map(([, args]) => args!.id);

beforeEach(() => localStorage.clear());
afterEach(() => set_bridge(null));

describe("load_reflections", () => {
  it("moves missing legacy entries in array order and merges them by creation time", async () => {
    const invoke = fake_library([row("lib", 20, "not json")]);
    localStorage.setItem(LEGACY_REFLECTIONS_KEY, JSON.stringify([legacy("late", 30), legacy("lib", 20), legacy("early", 10)]));
    const loaded = await load_reflections();
    expect(adds(invoke)).toEqual(["late", "early"]);
    expect(loaded.map((r) => r.id)).toEqual(["early", "lib", "late"]);
    expect(loaded[1]).toMatchObject({ captureIds: [], evidenceIds: ["e"] });
    expect(invoke.mock.calls[1][1]).toMatchObject({ captureIds: '["session-1"]', evidenceIds: "[]", createdAtMs: 30 });
    expect(JSON.parse(localStorage.getItem(MOVED_REFLECTIONS_KEY)!).sort()).toEqual(["early", "late", "lib"]);
  });

  it("adds nothing when every legacy entry is present or the legacy value is malformed", async () => {
    const cases = [
      JSON.stringify([legacy("a", 1)]),
      "{not json",
      JSON.stringify([legacy("b", 2), { ...legacy("c", 3), captureIds: [1] }]),
    ];
    for (const value of cases) {
      const invoke = fake_library([row("a", 1)]);
      localStorage.setItem(LEGACY_REFLECTIONS_KEY, value);
      expect((await load_reflections()).map((r) => r.id)).toEqual(["a"]);
      expect(adds(invoke)).toEqual([]);
      expect(localStorage.getItem(LEGACY_REFLECTIONS_KEY)).toBe(value);
    }
  });

  it("never carries a deleted reflection in again, but retries one whose add failed", async () => {
    const rows = [row("kept", 1)];
    const value = JSON.stringify([legacy("deleted", 2), legacy("flaky", 3)]);
    localStorage.setItem(LEGACY_REFLECTIONS_KEY, value);
    fake_library(rows, ["flaky"]);
    expect((await load_reflections()).map((r) => r.id)).toEqual(["kept", "deleted"]);

    rows.splice(rows.findIndex((r) => r.id === "deleted"), 1); // the producer deletes it in the library
    const invoke = fake_library(rows);
    expect((await load_reflections()).map((r) => r.id)).toEqual(["kept", "flaky"]);
    expect(adds(invoke)).toEqual(["flaky"]);
    expect(localStorage.getItem(LEGACY_REFLECTIONS_KEY)).toBe(value);
  });

  it("outside the desktop returns the legacy list itself, errors included", async () => {
    set_bridge({ door: { kind: "none" }, is_desktop: false, invoke: vi.fn() as Bridge["invoke"], listen: () => () => {} });
    localStorage.setItem(LEGACY_REFLECTIONS_KEY, JSON.stringify([legacy("a", 1)]));
    expect((await load_reflections()).map((r) => r.id)).toEqual(["a"]);
    localStorage.setItem(LEGACY_REFLECTIONS_KEY, "[{}]");
    await expect(load_reflections()).rejects.toThrow("The saved reflection data could not be read. It has not been changed.");
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { set_bridge, type Bridge } from "../bridge";
import { organize_client, PROGRESS_EVENT } from "./client";

// A core whose run_organize answers with `outcome`; progress arrives while it runs.
function core(outcome: "ok" | "fail") {
  const handlers = new Map<string, (payload: unknown) => void>();
  let removed = 0;
  const bridge: Bridge = {
    door: { kind: "app" },
    is_desktop: true,
    invoke: async <T,>(command: string) => {
      expect(command).toBe("run_organize");
      handlers.get(PROGRESS_EVENT)?.({ done: 1, total: 2, project: "Song" });
      if (outcome === "fail") throw "[ORGANIZE_RUN] the disk is full";
      return { runId: "1-1" } as T;
    },
    listen: (event, handler) => {
      handlers.set(event, handler as (payload: unknown) => void);
      return () => {
        handlers.delete(event);
        removed++;
      };
    },
  };
  set_bridge(bridge);
  return { removed: () => removed, listening: () => handlers.has(PROGRESS_EVENT) };
}

afterEach(() => set_bridge(null));

describe("organize client", () => {
  it.each(["ok", "fail"] as const)("run stops listening for progress when the command ends (%s)", async (outcome) => {
    const fake = core(outcome);
    const seen: unknown[] = [];
    const run = organize_client.run("plan-1", false, (p) => seen.push(p));
    if (outcome === "ok") await expect(run).resolves.toEqual({ runId: "1-1" });
    else await expect(run).rejects.toBe("[ORGANIZE_RUN] the disk is full");
    expect(seen).toEqual([{ done: 1, total: 2, project: "Song" }]);
    expect(fake.removed()).toBe(1);
    expect(fake.listening()).toBe(false);
  });
});

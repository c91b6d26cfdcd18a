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

// A core whose event stream opens when the test says, and whose run_organize the test ends.
function slow_stream_core() {
  const sent: string[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  let open!: () => void;
  const opened = new Promise<void>((done) => (open = done));
  let finish!: (report: unknown) => void;
  const bridge: Bridge = {
    door: { kind: "serve", token: "t" },
    is_desktop: true,
    invoke: async <T,>(command: string) => {
      sent.push(command);
      if (command !== "run_organize") return null as T;
      return new Promise<T>((done) => (finish = done as (report: unknown) => void));
    },
    listen: (event, handler) => {
      handlers.set(event, handler as (payload: unknown) => void);
      return () => handlers.delete(event);
    },
    listening: () => opened,
  };
  set_bridge(bridge);
  const progress = (p: unknown) => handlers.get(PROGRESS_EVENT)?.(p);
  return { sent, open, progress, finish: (report: unknown) => finish(report) };
}

const ticks = () => new Promise((done) => setTimeout(done, 0));

describe("organize client against a stream that opens late", () => {
  it("asks for the run only once the core will send its progress here", async () => {
    const core = slow_stream_core();
    const seen: unknown[] = [];
    const run = organize_client.run("plan-1", false, (p) => seen.push(p));
    await ticks();
    expect(core.sent).toEqual([]);
    core.open();
    await ticks();
    expect(core.sent).toEqual(["run_organize"]);
    core.progress({ done: 0, total: 2, project: "Other" });
    core.finish({ runId: "1-1" });
    await expect(run).resolves.toEqual({ runId: "1-1" });
    expect(seen).toEqual([{ done: 0, total: 2, project: "Other" }]);
  });

  it("asks again for a stop that came before the run's first progress, and only then", async () => {
    const core = slow_stream_core();
    const run = organize_client.run("plan-1", false, () => {});
    await organize_client.cancel();
    core.open();
    await ticks();
    expect(core.sent).toEqual(["cancel_organize", "run_organize"]);
    core.progress({ done: 0, total: 2, project: "Other" });
    core.progress({ done: 1, total: 2, project: "Song" });
    await ticks();
    expect(core.sent).toEqual(["cancel_organize", "run_organize", "cancel_organize"]);
    core.finish({ runId: "1-1" });
    await run;
    // A stop asked once the run has begun, or with no run going, is sent once.
    const next = organize_client.run("plan-2", false, () => {});
    await ticks();
    core.progress({ done: 0, total: 2, project: "Other" });
    await organize_client.cancel();
    core.progress({ done: 1, total: 2, project: "Song" });
    core.finish({ runId: "1-2" });
    await next;
    await organize_client.cancel();
    expect(core.sent.slice(3)).toEqual(["run_organize", "cancel_organize", "cancel_organize"]);
  });
});

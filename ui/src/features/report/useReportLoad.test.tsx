import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { set_bridge } from "../../lib/bridge";
import { take } from "../../test/fixtures";
import { take_figures, type LoadRequest } from "./loading";
import { useFullReport, useReadProgress, useReportLoad, type ReadProgress } from "./useReportLoad";

afterEach(() => {
  cleanup();
  set_bridge(null);
});

// The core's side: a take of the given events as load_report_take answers it, whole or after a
// cursor, and a view of one period; each command's arguments kept.
function core(events: () => number) {
  const calls: [string, Record<string, unknown>][] = [];
  set_bridge({
    door: { kind: "app" },
    is_desktop: true,
    invoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      calls.push([command, args]);
      if (command === "load_report_view") return { periods: [{ sessionId: "t", startMs: 1, endMs: 2, items: events(), changes: 0, detail: "" }] } as T;
      if (command !== "load_report_take") throw `Command ${command} not found`;
      const from = args.afterEventId === undefined ? 0 : Number(args.afterEventId);
      const ids = Array.from({ length: events() - from }, (_, i) => from + i + 1);
      const row = { ...take({ event_count: ids.length, creative_event_count: 0, heartbeat_count: 0 }) };
      return {
        session: { ...row, events: ids.map((id) => ({ id: String(id), type: "heartbeat", timestamp_ms: 1000 + id, action_id: null })) },
        schema: null,
        changes: [],
        note_edits: [],
        clip_events: [],
        moments: [],
        last: ids.length ? { timestamp_ms: 1000 + ids.at(-1)!, id: ids.at(-1) } : null,
        total: events(),
      } as T;
    },
    listen: () => () => {},
  });
  return calls;
}

const asked = (calls: [string, Record<string, unknown>][], command: string) => calls.filter(([c]) => c === command).map(([, args]) => args);

// The records the hooks keep live for the page's life: each case asks for a take of its own.
function request(events: number, now: number, refresh = 0, id = "t"): LoadRequest {
  const t = take({ id, event_count: events, last_updated_at_ms: 1000 + events });
  return { takeIds: [t.id], figures: [take_figures(t)], scope: "sitting", events, refresh, now };
}

it("opens on the core's view at the screen's time, asks again as the time moves, and reads no records for it", async () => {
  let events = 30;
  const calls = core(() => events);
  const { result, rerender } = renderHook((r) => useReportLoad(r), { initialProps: request(events, 5000) });
  await waitFor(() => expect(result.current.value?.view.periods[0].items).toBe(30));
  expect(result.current.value?.now).toBe(5000);
  events = 31;
  rerender(request(30, 35_000));
  await waitFor(() => expect(result.current.value?.now).toBe(35_000));
  expect(result.current.value?.view.periods[0].items).toBe(31);
  expect(asked(calls, "load_report_view")).toEqual([
    { sessionIds: ["t"], now: 5000 },
    { sessionIds: ["t"], now: 35_000 },
  ]);
  expect(asked(calls, "load_report_take")).toEqual([]);
});

it("builds the whole model only while it is wanted, then reloads a take that grew by reading what it stored after the records held", async () => {
  let events = 30;
  const calls = core(() => events);
  const { result, rerender } = renderHook(({ r, wanted }) => useFullReport(r, wanted), { initialProps: { r: request(events, 0, 0, "grown"), wanted: false } });
  await new Promise((r) => setTimeout(r, 20));
  expect([result.current.status, calls]).toEqual(["idle", []]);
  rerender({ r: request(events, 0, 0, "grown"), wanted: true });
  await waitFor(() => expect(result.current.status).toBe("ready"));
  events = 60;
  rerender({ r: request(events, 0, 0, "grown"), wanted: true });
  await waitFor(() => expect(result.current.loadedEvents).toBe(60));
  expect(asked(calls, "load_report_take").map((r) => r.afterEventId)).toEqual([undefined, 30]);
});

it("reads the takes whole again after \"Refresh report\"", async () => {
  const calls = core(() => 30);
  const { result, rerender } = renderHook(({ r }) => (useReportLoad(r), useFullReport(r, true)), { initialProps: { r: request(30, 0, 0, "refreshed") } });
  await waitFor(() => expect(result.current.status).toBe("ready"));
  rerender({ r: request(30, 0, 1, "refreshed") });
  await waitFor(() => expect(asked(calls, "load_report_take")).toHaveLength(2));
  expect(asked(calls, "load_report_take").map((r) => r.afterEventId)).toEqual([undefined, undefined]);
});

it("shows the core's read progress only while the view loads, and stops listening once the screen goes", () => {
  const handlers = new Set<(p: ReadProgress) => void>();
  set_bridge({
    door: { kind: "app" },
    is_desktop: true,
    invoke: async () => undefined as never,
    listen: <T,>(event: string, handler: (payload: T) => void) => {
      if (event !== "report-progress") return () => {};
      const h = handler as unknown as (p: ReadProgress) => void;
      handlers.add(h);
      return () => handlers.delete(h);
    },
  });
  const tell = (p: ReadProgress) => act(() => handlers.forEach((h) => h(p)));
  const { result, rerender, unmount } = renderHook(({ loading }) => useReadProgress(loading), { initialProps: { loading: true } });
  expect(result.current).toBeNull();
  tell({ read: 120, takes: 500 });
  expect(result.current).toEqual({ read: 120, takes: 500 });
  rerender({ loading: false });
  expect(result.current).toBeNull();
  // A later load starts from nothing, not from the last load's count.
  rerender({ loading: true });
  expect(result.current).toBeNull();
  tell({ read: 3, takes: 20 });
  expect(result.current).toEqual({ read: 3, takes: 20 });
  unmount();
  expect(handlers.size).toBe(0);
});

import { cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { set_bridge } from "../../lib/bridge";
import { take } from "../../test/fixtures";
import { take_figures } from "./loading";
import { useReportLoad } from "./useReportLoad";

afterEach(() => {
  cleanup();
  set_bridge(null);
});

// A take of the given events as the core answers it, whole or after a cursor.
function core(events: () => number) {
  const reads: Record<string, unknown>[] = [];
  set_bridge({
    door: { kind: "app" },
    is_desktop: true,
    invoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      if (command !== "load_report_take") throw `Command ${command} not found`;
      reads.push(args);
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
  return reads;
}

it("reloads a take that grew by reading what it stored after the records held", async () => {
  let events = 30;
  const reads = core(() => events);
  const request = () => {
    const t = take({ event_count: events, last_updated_at_ms: 1000 + events });
    return { takeIds: [t.id], figures: [take_figures(t)], scope: "sitting", events, refresh: 0 };
  };
  const { result, rerender } = renderHook((r) => useReportLoad(r), { initialProps: request() });
  await waitFor(() => expect(result.current.status).toBe("ready"));
  events = 60;
  rerender(request());
  await waitFor(() => expect(result.current.loadedEvents).toBe(60));
  expect(reads.map((r) => r.afterEventId)).toEqual([undefined, 30]);
});

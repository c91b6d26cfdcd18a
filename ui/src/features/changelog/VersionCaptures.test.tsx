import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { FrameContext, type FrameApi } from "../../components/frameContext";
import type { Version } from "../../lib/history";
import { OFFLINE } from "../../lib/types";
import { take } from "../../test/fixtures";
import { VersionCaptures } from "./VersionCaptures";

afterEach(cleanup);

const HOUR = 3_600_000;
const SET = "/m/Song Project/Song.als";

// A long evening on one set (one sitting of 40 takes) and a take found on disk: each row tells its
// sitting's edits, and the sitting's count is asked once per draw, not once per row.
it("tells every row its sitting's edits, counting each sitting once per draw", () => {
  const evening = Array.from({ length: 40 }, (_, i) =>
    take({ id: `t${i}`, als_path: SET, creative_event_count: 3, started_at_ms: i * HOUR, ended_at_ms: i * HOUR + 60_000, last_updated_at_ms: i * HOUR + 60_000 }),
  );
  const found = take({ id: "found", als_path: SET, take_origin: "scanned", started_at_ms: 100 * HOUR, ended_at_ms: 100 * HOUR });
  const sessions = [...evening, found];
  const version: Version = {
    id: SET.toLowerCase(),
    name: "Song",
    alsPath: SET.toLowerCase(),
    sessions,
    recordedSessions: evening,
    startedAtMs: 0,
    predatesCapture: false,
    lastUpdatedAtMs: 100 * HOUR,
    eventCount: 0,
    creativeEventCount: 120,
    live: false,
  };
  const edit_count = vi.fn(() => 7);
  const frame = { connection: OFFLINE, edit_count, watch_edit_counts: () => () => {}, retry_library: vi.fn() } as unknown as FrameApi;
  render(
    <FrameContext.Provider value={frame}>
      <VersionCaptures version={version} busy={false} run={async () => true} />
    </FrameContext.Provider>,
  );
  const rows = screen.getAllByRole("listitem").map((li) => li.querySelector("span")!.textContent!);
  expect(rows).toHaveLength(41);
  expect(rows[0]).toMatch(/ · found on disk · not captured yet$/);
  expect(rows.slice(1).every((r) => r.endsWith(" · 1m · part of a longer session · 7 edits"))).toBe(true);
  expect(edit_count.mock.calls.length).toBeLessThan(5);
});

// An open take is "live now" only while Live feeds it: after Live disconnects the take stays open
// (until the silence closes it) but nothing is being captured into it.
it.each([
  ["Live connected and feeding the take", "open", true],
  ["Live disconnected", null, false],
  ["Live feeding another take", "other", false],
])("says live now only for the live take: %s", (_label, liveTakeId, live) => {
  const open = take({ id: "open", als_path: SET, started_at_ms: HOUR, ended_at_ms: null, last_updated_at_ms: HOUR });
  const version: Version = {
    id: SET.toLowerCase(),
    name: "Song",
    alsPath: SET.toLowerCase(),
    sessions: [open],
    recordedSessions: [open],
    startedAtMs: HOUR,
    predatesCapture: false,
    lastUpdatedAtMs: HOUR,
    eventCount: 10,
    creativeEventCount: 5,
    live: false,
  };
  const frame = { connection: OFFLINE, live_take_id: liveTakeId, edit_count: () => 2, watch_edit_counts: () => () => {}, retry_library: vi.fn() } as unknown as FrameApi;
  render(
    <FrameContext.Provider value={frame}>
      <VersionCaptures version={version} busy={false} run={async () => true} />
    </FrameContext.Provider>,
  );
  const row = screen.getByRole("listitem").querySelector("span")!.textContent!;
  expect(row).toMatch(/ · In progress · 2 edits/);
  expect(row.endsWith(" · live now")).toBe(live);
});

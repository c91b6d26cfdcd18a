import { cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { set_bridge } from "../../../lib/bridge";
import { take } from "../../../test/fixtures";
import type { ReaderDecision, SittingAnswer } from "./reading";
import { useReading } from "./useReading";

const HOUR = 3_600_000;
const SET = "/m/Song Project/Song.als";
// Three takes on one set, as the library lists them (newest first): the two evening takes sit
// together, the morning's take a sitting of its own.
const takes = [
  take({ id: "evening-2", als_path: SET, started_at_ms: 12 * HOUR, ended_at_ms: 13 * HOUR, last_updated_at_ms: 13 * HOUR }),
  take({ id: "evening-1", als_path: SET, started_at_ms: 10 * HOUR, ended_at_ms: 11 * HOUR, last_updated_at_ms: 11 * HOUR }),
  take({ id: "morning", als_path: SET, started_at_ms: 0, ended_at_ms: HOUR, last_updated_at_ms: HOUR }),
];

// A core whose every sitting answers with one decision named after the takes it was asked for.
function core() {
  const sent: { command: string; ids?: string[] }[] = [];
  set_bridge({
    door: { kind: "app" },
    is_desktop: true,
    listen: () => () => undefined,
    invoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      const ids = args.sessionIds as string[] | undefined;
      sent.push({ command, ids });
      if (command === "load_changelog_sitting") {
        const answer: SittingAnswer = { captures: [], schema: null, decisions: [{ id: ids!.join("+") } as ReaderDecision] };
        return answer as T;
      }
      return [] as T;
    },
  });
  return sent;
}

afterEach(() => {
  cleanup();
  set_bridge(null);
});

it("reads the newest sitting first and hands the sittings over newest first, each with its own answer", async () => {
  const sent = core();
  const { result } = renderHook(() => useReading(takes, 0, 0));
  await waitFor(() => expect(result.current.reading).not.toBeNull());
  const shown = result.current.reading!.sittings.map((s) => [s.sessionId, s.captureIds, s.report.decisions.map((d) => d.id)]);
  expect(shown).toEqual([
    ["evening-1", ["evening-1", "evening-2"], ["evening-1+evening-2"]],
    ["morning", ["morning"], ["morning"]],
  ]);
  expect(sent.filter((c) => c.command === "load_changelog_sitting").map((c) => c.ids)).toEqual([["evening-1", "evening-2"], ["morning"]]);
});

it("gives back what the core built for it once the reader closes, and only then", async () => {
  const sent = core();
  const { result, unmount } = renderHook(() => useReading(takes, 0, 0));
  await waitFor(() => expect(result.current.reading).not.toBeNull());
  expect(sent.map((c) => c.command)).not.toContain("close_report");
  unmount();
  expect(sent.filter((c) => c.command === "close_report")).toHaveLength(1);
});

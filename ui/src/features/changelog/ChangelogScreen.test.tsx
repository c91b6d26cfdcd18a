import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ChangelogLinkContext, type ChangelogFocus, type ChangelogLink } from "../../components/changelogLink";
import { FrameContext, type FrameApi } from "../../components/frameContext";
import { set_bridge, type Bridge } from "../../lib/bridge";
import { capture, move, take as record } from "../../lib/report-model/records.fixtures";
import { OFFLINE } from "../../lib/types";
import { project, take } from "../../test/fixtures";
import ChangelogScreen from "./ChangelogScreen";
import { sample_source } from "./reader/reading";
import { default_state, keep_reader_state } from "./reader/state";

const HOUR = 3_600_000;
const A = "/m/Song Project/Song.als";
const B = "/m/Song Project/Song v2.als";
const takes = [
  take({ id: "a1", als_path: A, started_at_ms: 0, ended_at_ms: HOUR, last_updated_at_ms: HOUR }),
  take({ id: "b1", als_path: B, started_at_ms: 10 * HOUR, ended_at_ms: 11 * HOUR, last_updated_at_ms: 11 * HOUR }),
];
const song = project({ id: "p1", display_name: "Song", captures: takes });

// A core that answers the reads, builds a sitting of `moves` moves per take (on controls of their own,
// a minute apart), and fails what `failing` names.
function core(failing: string[] = [], moves = 1) {
  const calls: string[] = [];
  const asks: Record<string, unknown>[] = [];
  const bridge: Bridge = {
    door: { kind: "app" },
    is_desktop: true,
    listen: () => () => {},
    invoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      calls.push(command);
      if (failing.includes(command)) throw new Error("no");
      if (command === "load_changelog_sitting") {
        asks.push(args);
        const { sessionIds, ...page } = args as { sessionIds: string[]; offset?: number; limit?: number; fromEnd?: boolean; times?: boolean };
        const records = sessionIds.map((id) => {
          const t = takes.find((x) => x.id === id)!;
          const changes = Array.from({ length: moves }, (_, i) => move(t.started_at_ms + 1000 + i * 60_000, { parameter_name: `Knob ${i}` }));
          return capture({ session: record([], { id, started_at_ms: t.started_at_ms, ended_at_ms: t.ended_at_ms }), changes });
        });
        return (await sample_source(records).read(sessionIds, page.limit === undefined ? undefined : { offset: 0, fromEnd: false, ...page, limit: page.limit })) as T;
      }
      return [] as T;
    },
  };
  return { bridge, calls, asks };
}

function show(focus: ChangelogFocus | null, over: Partial<FrameApi> = {}) {
  const frame: FrameApi = {
    desktop: true,
    connection: OFFLINE,
    takes,
    projects: [song],
    library: { status: "ready", error: null, loaded: true },
    retry_library: vi.fn(),
    current_project_id: "p1",
    selected_take_id: null,
    live_take_id: null,
    show_failure: vi.fn(),
    open_project: vi.fn(),
    open_organizer: vi.fn(),
    edit_count: () => null,
    watch_edit_counts: () => () => {},
    reload_library: vi.fn(async () => {}),
    select_take: vi.fn(),
    open_report: vi.fn(),
    open_changelog: vi.fn(),
    visit: null,
    ...over,
  };
  const link: ChangelogLink = { focus, select_project: vi.fn(), select_take: vi.fn(), open_report: vi.fn(), open_projects: vi.fn() };
  render(
    <FrameContext.Provider value={frame}>
      <ChangelogLinkContext.Provider value={link}>
        <ChangelogScreen />
      </ChangelogLinkContext.Provider>
    </FrameContext.Provider>,
  );
  return { frame, link };
}

let seq = 100;

describe("changelog focus requests", () => {
  beforeEach(() => set_bridge(core().bridge));
  afterEach(() => {
    cleanup();
    set_bridge(null);
  });

  it.each([
    ["project", "Song.als", false],
    ["version", "Song.als", true],
    ["sitting", "Song.als", true],
  ] as const)("scope %s selects the version holding the take; reader open: %s", async (scope, title, reader) => {
    show({ seq: ++seq, take_id: "a1", evidence_id: null, scope });
    await act(async () => {});
    if (reader) {
      expect(await screen.findByRole("heading", { name: title })).toBeTruthy();
      expect(await screen.findByRole("button", { name: /^Latest session/ })).toBeTruthy();
    } else {
      expect(screen.getByText("Version 1 of 2")).toBeTruthy();
      expect(screen.queryByRole("button", { name: "Back to version history" })).toBeNull();
    }
  });

  it("a request already acted on is not acted on again when the screen comes back", async () => {
    const focus: ChangelogFocus = { seq: ++seq, take_id: "a1", evidence_id: null, scope: "project" };
    show(focus);
    await act(async () => {});
    fireEvent.click(screen.getByRole("button", { name: /^Latest$/ }));
    expect(screen.getByText("Version 2 of 2")).toBeTruthy();
    cleanup();
    show(focus);
    await act(async () => {});
    expect(screen.getByText("Version 2 of 2")).toBeTruthy();
  });
});

describe("changelog take actions", () => {
  afterEach(() => {
    cleanup();
    set_bridge(null);
  });

  it("a failed delete stays in its dialog under its title, keeps the selection and re-lists the library", async () => {
    const { bridge, calls } = core(["delete_saved_session"]);
    set_bridge(bridge);
    const { frame } = show(null);
    await act(async () => {});
    fireEvent.click(screen.getAllByRole("button", { name: "Delete…" })[0]);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Delete capture" }));
    });
    expect(calls).toContain("delete_saved_session");
    expect(await screen.findByText("Deleting capture failed")).toBeTruthy();
    expect(frame.retry_library).toHaveBeenCalled();
    expect(screen.getByText("Version 2 of 2")).toBeTruthy();
  });

  it("a first reading that fails says so and offers Retry", async () => {
    set_bridge(core(["load_changelog_sitting"]).bridge);
    show({ seq: ++seq, take_id: "b1", evidence_id: null, scope: "version" });
    expect(await screen.findByText("Tavrin could not read the captured work for this version.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy();
  });
});

// An observer the test drives: `see()` tells the live ones their mark came into view.
class FakeObserver {
  static live = new Set<FakeObserver>();
  targets: Element[] = [];
  constructor(private readonly report: IntersectionObserverCallback) {
    FakeObserver.live.add(this);
  }
  observe(el: Element) {
    this.targets.push(el);
  }
  disconnect() {
    FakeObserver.live.delete(this);
  }
  unobserve() {}
  takeRecords() {
    return [];
  }
  static async see() {
    await act(async () => [...FakeObserver.live].forEach((o) => o.report(o.targets.map((target) => ({ isIntersecting: true, target }) as IntersectionObserverEntry), o as unknown as IntersectionObserver)));
  }
}

describe("changelog reader pages", () => {
  const VERSION = "/m/song project/song v2.als";
  const rows = () => screen.getAllByRole("button").filter((b) => b.classList.contains("reader-row")).map((b) => b.textContent);
  const open = async (order: "newest" | "oldest", mode: "time" | "track" = "time") => {
    keep_reader_state(VERSION, { ...default_state(), mode, order });
    show({ seq: ++seq, take_id: "b1", evidence_id: null, scope: "version" });
    await screen.findByRole("button", { name: /^Latest session/ });
    await act(async () => {});
  };
  afterEach(() => {
    cleanup();
    set_bridge(null);
    vi.unstubAllGlobals();
  });

  it.each(["newest", "oldest"] as const)("%s first: a long sitting shows its first page, the next as the end comes into view, and then what a whole reading shows", async (order) => {
    set_bridge(core([], 450).bridge);
    await open(order);
    // Where nothing tells what is in view, every page is read at once.
    await waitFor(() => expect(rows()).toHaveLength(450));
    const whole = rows();
    cleanup();

    vi.stubGlobal("IntersectionObserver", FakeObserver);
    const { bridge, asks } = core([], 450);
    set_bridge(bridge);
    await open(order);
    const fromEnd = order === "newest";
    expect(asks).toEqual([{ sessionIds: ["b1"], offset: 0, limit: 200, fromEnd, times: true }]);
    expect(screen.getByText("450 edits")).toBeTruthy();
    expect(rows()).toEqual(whole.slice(0, 200));
    await FakeObserver.see();
    await waitFor(() => expect(rows()).toHaveLength(400));
    expect(asks.slice(1)).toEqual([{ sessionIds: ["b1"], offset: 200, limit: 200, fromEnd }]);
    expect(rows()).toEqual(whole.slice(0, 400));
    await FakeObserver.see();
    await waitFor(() => expect(rows()).toHaveLength(450));
    expect(rows()).toEqual(whole);
    // Read whole, the end of the list asks for nothing more.
    await FakeObserver.see();
    expect(asks).toHaveLength(3);
  });

  // By track, the reader's first mode, groups every edit: the first screen asks once for all of them.
  it("by track, a long sitting is asked for once, whole, and its groups hold every edit", async () => {
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    const { bridge, asks } = core([], 450);
    set_bridge(bridge);
    await open("newest", "track");
    await waitFor(() => expect(rows()).toHaveLength(450));
    expect(screen.getAllByText("450 edits")).toHaveLength(2); // the sitting's and its one group's
    expect(asks).toEqual([{ sessionIds: ["b1"], offset: 0, limit: 5000, fromEnd: false, times: false }]);
  });

  it("a search reads the rest of the sitting and counts every edit", async () => {
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    const { bridge, asks } = core([], 450);
    set_bridge(bridge);
    await open("newest");
    fireEvent.click(screen.getByRole("button", { name: "Search edits" }));
    await act(async () => {
      fireEvent.change(screen.getByRole("searchbox", { name: "Search captured edits" }), { target: { value: "Knob 12" } });
    });
    await screen.findByText(/of 450 edits shown/);
    expect(asks.slice(1).map((a) => [a.offset, a.limit, a.fromEnd])).toEqual([[0, 5000, false]]);
  });
});

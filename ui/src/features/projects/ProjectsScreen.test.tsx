import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FrameContext, type FrameApi } from "../../components/frameContext";
import { set_bridge, type Bridge } from "../../lib/bridge";
import { OFFLINE, type Project, type Take } from "../../lib/types";
import { project, take } from "../../test/fixtures";
import ProjectsScreen from "./ProjectsScreen";

function core(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: [string, Record<string, unknown>][] = [];
  const bridge: Bridge = {
    door: { kind: "app" },
    is_desktop: true,
    invoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      calls.push([command, args]);
      const handler = handlers[command];
      if (!handler) throw `Command ${command} not found`;
      return handler(args) as T;
    },
    listen: () => () => {},
  };
  set_bridge(bridge);
  return calls;
}

function frame(projects: Project[], takes: Take[], over: Partial<FrameApi> = {}): FrameApi {
  return {
    desktop: true,
    connection: OFFLINE,
    takes,
    projects,
    library: { status: "ready", error: null, loaded: true },
    retry_library: () => {},
    current_project_id: null,
    selected_take_id: null,
    live_take_id: null,
    show_failure: vi.fn(),
    open_project: vi.fn(),
    reload_library: vi.fn(async () => {}),
    select_take: vi.fn(),
    open_report: vi.fn(),
    open_changelog: vi.fn(),
    visit: null,
    open_organizer: vi.fn(),
    edit_count: () => null,
    watch_edit_counts: () => () => {},
    ...over,
  };
}

function show(api: FrameApi) {
  render(
    <FrameContext.Provider value={api}>
      <ProjectsScreen />
    </FrameContext.Provider>,
  );
}

const settle = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

afterEach(() => {
  cleanup();
  set_bridge(null);
});

describe("Projects screen", () => {
  const projects = [project({ id: "p1", display_name: "Nightdrive" }), project({ id: "p2", display_name: "Other", last_updated_at_ms: 5 })];
  const takes = [take({ id: "t1", project_id: "p1", als_path: "/m/Nightdrive/Chorus Idea.als" })];

  // Sessions count sittings with edits, not takes: a set opened and left unchanged makes a project
  // and no session, and the figure says what it counts so "1 project · 0 sessions" is no contradiction.
  it.each([
    ["a set opened for half a minute with no change", 0, 0],
    ["a set edited for half a minute", 4, 1],
  ])("the library figures for %s", (_, creative, sessions) => {
    core({});
    show(frame([projects[0]], [take({ id: "t1", project_id: "p1", started_at_ms: 1000, ended_at_ms: 31_000, last_updated_at_ms: 31_000, creative_event_count: creative })]));
    const figure = screen.getByText(sessions === 1 ? "session" : "sessions").parentElement!;
    expect(figure.querySelector("dd")?.textContent).toBe(String(sessions));
    expect(figure.title).toBe("Sessions with edits: a set opened without a change is not counted.");
    expect(screen.getByText("project").parentElement!.querySelector("dd")?.textContent).toBe("1");
  });

  it("a filter matching only a take's label shows that project, expanded", () => {
    core({});
    show(frame(projects, takes));
    expect(screen.queryByText("Chorus Idea")).toBeNull();
    fireEvent.change(screen.getByRole("searchbox", { name: "Filter projects" }), { target: { value: " CHORUS " } });
    expect(screen.queryByText("Other")).toBeNull();
    expect(screen.getByText("Chorus Idea")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Collapse sessions" }).getAttribute("aria-expanded")).toBe("true");
  });

  it("the new-project row creates once on Enter and nothing on Escape or an empty name", async () => {
    const calls = core({ create_project: () => "project-9" });
    const api = frame(projects, takes);
    show(api);
    for (const [text, key] of [["Ignored", "Escape"], ["   ", "Enter"], ["  Late Night  ", "Enter"]]) {
      fireEvent.click(screen.getByRole("button", { name: "New Project" }));
      const field = screen.getByRole("textbox", { name: "New project name" });
      fireEvent.change(field, { target: { value: text } });
      fireEvent.keyDown(field, { key });
      fireEvent.blur(field);
      await settle();
    }
    // Opening the screen asks for a music-folder suggestion; nothing else is sent.
    expect(calls.filter(([name]) => name !== "suggest_music_folders")).toEqual([["create_project", { displayName: "Late Night" }]]);
    expect(api.reload_library).toHaveBeenCalledTimes(1);
  });

  it("a sitting's delete stops at the first failure, says how many went, and re-selects the open take", async () => {
    const sitting = [
      take({ id: "a", started_at_ms: 0, ended_at_ms: 10, last_updated_at_ms: 10 }),
      take({ id: "b", started_at_ms: 20, ended_at_ms: 30, last_updated_at_ms: 30 }),
      take({ id: "c", started_at_ms: 40, ended_at_ms: 50, last_updated_at_ms: 50 }),
    ];
    const left = [sitting[0], sitting[2], take({ id: "open", ended_at_ms: null, project_id: "p2" })];
    const calls = core({
      delete_saved_session: ({ sessionId }) => {
        if (sessionId === "c") throw "Capture is still running.";
        return null;
      },
      list_saved_sessions: () => left,
    });
    const api = frame(projects, sitting, { selected_take_id: "b" });
    show(api);
    fireEvent.click(screen.getByRole("button", { name: "Expand sessions" }));
    fireEvent.click(screen.getByRole("button", { name: "Session actions" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete session" }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("All 3 captures Tavrin split this session into")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete session" }));
    await settle();
    await settle();
    expect(calls.filter(([c]) => c === "delete_saved_session").map(([, a]) => a.sessionId)).toEqual(["b", "c"]);
    expect(api.show_failure).toHaveBeenCalledWith(
      "Deleting session failed",
      expect.objectContaining({ message: "1 of 3 captures in this session were already deleted. Capture is still running." }),
      "1 of 3 captures in this session were already deleted. Capture is still running.",
    );
    expect(api.select_take).toHaveBeenCalledWith("open", "p2");
  });
});

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EVENTS_MISSED, set_bridge, type Bridge } from "../lib/bridge";
import { error_log } from "../lib/errorLog";
import { project, status, take } from "../test/fixtures";
import { App } from "./App";
import { capture_reading, HEARTBEAT_STALE_MS } from "../lib/captureReadout";
import { useFrame } from "../components/frameContext";
import { surface_label } from "./surfaces";
import { EMPTY_FACTS } from "../features/achievements/facts";

// The frame names its surface on every redraw: how the tests see that it redrew.
vi.mock("./surfaces", async (importOriginal) => {
  const real = await importOriginal<typeof import("./surfaces")>();
  return { ...real, surface_label: vi.fn(real.surface_label) };
});

// The capture readout reads its state on every redraw: how the tests see that it redrew.
vi.mock("../lib/captureReadout", async (importOriginal) => {
  const real = await importOriginal<typeof import("../lib/captureReadout")>();
  return { ...real, capture_reading: vi.fn(real.capture_reading) };
});

// Every screen reads the frame through useFrame on each redraw: how the tests see that a screen redrew.
vi.mock("../components/frameContext", async (importOriginal) => {
  const real = await importOriginal<typeof import("../components/frameContext")>();
  return { ...real, useFrame: vi.fn(real.useFrame) };
});

// A fake core: each command answers from a table; unknown commands fail the way the dispatcher does.
function fakeCore(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: { command: string; at: number }[] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const bridge: Bridge = {
    door: { kind: "app" },
    is_desktop: true,
    invoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      calls.push({ command, at: Date.now() });
      const handler = handlers[command];
      if (!handler) throw `Command ${command} not found`;
      return handler(args) as T;
    },
    listen: <T,>(event: string, fn: (p: T) => void) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(fn as (p: unknown) => void);
      return () => listeners.get(event)!.delete(fn as (p: unknown) => void);
    },
  };
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((fn) => fn(payload));
  const count = (command: string) => calls.filter((c) => c.command === command).length;
  return { bridge, calls, emit, count };
}

const base = () => ({
  is_onboarding_complete: () => true,
  get_connection_status: () => status({ connected: false, last_heartbeat_ms: null }),
  list_saved_sessions: () => [],
  list_projects: () => [],
  detect_bridge_install_targets: () => ({ installed_dir: null, script_version: "1.0.0" }),
});

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("frame", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    localStorage.clear();
    // The guided tour starts by itself on a first launch; these tests look at the producer's own library.
    localStorage.setItem("tavrin-studio.tour.v1", "finished");
    sessionStorage.clear();
    error_log.clear();
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    window.scrollTo = () => {};
  });
  afterEach(() => {
    cleanup();
    set_bridge(null);
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("polls the connection every second and the library every 30 s while Live is away, every 5 s once connected", async () => {
    let connected = false;
    const core = fakeCore({
      ...base(),
      get_connection_status: () =>
        connected ? status({ last_heartbeat_ms: Date.now() }) : status({ connected: false, last_heartbeat_ms: null }),
    });
    set_bridge(core.bridge);
    render(<App />);
    await flush();
    expect(core.count("list_saved_sessions")).toBe(1);
    await flush(10_000);
    expect(core.count("get_connection_status")).toBe(11);
    expect(core.count("list_saved_sessions")).toBe(1);
    await flush(20_000);
    expect(core.count("list_saved_sessions")).toBe(2);

    connected = true;
    await flush(1000);
    const after = core.count("list_saved_sessions");
    await flush(10_000);
    expect(core.count("list_saved_sessions") - after).toBe(2);
  });

  it("reads the library once at start when Live is connected before the first reply comes", async () => {
    const core = fakeCore({
      ...base(),
      get_connection_status: () => status({ last_heartbeat_ms: Date.now() }),
      list_saved_sessions: () =>
        new Promise((resolve) => setTimeout(() => resolve([take({ capture_name: "Kept take", als_path: null, project_id: null })]), 300)),
    });
    set_bridge(core.bridge);
    render(<App />);
    // The connection reply is drawn before the library's comes.
    await flush(10);
    await flush(1000);
    expect(core.count("list_saved_sessions")).toBe(1);
    expect(screen.getByText("Kept take")).toBeTruthy();
    await flush(5000);
    expect(core.count("list_saved_sessions")).toBe(2);
    // Once nothing is on its way, a change of pace (to the tray and back) reads at once.
    await flush(300);
    act(() => core.emit("tavrin://window-visibility", false));
    await flush(300);
    act(() => core.emit("tavrin://window-visibility", true));
    await flush(300);
    expect(core.count("list_saved_sessions")).toBe(4);
  });

  it("polls slowly while hidden to the tray", async () => {
    const core = fakeCore(base());
    set_bridge(core.bridge);
    render(<App />);
    await flush();
    act(() => core.emit("tavrin://window-visibility", false));
    await flush();
    const before = core.count("get_connection_status");
    await flush(29_999);
    expect(core.count("get_connection_status")).toBe(before);
    await flush(1);
    expect(core.count("get_connection_status")).toBe(before + 1);
    expect(Number(localStorage.getItem("tavrin-studio.last-seen-ms"))).toBeGreaterThan(0);
  });

  it("enters on the projects surface and lists takes except heartbeat-only ones", async () => {
    const core = fakeCore({
      ...base(),
      list_saved_sessions: () => [
        take({ id: "session-1", capture_name: "Kept take", als_path: null, project_id: null }),
        take({ id: "session-2", capture_name: "Idle take", project_id: null, ended_at_ms: null, als_path: null, event_count: 3, heartbeat_count: 3 }),
      ],
    });
    set_bridge(core.bridge);
    render(<App />);
    await flush();
    expect(screen.getByRole("button", { name: /Projects/, current: "page" })).toBeTruthy();
    expect(screen.getByText("Kept take")).toBeTruthy();
    expect(screen.queryByText("Idle take")).toBeNull();
  });

  it("opens the Changelog with the chosen project on entry", async () => {
    const core = fakeCore({
      ...base(),
      list_projects: () => [project({ id: "p1", display_name: "Demo" })],
      list_saved_sessions: () => [take({ id: "session-1", project_id: "p1" })],
    });
    set_bridge(core.bridge);
    render(<App />);
    await flush();
    expect(screen.getByRole("heading", { level: 1, name: "Changelog" })).toBeTruthy();
  });

  it("Alt+2 opens the Changelog, Ctrl+, opens Settings and Escape closes it; Alt+digit is ignored while typing", async () => {
    set_bridge(fakeCore(base()).bridge);
    render(<App />);
    await flush();
    fireEvent.keyDown(window, { key: "™", code: "Digit2", altKey: true });
    expect(screen.getByRole("heading", { level: 1, name: "Changelog" })).toBeTruthy();

    fireEvent.keyDown(window, { key: ",", code: "Comma", ctrlKey: true });
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    const select = screen.getByRole("tab", { name: "Language" });
    fireEvent.click(select);
    const field = screen.getByRole("combobox");
    field.focus();
    fireEvent.keyDown(window, { key: "1", code: "Digit1", altKey: true });
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
  });

  it("switching the language to Portuguese translates the frame and is stored", async () => {
    set_bridge(fakeCore(base()).bridge);
    render(<App />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.click(screen.getByRole("tab", { name: "Language" }));
    const language = screen.getAllByRole("combobox").find((el) => el.closest(".settings-page"))!;
    fireEvent.change(language, { target: { value: "pt" } });
    expect(screen.getByRole("heading", { level: 1, name: "Configurações" })).toBeTruthy();
    expect(localStorage.getItem("tavrin-studio.language")).toBe("pt");
    expect(document.documentElement.getAttribute("lang")).toBe("pt");
  });

  it("theme and mode choices land on the root element and in storage", async () => {
    set_bridge(fakeCore(base()).bridge);
    render(<App />);
    await flush();
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    fireEvent.click(screen.getByRole("radio", { name: /Analog/ }));
    fireEvent.click(screen.getByRole("radio", { name: "Light" }));
    expect(document.documentElement.getAttribute("data-tavrin-theme")).toBe("analog");
    expect(document.documentElement.getAttribute("data-tavrin-mode")).toBe("light");
    expect(localStorage.getItem("tavrin-studio.theme")).toBe("analog");
    // Arrow keys move through the radio group with wrap-around.
    fireEvent.keyDown(screen.getByRole("radio", { name: "Light" }), { key: "ArrowRight" });
    expect(localStorage.getItem("tavrin-studio.mode")).toBe("system");
    fireEvent.keyDown(screen.getByRole("radio", { name: "Match system" }), { key: "ArrowRight" });
    expect(localStorage.getItem("tavrin-studio.mode")).toBe("dark");
  });

  it("keep-in-tray switch calls the core and goes back when the call fails", async () => {
    let fail = false;
    const core = fakeCore({
      ...base(),
      get_keep_in_tray: () => false,
      set_keep_in_tray: () => {
        if (fail) throw "[SETTINGS_WRITE] Saving the keep-in-tray setting: disk is full";
        return null;
      },
    });
    set_bridge(core.bridge);
    render(<App />);
    await flush();
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    await flush();
    fireEvent.click(screen.getByRole("tab", { name: "Opening and closing" }));
    const toggle = screen.getByRole("switch", { name: /Keep running in the tray/ }) as HTMLInputElement;
    fail = true;
    fireEvent.click(toggle);
    await flush();
    expect(toggle.checked).toBe(false);
    // The failure is shown and logged, not swallowed.
    expect(screen.getByRole("alert").textContent).toContain("Tavrin couldn't save this setting");
    expect(error_log.list()).toMatchObject([{ message: "Tavrin couldn't save this setting", scope: "Projects" }]);
    fail = false;
    fireEvent.click(toggle);
    await flush();
    expect(toggle.checked).toBe(true);
    expect(core.calls.filter((c) => c.command === "set_keep_in_tray")).toHaveLength(2);
    // The section about opening with Live is hidden only for its own switch: that command is not in this core.
    expect(screen.queryByRole("switch", { name: /Open Tavrin when Ableton starts/ })).toBeNull();
  });

  it("a library read that fails after a good one keeps the data under the stale banner, then recovers", async () => {
    let fail = false;
    const core = fakeCore({
      ...base(),
      list_projects: () => [project()],
      list_saved_sessions: () => {
        if (fail) throw "[LIBRARY_OPEN/DB_LOCKED] Opening your library: database is locked";
        return [take()];
      },
    });
    set_bridge(core.bridge);
    render(<App />);
    await flush();
    fail = true;
    await flush(30_000);
    expect(screen.getByText("Project library refresh failed")).toBeTruthy();
    expect(screen.getByText(/Opening your library: database is locked/)).toBeTruthy();
    // Logged once for the failure, not once per poll.
    await flush(60_000);
    expect(error_log.list().map((e) => e.message)).toEqual([
      "Tavrin could not read the project library (Opening your library: database is locked).",
    ]);
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Retry library" }));
    await flush();
    expect(screen.queryByText("Project library refresh failed")).toBeNull();
  });

  it("a failing command shows one failure notice and one error-log entry", async () => {
    const core = fakeCore({ ...base(), is_onboarding_complete: () => false, get_connection_status: () => status({ last_heartbeat_ms: Date.now() }) });
    set_bridge(core.bridge);
    render(<App />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Enter Tavrin" }));
    await flush();
    expect(screen.getAllByRole("alert")).toHaveLength(1);
    expect(screen.getByText("Command complete_onboarding not found")).toBeTruthy();
    expect(error_log.list()).toHaveLength(1);
    expect(error_log.list()[0]).toMatchObject({ scope: "Setup", detail: "Command complete_onboarding not found" });
  });

  it("an unanswered first-run question means setup; finishing it opens the surfaces directly", async () => {
    let done = false;
    const core = fakeCore({
      ...base(),
      is_onboarding_complete: () => {
        throw "[APP_DATA_DIR] Finding Tavrin's settings folder: no home";
      },
      get_connection_status: () => status({ last_heartbeat_ms: Date.now(), bridge_version: "1.0.0" }),
      complete_onboarding: () => {
        done = true;
        return null;
      },
    });
    set_bridge(core.bridge);
    render(<App />);
    await flush();
    expect(screen.queryByRole("navigation")).toBeNull();
    fireEvent.change(screen.getByLabelText(/^Producer name/), { target: { value: "Ann" } });
    expect(localStorage.getItem("tavrin-studio.producer-name")).toBe("Ann");
    fireEvent.click(screen.getByRole("button", { name: "Enter Tavrin" }));
    await flush();
    expect(done).toBe(true);
    expect(screen.getByRole("navigation")).toBeTruthy();
    expect(core.count("detect_bridge_install_targets")).toBe(2); // the screen's, then the shell's once complete
  });

  it("the capture readout follows heartbeats and turns to not connected when they stop", async () => {
    let beat = Date.now();
    const core = fakeCore({
      ...base(),
      get_connection_status: () => status({ last_heartbeat_ms: beat }),
      list_saved_sessions: () => [take({ id: "session-5", ended_at_ms: null, capture_status: "active", project_name: "Nightdrive" })],
    });
    set_bridge(core.bridge);
    render(<App />);
    await flush();
    expect(screen.getByLabelText(/^Capturing · Nightdrive\./)).toBeTruthy();
    beat = Date.now() - 60_000;
    await flush(7000);
    expect(screen.getByLabelText(/^Ableton not connected\./)).toBeTruthy();
  });

  it("events the page missed make it read the library afresh at once", async () => {
    const core = fakeCore({ ...base(), get_connection_status: () => status({ last_heartbeat_ms: Date.now() }) });
    set_bridge(core.bridge);
    render(<App />);
    await flush();
    const reads = core.count("list_saved_sessions");
    await act(async () => core.emit(EVENTS_MISSED, { missed: 40_000 }));
    await flush();
    expect(core.count("list_saved_sessions")).toBe(reads + 1);
  });

  it("asks for the long startup reads once the library arrives, and again only when a take ends or a project comes", async () => {
    // The first library reply comes after the first draw, as it does over a large library.
    const done = take({ id: "session-0" });
    let takes = [done, take({ id: "session-1", ended_at_ms: null, capture_status: "active" })];
    let projects = [project({ id: "p1" })];
    const later = <T,>(value: () => T) => new Promise<T>((resolve) => setTimeout(() => resolve(value()), 200));
    const core = fakeCore({
      ...base(),
      list_saved_sessions: () => later(() => takes),
      list_projects: () => later(() => projects),
      get_achievement_facts: () => EMPTY_FACTS,
      organize_folder_summaries: () => [],
    });
    set_bridge(core.bridge);
    render(<App />);
    await flush(100);
    expect([core.count("get_achievement_facts"), core.count("organize_folder_summaries")]).toEqual([0, 0]);
    await flush(1000);
    expect([core.count("get_achievement_facts"), core.count("organize_folder_summaries")]).toEqual([1, 1]);

    // The library is read again every 30 s; an unchanged one asks for nothing.
    await flush(30_000);
    expect(core.count("list_saved_sessions")).toBe(2);
    expect([core.count("get_achievement_facts"), core.count("organize_folder_summaries")]).toEqual([1, 1]);

    takes = [done, take({ id: "session-1", ended_at_ms: 5000 })];
    await flush(30_000);
    expect([core.count("get_achievement_facts"), core.count("organize_folder_summaries")]).toEqual([2, 1]);

    projects = [...projects, project({ id: "p2" })];
    await flush(30_000);
    expect([core.count("get_achievement_facts"), core.count("organize_folder_summaries")]).toEqual([3, 2]);
  });

  it("capture confirmations at a fast capture rate redraw nothing: the sidebar's readout never shows them", async () => {
    const core = fakeCore({
      ...base(),
      get_connection_status: () => status({ last_heartbeat_ms: Date.now() }),
      list_saved_sessions: () => [take({ id: "session-5", ended_at_ms: null, capture_status: "active", project_name: "Nightdrive" })],
    });
    set_bridge(core.bridge);
    render(<App />);
    await flush();
    const redraws = vi.mocked(surface_label).mock.calls.length;
    const readings = vi.mocked(capture_reading).mock.calls.length;
    for (let i = 0; i < 50; i++)
      await act(async () => core.emit("tavrin-capture-activity", { saved_at_ms: Date.now(), session_id: "session-5", title: `Turn ${i}` }));
    expect(vi.mocked(surface_label).mock.calls.length).toBe(redraws);
    expect(vi.mocked(capture_reading).mock.calls.length).toBe(readings);
    expect(screen.getByLabelText(/^Capturing · Nightdrive\./)).toBeTruthy();
  });

  it("an open take counts as capturing only while Live is there", async () => {
    let beat: number | null = Date.now();
    const core = fakeCore({
      ...base(),
      get_connection_status: () => (beat === null ? status({ connected: false, last_heartbeat_ms: null }) : status({ last_heartbeat_ms: beat })),
      list_projects: () => [project({ id: "p1" })],
      list_saved_sessions: () => [take({ id: "session-5", project_id: "p1", ended_at_ms: null, capture_status: "active" })],
    });
    set_bridge(core.bridge);
    render(<App />);
    await flush();
    fireEvent.keyDown(window, { key: "1", code: "Digit1", altKey: true });
    expect(screen.getByText("capturing now").nextElementSibling?.textContent).toBe("1");
    beat = null;
    await flush(1000);
    expect(screen.getByText("capturing now").nextElementSibling?.textContent).toBe("0");
    // The start screen counts no capture either.
    fireEvent.click(screen.getByRole("button", { name: "Return to startup screen" }));
    expect(screen.getByText("capturing").nextElementSibling?.textContent).toBe("0");
  });

  it("heartbeats and polls that bring nothing new redraw no screen, and a heartbeat gone stale still ends the capture", async () => {
    let beat = Date.now();
    const core = fakeCore({
      ...base(),
      get_connection_status: () => status({ last_heartbeat_ms: beat }),
      list_projects: () => [project({ id: "p1" })],
      list_saved_sessions: () => [take({ id: "session-5", project_id: "p1", ended_at_ms: null, capture_status: "active" })],
    });
    set_bridge(core.bridge);
    render(<App />);
    await flush();
    fireEvent.keyDown(window, { key: "1", code: "Digit1", altKey: true });
    await flush();
    const redraws = vi.mocked(useFrame).mock.calls.length;
    for (let i = 0; i < 12; i++) {
      beat = Date.now();
      await flush(1000);
    }
    expect(core.count("list_saved_sessions")).toBeGreaterThanOrEqual(3);
    expect(vi.mocked(useFrame).mock.calls.length).toBe(redraws);
    expect(screen.getByText("capturing now").nextElementSibling?.textContent).toBe("1");
    // Live still connected but silent: the same status every second, and the take stops counting as captured.
    await flush(HEARTBEAT_STALE_MS + 1000);
    expect(screen.getByText("capturing now").nextElementSibling?.textContent).toBe("0");
  });

  it("the restart notice shows only for the script this build put in place, and holds through a heartbeat gap", async () => {
    let reply = status({ last_heartbeat_ms: Date.now(), bridge_version: "1.1.0" });
    const core = fakeCore({
      ...base(),
      get_connection_status: () => reply,
      detect_bridge_install_targets: () => ({ installed_dir: "/u/Remote Scripts/Tavrin", script_version: "1.2.0", installed_script_version: "1.2.0" }),
    });
    set_bridge(core.bridge);
    render(<App />);
    await flush();
    const notice = () => screen.queryByText("Restart Ableton to finish updating");
    expect(notice()).toBeTruthy();
    reply = status({ connected: false, last_heartbeat_ms: null, bridge_version: null });
    await flush(3000);
    expect(notice()).toBeTruthy();
    reply = status({ last_heartbeat_ms: Date.now(), bridge_version: "1.2.0" });
    await flush(1000);
    expect(notice()).toBeNull();
  });

  it("a crashed screen shows the restart page and its entry survives the restart", async () => {
    const Boom = () => {
      throw new Error("kaboom");
    };
    const { ErrorBoundary } = await import("../components/ErrorBoundary");
    const reload = vi.fn();
    render(
      <ErrorBoundary reload={reload}>
        <Boom />
      </ErrorBoundary>,
    );
    expect(screen.getByText("This screen stopped unexpectedly.")).toBeTruthy();
    expect(screen.getByText("kaboom")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Restart Tavrin" }));
    expect(reload).toHaveBeenCalled();
    error_log.clear();
    error_log.restore_carried();
    expect(error_log.list().map((e) => e.message)).toEqual(["Tavrin hit an unexpected screen error."]);
  });

  // The guided tour; the first two clear the taken mark that every test here starts with.
  const library = () => ({
    ...base(),
    list_projects: () => [project({ id: "p1", display_name: "My Own Song" })],
    list_saved_sessions: () => [take({ id: "session-1", project_id: "p1" })],
    rename_project: () => null,
  });

  it("a first launch tours the sample song, holds back the real library and gives it back when skipped", async () => {
    localStorage.removeItem("tavrin-studio.tour.v1");
    const core = fakeCore(library());
    set_bridge(core.bridge);
    render(<App />);
    await flush(400);
    expect(screen.getByText("Tour · step 1 of 14")).toBeTruthy();
    expect(screen.getByText("Nightdrive (sample)")).toBeTruthy();
    expect(screen.queryByText("My Own Song")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Start tour" }));
    await flush(400);
    expect(screen.getByText("Is Tavrin listening?")).toBeTruthy();

    fireEvent.keyDown(window, { key: "Escape" });
    await flush(400);
    expect(localStorage.getItem("tavrin-studio.tour.v1")).toBe("skipped");
    expect(screen.queryByText(/Tour · step/)).toBeNull();
    expect(screen.getByText("My Own Song")).toBeTruthy();
    expect(screen.queryByText("Nightdrive (sample)")).toBeNull();
  });

  it("refuses changes to the sample song while the tour runs, and lets the producer's own through", async () => {
    localStorage.removeItem("tavrin-studio.tour.v1");
    const core = fakeCore(library());
    set_bridge(core.bridge);
    render(<App />);
    await flush(400);
    const { invoke } = await import("../lib/bridge");
    await expect(invoke("rename_project", { projectId: "preview-project", displayName: "X" })).rejects.toBe(
      "This is the tour's sample song, so changes to it aren't saved. Finish or skip the tour to work on your own projects.",
    );
    await expect(invoke("rename_capture", { sessionId: "report-preview-current", name: "X" })).rejects.toMatch(/sample song/);
    await expect(invoke("rename_project", { projectId: "p1", displayName: "X" })).resolves.toBeNull();
    expect(core.count("rename_project")).toBe(1);
  });

  it("a taken tour does not start again", async () => {
    localStorage.setItem("tavrin-studio.tour.v1", "skipped");
    set_bridge(fakeCore(library()).bridge);
    render(<App />);
    await flush(400);
    expect(screen.queryByText(/Tour · step/)).toBeNull();
    expect(screen.getByText("My Own Song")).toBeTruthy();
  });
});

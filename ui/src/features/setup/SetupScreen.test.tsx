import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { set_bridge, type Bridge } from "../../lib/bridge";
import { error_log } from "../../lib/errorLog";
import { read_journey } from "../../lib/journey";
import { status } from "../../test/fixtures";
import type { ConnectionStatus } from "../../lib/types";
import SetupScreen from "./SetupScreen";

const LIB = "/home/ann/Music/Ableton/User Library";
const detected = (over: Record<string, unknown> = {}) => ({
  candidates: [{ path: LIB, exists: true }],
  recommended: LIB,
  installed_dir: null,
  unavailable_remembered_root: null,
  script_version: "1.1.1",
  installed_script_version: null,
  ...over,
});

type Handler = (args: Record<string, unknown>) => unknown;

function fakeCore(handlers: Record<string, Handler>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const bridge: Bridge = {
    door: { kind: "app" },
    is_desktop: true,
    invoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      calls.push({ command, args });
      const handler = handlers[command];
      if (!handler) throw `Command ${command} not found`;
      return (await handler(args)) as T;
    },
    listen: () => () => {},
  };
  set_bridge(bridge);
  return calls;
}

const away = status({ connected: false, last_heartbeat_ms: null, bridge_version: null });
const live = (bridge_version: string | null) => status({ connected: true, last_heartbeat_ms: Date.now(), bridge_version });

function show(connection: ConnectionStatus, over: Partial<Parameters<typeof SetupScreen>[0]> = {}) {
  const props = {
    checking: false,
    connection,
    producerName: "",
    onProducerName: () => {},
    onComplete: async () => {},
    onReport: () => {},
    ...over,
  };
  const view = render(<SetupScreen {...props} />);
  return { ...view, again: (next: Partial<typeof props>) => view.rerender(<SetupScreen {...props} {...next} />) };
}

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const field = () => screen.getByLabelText("Ableton User Library") as HTMLInputElement;
const installButton = () => screen.getByRole("button", { name: "Install Control Surface" }) as HTMLButtonElement;
const names = () => read_journey().map((e) => e.name);

describe("setup screen", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    localStorage.clear();
    error_log.clear();
  });
  afterEach(() => {
    cleanup();
    set_bridge(null);
    vi.useRealTimers();
  });

  it("while the gate is still asking it calls nothing and records nothing", async () => {
    const calls = fakeCore({ detect_bridge_install_targets: () => detected() });
    show(away, { checking: true });
    await flush(1000);
    expect(calls).toEqual([]);
    expect(read_journey()).toEqual([]);
    expect(screen.getByText("SETUP · PREPARING")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Preparing this machine" })).toBeTruthy();
  });

  it("walks install → connect → ready → enter, recording the journey without a path", async () => {
    const calls = fakeCore({
      detect_bridge_install_targets: () => detected(),
      install_bridge: (args) => ({ installed_dir: `${args.targetRoot}/Remote Scripts/Tavrin`, files: [], removed: [], script_version: "1.1.1" }),
    });
    const onComplete = vi.fn(async () => {});
    const view = show(away, { onComplete });
    await flush();
    expect(field().value).toBe(LIB);
    expect(screen.getByText("Included script v1.1.1")).toBeTruthy();
    fireEvent.click(installButton());
    await flush();
    expect(calls.find((c) => c.command === "install_bridge")?.args).toEqual({ targetRoot: LIB });
    expect(screen.getByText("SETUP · 03")).toBeTruthy();
    expect(screen.getByText(`${LIB}/Remote Scripts/Tavrin`).closest("p")?.textContent).toBe(`Installed at ${LIB}/Remote Scripts/Tavrin`);
    expect(screen.getByText("Waiting for Ableton to connect")).toBeTruthy();

    view.again({ connection: live("1.1.1") });
    await flush();
    expect(screen.getByRole("heading", { name: "Your studio is connected." })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Enter Tavrin" }));
    await flush();
    expect(onComplete).toHaveBeenCalledTimes(1);

    expect(names()).toEqual([
      "setup_opened",
      "setup_library_detected",
      "setup_install_started",
      "setup_install_succeeded",
      "setup_waiting_for_live",
      "setup_live_connected",
      "setup_completed",
    ]);
    const details = Object.fromEntries(read_journey().map((e) => [e.name, e.details]));
    expect(details.setup_library_detected).toEqual({ candidates: 1, existing_script: false, recommended_kind: "custom_folder" });
    expect(details.setup_install_succeeded).toEqual({ version: "1.1.1", library_kind: "custom_folder" });
    expect(JSON.stringify(read_journey())).not.toContain("/home/ann");
  });

  it("says that Live's default library is not there yet, and only while that folder is the one in the field", async () => {
    fakeCore({ detect_bridge_install_targets: () => detected({ candidates: [{ path: LIB, exists: false }] }) });
    show(away);
    await flush();
    const note = "This is where Ableton keeps its User Library. It isn't there yet: installing makes it.";
    expect(screen.getByText(note)).toBeTruthy();
    expect(screen.getByText("New User Library")).toBeTruthy();
    expect(screen.queryByText("Library located")).toBeNull();
    fireEvent.change(field(), { target: { value: "/media/ann/Live/User Library" } });
    expect(screen.queryByText(note)).toBeNull();
  });

  it("offers existing candidates only when there are two or more, and keeps blank paths from installing", async () => {
    fakeCore({
      detect_bridge_install_targets: () =>
        detected({
          recommended: null,
          candidates: [
            { path: "/a/User Library", exists: true },
            { path: "/gone/User Library", exists: false },
            { path: "/b/User Library", exists: true },
          ],
          unavailable_remembered_root: "/old/User Library",
        }),
    });
    show(away);
    await flush();
    expect(field().value).toBe("");
    expect(installButton().disabled).toBe(true);
    const group = screen.getByRole("group", { name: "Detected Ableton libraries" });
    expect([...group.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["/a/User Library", "/b/User Library"]);
    expect(screen.getByText("/old/User Library").closest("p")?.textContent).toBe("The previous library at /old/User Library is unavailable.");
    fireEvent.click(screen.getByRole("button", { name: "/b/User Library" }));
    expect(field().value).toBe("/b/User Library");
    fireEvent.change(field(), { target: { value: "   " } });
    expect(installButton().disabled).toBe(true);
  });

  it("a failed install shows the command's text, records it under Setup and stays on install", async () => {
    const refusal = "That folder does not look like an Ableton User Library — it has none of Presets, Templates.";
    fakeCore({ detect_bridge_install_targets: () => detected(), install_bridge: () => Promise.reject(refusal) });
    show(away);
    await flush();
    fireEvent.change(field(), { target: { value: " /tmp/x " } });
    fireEvent.click(installButton());
    await flush();
    const notice = screen.getByRole("alert");
    expect(notice.querySelector(".failure-title")?.textContent).toBe("Couldn't install the control surface");
    expect(notice.querySelector(".failure-detail")?.textContent).toBe(refusal);
    expect(screen.getByText("SETUP · 02")).toBeTruthy();
    expect(installButton().disabled).toBe(false);
    expect(error_log.list()).toMatchObject([{ scope: "Setup", message: "Couldn't install the control surface" }]);
    expect(names().slice(-2)).toEqual(["setup_install_started", "setup_install_failed"]);
  });

  it("Browse fills the field from the picker, starting at the field; a failing picker says what to do instead", async () => {
    let picker: Handler = () => "/picked/User Library";
    const calls = fakeCore({ detect_bridge_install_targets: () => detected(), "plugin:dialog|open": (a) => picker(a) });
    show(away);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Browse…" }));
    await flush();
    expect(calls.at(-1)?.args).toMatchObject({ directory: true, multiple: false, title: "Choose your Ableton User Library", defaultPath: LIB });
    expect(field().value).toBe("/picked/User Library");
    expect(read_journey().at(-1)).toMatchObject({ name: "setup_library_browsed", details: { library_kind: "custom_folder" } });

    picker = () => null;
    fireEvent.click(screen.getByRole("button", { name: "Browse…" }));
    await flush();
    expect(field().value).toBe("/picked/User Library");

    picker = () => Promise.reject("The folder picker is not available here.");
    fireEvent.click(screen.getByRole("button", { name: "Browse…" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Couldn't open the folder picker");
    expect(screen.getByRole("alert").textContent).toContain("Type or paste the User Library path into the field instead.");
    expect(field().value).toBe("/picked/User Library");
  });

  it("says it is still waiting after 45 s in connect, and starts the 45 s again on re-entry", async () => {
    fakeCore({ detect_bridge_install_targets: () => detected({ installed_dir: `${LIB}/Remote Scripts/Tavrin` }) });
    const view = show(away);
    await flush();
    await flush(44_999);
    expect(screen.getByText("Waiting for Ableton to connect")).toBeTruthy();
    await flush(1);
    expect(screen.getByText("Still waiting for Ableton")).toBeTruthy();

    view.again({ connection: live("1.1.1") });
    await flush();
    expect(screen.getByText("SETUP · READY")).toBeTruthy();
    view.again({ connection: away });
    await flush(44_000);
    expect(screen.getByText("Waiting for Ableton to connect")).toBeTruthy();
    await flush(1_000);
    expect(screen.getByText("Still waiting for Ableton")).toBeTruthy();
  });

  it("an older script running in Live stops in connect with a restart line naming the running version first", async () => {
    fakeCore({ detect_bridge_install_targets: () => detected({ installed_dir: `${LIB}/Remote Scripts/Tavrin` }) });
    show(live("1.0.0"));
    await flush(60_000);
    expect(screen.getByText("Restart Ableton to load the current script")).toBeTruthy();
    expect(screen.getByText("Live is still running v1.0.0; Tavrin installed v1.1.1.")).toBeTruthy();
    expect(screen.getByText("Restart required")).toBeTruthy();
  });

  it("choosing a different library goes back to install with the field as it was", async () => {
    fakeCore({ detect_bridge_install_targets: () => detected({ installed_dir: `${LIB}/Remote Scripts/Tavrin` }) });
    show(away);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Choose a different User Library" }));
    expect(field().value).toBe(LIB);
    expect(screen.getByText("Ready to install")).toBeTruthy();
  });

  it("a failed detection offers Check again, which asks once more", async () => {
    let answer: Handler = () => Promise.reject("[APP_DATA_DIR] Finding Tavrin's settings folder: no home");
    const calls = fakeCore({ detect_bridge_install_targets: (a) => answer(a) });
    show(away);
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Couldn't check your Ableton setup");
    answer = () => detected();
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await flush();
    expect(calls.filter((c) => c.command === "detect_bridge_install_targets")).toHaveLength(2);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("SETUP · 02")).toBeTruthy();
  });

  it("drops a detection that arrives after the screen went away", async () => {
    let arrive: (v: unknown) => void = () => {};
    fakeCore({ detect_bridge_install_targets: () => new Promise((done) => (arrive = done)) });
    const view = show(away);
    await flush();
    view.unmount();
    arrive(detected());
    await flush();
    expect(names()).toEqual(["setup_opened"]);
  });

  it("a failed completion keeps the screen and enables Enter Tavrin again", async () => {
    fakeCore({ detect_bridge_install_targets: () => detected() });
    show(live(null), { onComplete: () => Promise.reject("[INSTALL_PREFS_WRITE] Saving the install settings: Is a directory (os error 21)") });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Enter Tavrin" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Couldn't save that setup is complete");
    expect(screen.getByRole("alert").textContent).toContain("Choose Enter Tavrin again. The control surface is installed and stays installed.");
    expect((screen.getByRole("button", { name: "Enter Tavrin" }) as HTMLButtonElement).disabled).toBe(false);
    expect(names()).not.toContain("setup_completed");
  });
});

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FrameContext, type FrameApi } from "../../components/frameContext";
import { set_bridge, type Bridge } from "../../lib/bridge";
import { read_presentation } from "../../lib/presentation";
import { status } from "../../test/fixtures";
import type { ConnectionStatus } from "../../lib/types";
import SettingsPage from "./SettingsPage";

function open_whats_running(connection: ConnectionStatus, detection: unknown, calls: [string, unknown][] = []) {
  const replies: Record<string, unknown> = {
    install_bridge: { installed_dir: "/u/Music/Ableton/User Library/Remote Scripts/Tavrin", script_version: "1.1.1" },
    "plugin:app|version": "1.1.1",
    detect_bridge_install_targets: detection,
    get_bridge_metrics: { capture_port_conflict: false },
    get_open_with_ableton: false,
    get_keep_in_tray: true,
  };
  const bridge: Bridge = {
    door: { kind: "app" },
    is_desktop: true,
    invoke: async <T,>(command: string, args?: unknown) => {
      calls.push([command, args]);
      if (!(command in replies)) throw `Command ${command} not found`;
      return replies[command] as T;
    },
    listen: () => () => {},
  };
  set_bridge(bridge);
  render(
    <FrameContext.Provider value={{ show_failure: () => {} } as unknown as FrameApi}>
      <SettingsPage
        presentation={read_presentation()}
        onPresentation={() => {}}
        prefersLight={false}
        connection={connection}
        desktop
        shortcuts={[]}
        onClose={() => {}}
      />
    </FrameContext.Provider>,
  );
  fireEvent.click(screen.getByRole("tab", { name: "What's running" }));
}

const row = (label: string) => screen.getByText(label).nextElementSibling as HTMLElement;
const verdict = () => document.querySelector(".verdict strong")?.textContent;

describe("What's running", () => {
  afterEach(() => {
    cleanup();
    set_bridge(null);
  });

  it("an older script in Live with an older copy on disk says the copy is out of date, the running version marked", async () => {
    open_whats_running(status({ last_heartbeat_ms: Date.now(), bridge_version: "1.0.0" }), {
      installed_dir: "/u/User Library/Remote Scripts/Tavrin",
      script_version: "1.1.1",
      installed_script_version: null,
    });
    await act(async () => {});
    expect(verdict()).toBe("The script in Live's folder is out of date");
    expect(screen.getByText(/the copy there has no version Tavrin can read/)).toBeTruthy();
    expect(document.querySelector(".verdict")!.textContent).not.toMatch(/unknown/);
    expect(row("Script running").textContent).toBe("1.0.0");
    expect(row("Script running").className).toBe("mismatch");
    expect(row("Tavrin app").textContent).toBe("1.1.1");
  });

  it("with Live away the running row reads unknown, and a backslash folder is shown with backslashes", async () => {
    open_whats_running(status({ connected: false, last_heartbeat_ms: null, bridge_version: "1.0.0" }), {
      installed_dir: "C:\\Users\\Ann/Documents/Ableton/User Library/Remote Scripts/Tavrin",
      script_version: "1.1.1",
      installed_script_version: "1.1.1",
    });
    await act(async () => {});
    expect(verdict()).toBe("Ableton isn't talking to Tavrin");
    expect(row("Script running").textContent).toBe("unknown");
    expect(row("Installed at").textContent).toBe("C:\\Users\\Ann\\Documents\\Ableton\\User Library\\Remote Scripts\\Tavrin");
  });

  it("a current copy on disk with an older script in Live asks for a restart", async () => {
    open_whats_running(status({ last_heartbeat_ms: Date.now(), bridge_version: "1.0.0" }), {
      installed_dir: "/u/User Library/Remote Scripts/Tavrin",
      script_version: "1.1.1",
      installed_script_version: "1.1.1",
    });
    await act(async () => {});
    expect(verdict()).toBe("Restart Ableton");
  });

  it("a newer script in Live is not marked out of date", async () => {
    open_whats_running(status({ last_heartbeat_ms: Date.now(), bridge_version: "2.4.0" }), {
      installed_dir: null,
      script_version: "1.1.1",
      installed_script_version: null,
    });
    await act(async () => {});
    expect(verdict()).toBe("Ableton runs a newer script");
    expect(row("Script running").className).toBe("");
    expect(screen.queryByRole("button", { name: "Install" })).toBeNull();
  });

  it("an out-of-date copy on disk can be rewritten from here, into the library that holds it", async () => {
    const calls: [string, unknown][] = [];
    Object.defineProperty(HTMLInputElement.prototype, "scrollWidth", { configurable: true, get: () => 640 });
    open_whats_running(
      status({ last_heartbeat_ms: Date.now(), bridge_version: "1.0.0" }),
      {
        installed_dir: "/u/Music/Ableton/User Library/Remote Scripts/Tavrin",
        script_version: "1.1.1",
        installed_script_version: "1.0.0",
        recommended: "/u/Music/Ableton/User Library",
      },
      calls,
    );
    await act(async () => {});
    expect(verdict()).toBe("The script in Live's folder is out of date");
    // A long library path shows its end, which tells which library it is; the whole path on hover.
    const field = screen.getByLabelText("Ableton User Library") as HTMLInputElement;
    expect([field.scrollLeft, field.title]).toEqual([field.scrollWidth, "/u/Music/Ableton/User Library"]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Install" })));
    expect(calls.filter(([c]) => c === "install_bridge")).toEqual([["install_bridge", { targetRoot: "/u/Music/Ableton/User Library" }]]);
    delete (HTMLInputElement.prototype as { scrollWidth?: number }).scrollWidth;
  });

  it("says which newer copy the start-up replaced, where, and with which version", async () => {
    const installed_dir = "/u/Music/Ableton/User Library/Remote Scripts/Tavrin";
    open_whats_running(status({ connected: false, last_heartbeat_ms: null }), {
      installed_dir,
      script_version: "1.1.1",
      installed_script_version: "1.1.1",
      recommended: "/u/Music/Ableton/User Library",
      replaced_at_startup: { installed_dir, replaced: "2.4.0", shipped: "1.1.1" },
    });
    await act(async () => {});
    expect(
      screen.getByText(
        "Tavrin replaced v2.4.0 in /u/Music/Ableton/User Library/Remote Scripts/Tavrin with v1.1.1, the version this build ships. Update Tavrin to use the newer script.",
      ),
    ).toBeTruthy();
    // The copy now matches this build: nothing to install over it.
    expect(screen.queryByRole("button", { name: "Install" })).toBeNull();
  });

  it("with no script installed, installs into the suggested library and reads the install again", async () => {
    const calls: [string, unknown][] = [];
    open_whats_running(
      status({ connected: false, last_heartbeat_ms: null }),
      { installed_dir: null, script_version: "1.1.1", installed_script_version: null, recommended: "/u/Music/Ableton/User Library" },
      calls,
    );
    await act(async () => {});
    expect(verdict()).toBe("No script installed yet");
    expect((screen.getByLabelText("Ableton User Library") as HTMLInputElement).value).toBe("/u/Music/Ableton/User Library");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Install" })));
    expect(calls.filter(([c]) => c === "install_bridge")).toEqual([["install_bridge", { targetRoot: "/u/Music/Ableton/User Library" }]]);
    expect(calls.filter(([c]) => c === "detect_bridge_install_targets").length).toBe(2);
    expect(screen.getByText(/^Installed in \/u\/Music\/Ableton\/User Library\/Remote Scripts\/Tavrin\. Restart Ableton/)).toBeTruthy();
  });
});

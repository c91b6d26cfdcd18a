import { describe, expect, it } from "vitest";
import { bridge_state, compare_versions, running_verdict, setup_notice, type BridgeState } from "./bridgeState";
import type { ConnectionStatus, InstallDetection } from "./types";

const ours: InstallDetection = { installed_dir: "/u/Remote Scripts/Tavrin", script_version: "1.2.0", installed_script_version: "1.2.0" };

describe("setup notice", () => {
  it.each<[string, BridgeState, string | null, InstallDetection | null, boolean, string | null]>([
    ["Live runs an older script than the one this build put in place", "restart-required", "1.1.0", ours, true, "restart-required"],
    ["the same, across a heartbeat gap (last version kept)", "installed-not-wired", "1.1.0", ours, true, "restart-required"],
    ["Live runs the script this build put in place", "ready", "1.2.0", ours, true, null],
    ["Live runs a newer script than the one this build put in place", "restart-required", "2.4.0", ours, true, null],
    ["Live runs a newer script and nothing was installed", "restart-required", "1.3.0", { installed_dir: null, script_version: "1.2.0" }, true, null],
    ["the copy in Live's folder is not the one this build ships", "restart-required", "1.1.0", { ...ours, installed_script_version: "1.1.0" }, true, null],
    ["Live never reported a version", "ready", null, ours, true, null],
    ["installed, Live never connected", "installed-not-wired", null, ours, false, "installed-not-wired"],
    ["installed, Live was connected before", "installed-not-wired", null, ours, true, null],
    ["nothing installed yet", "first-run", null, null, false, null],
  ])("%s", (_name, state, running, install, ever, expected) => {
    expect(setup_notice(state, running, install, ever)).toBe(expected);
  });
});

describe("the health verdict in What's running", () => {
  const on = (bridge_version: string | null) => ({ connected: true, bridge_version }) as unknown as ConnectionStatus;
  const off = { connected: false, bridge_version: null } as unknown as ConnectionStatus;
  const shipped = (installed_script_version: string | null | undefined, installed_dir: string | null = "/u/Remote Scripts/Tavrin") =>
    ({ installed_dir, script_version: "1.2.0", installed_script_version }) as InstallDetection;
  it.each<[string, ConnectionStatus, InstallDetection | null, boolean, string, Record<string, string> | undefined]>([
    ["another instance holds the port", on("1.2.0"), shipped("1.2.0"), true, "Another Tavrin has the capture port", undefined],
    ["older Live script, older copy on disk", on("1.1.0"), shipped("1.1.0"), false, "The script in Live's folder is out of date",
      { path: "/u/Remote Scripts/Tavrin", installed: "1.1.0", shipped: "1.2.0" }],
    ["older Live script, copy on disk without a version", on("1.1.0"), shipped(null), false, "The script in Live's folder is out of date",
      { path: "/u/Remote Scripts/Tavrin", shipped: "1.2.0" }],
    ["older copy on disk that the start-up could not rewrite", on("1.1.0"),
      { ...shipped("1.1.0"), repair_failed_at_startup: { installed_dir: "/u/Remote Scripts/Tavrin", reason: "Permission denied" } },
      false, "Tavrin can't rewrite the script in Live's folder", { path: "/u/Remote Scripts/Tavrin", shipped: "1.2.0" }],
    ["the same while Live is away", off,
      { ...shipped("1.1.0"), repair_failed_at_startup: { installed_dir: "/u/Remote Scripts/Tavrin", reason: "Permission denied" } },
      false, "Tavrin can't rewrite the script in Live's folder", { path: "/u/Remote Scripts/Tavrin", shipped: "1.2.0" }],
    ["a refused repair of another folder changes nothing here", on("1.1.0"),
      { ...shipped("1.1.0"), repair_failed_at_startup: { installed_dir: "/other/Remote Scripts/Tavrin", reason: "Permission denied" } },
      false, "The script in Live's folder is out of date", { path: "/u/Remote Scripts/Tavrin", installed: "1.1.0", shipped: "1.2.0" }],
    ["newer Live script than this build ships", on("2.4.0"), shipped("1.2.0"), false, "Ableton runs a newer script", { running: "2.4.0", shipped: "1.2.0" }],
    ["older Live script, no copy found in a known library", on("1.1.0"), shipped(null, null), false, "Tavrin can't find the script Ableton loads",
      { running: "1.1.0", shipped: "1.2.0" }],
    ["older Live script, current copy on disk", on("1.1.0"), shipped("1.2.0"), false, "Restart Ableton", { running: "1.1.0", shipped: "1.2.0" }],
    ["installed, no heartbeat", off, shipped("1.2.0"), false, "Ableton isn't talking to Tavrin", undefined],
    ["nothing installed", off, shipped(null, null), false, "No script installed yet", undefined],
    ["nothing detected (detection failed)", off, null, false, "No script installed yet", undefined],
    ["running the shipped script", on("1.2.0"), shipped("1.2.0"), false, "Script matches", undefined],
    ["connected without a version", on(null), shipped("1.2.0"), false, "Connected", undefined],
  ])("%s", (_name, connection, install, conflict, title, values) => {
    const verdict = running_verdict(bridge_state(connection, install), connection, install, conflict);
    expect(verdict.title).toBe(title);
    expect(verdict.values).toEqual(values);
  });
});

describe("version order", () => {
  it.each<[string, string, number | null]>([
    ["2.4.0", "1.1.1", 1],
    ["1.10", "1.9", 1],
    ["1.1.1", "1.1.1", 0],
    ["2", "2.0.0", 0],
    ["1.0.9", "1.1", -1],
    ["1.2.0-beta", "1.1", null],
    ["", "1.0", null],
  ])("%s against %s", (a, b, expected) => {
    expect(compare_versions(a, b)).toBe(expected);
  });
});

import { describe, expect, it } from "vitest";
import { setup_notice, type BridgeState } from "./bridgeState";
import type { InstallDetection } from "./types";

const ours: InstallDetection = { installed_dir: "/u/Remote Scripts/Tavrin", script_version: "1.2.0", installed_script_version: "1.2.0" };

describe("setup notice", () => {
  it.each<[string, BridgeState, string | null, InstallDetection | null, boolean, string | null]>([
    ["Live runs an older script than the one this build put in place", "restart-required", "1.1.0", ours, true, "restart-required"],
    ["the same, across a heartbeat gap (last version kept)", "installed-not-wired", "1.1.0", ours, true, "restart-required"],
    ["Live runs the script this build put in place", "ready", "1.2.0", ours, true, null],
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

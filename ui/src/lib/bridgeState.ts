// Whether the control surface Live runs is the one this build ships, and what to tell the producer.

import type { ConnectionStatus, InstallDetection } from "./types";

export type BridgeState = "first-run" | "installed-not-wired" | "restart-required" | "ready";

export function bridge_state(connection: ConnectionStatus, install: InstallDetection | null): BridgeState {
  const running = connection.bridge_version;
  const shipped = install?.script_version ?? null;
  if (connection.connected) {
    if (!running || !shipped || running === shipped) return "ready";
    return "restart-required";
  }
  return install?.installed_dir ? "installed-not-wired" : "first-run";
}

export type SetupNoticeKind = "restart-required" | "installed-not-wired";

// The notice above the surfaces. "Restart Ableton" only when the copy in Live's folder is the one
// this build ships (this program put it there or repaired it) and Live last reported another version;
// `last_running` is the version Live reported while connected, kept through heartbeat gaps so the
// notice stays put until Live really runs something else.
export function setup_notice(
  state: BridgeState,
  last_running: string | null,
  install: InstallDetection | null,
  ever_connected: boolean,
): SetupNoticeKind | null {
  const shipped = install?.script_version ?? null;
  const ours = !!install?.installed_dir && !!shipped && install?.installed_script_version === shipped;
  if (ours && last_running && last_running !== shipped) return "restart-required";
  if (state === "installed-not-wired" && !ever_connected) return "installed-not-wired";
  return null;
}

export type Tone = "action" | "waiting" | "ready";

export interface Verdict {
  tone: Tone;
  title: string;
  body: string;
  values?: Record<string, string>;
}

export function running_verdict(
  state: BridgeState,
  connection: ConnectionStatus,
  install: InstallDetection | null,
  port_conflict: boolean,
): Verdict {
  const running = connection.bridge_version ?? "";
  const shipped = install?.script_version ?? "";
  const installed = install?.installed_script_version ?? null;
  if (port_conflict) {
    return {
      tone: "action",
      title: "Another Tavrin has the capture port",
      body: "A second Tavrin is already running and receiving from Ableton. This window shows the same history but records nothing itself. Quit the other one from the system tray — closing its window only hides it.",
    };
  }
  // After a detection, a copy in Live's folder without a version is out of date too ({installed}: "unknown").
  if (state === "restart-required" && install && installed !== shipped) {
    return {
      tone: "action",
      title: "The script in Live's folder is out of date",
      body: "Ableton loads the script from {path}, and the copy there is v{installed}, not v{shipped}. Restarting Ableton would load the old one again. Quit Tavrin from the system tray and open it, so it can rewrite the script in that folder.",
      values: { path: install.installed_dir ?? "unknown", ...(installed ? { installed } : {}), shipped },
    };
  }
  if (state === "restart-required") {
    return {
      tone: "action",
      title: "Restart Ableton",
      body: "Ableton is still running script v{running}. This build ships v{shipped} and has already written it to disk — Live only reads that folder when it starts.",
      values: { running, shipped },
    };
  }
  if (state === "installed-not-wired") {
    return {
      tone: "action",
      title: "Ableton isn't talking to Tavrin",
      body: "The script is installed but no heartbeat is arriving. Either Live hasn't been restarted since it was installed, or Tavrin isn't selected under Preferences → Link/Tempo/MIDI → Control Surface.",
    };
  }
  if (state === "first-run") {
    return {
      tone: "waiting",
      title: "No script installed yet",
      body: "Tavrin hasn't installed its control surface into an Ableton User Library yet.",
    };
  }
  return running
    ? { tone: "ready", title: "Script matches", body: "Ableton is running the script this build ships." }
    : {
        tone: "ready",
        title: "Connected",
        body: "Ableton is connected but hasn't reported which script version it loaded, so Tavrin can't confirm it matches this build.",
      };
}

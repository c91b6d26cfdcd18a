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

// Dotted numeric versions compared part by part ("1.10" after "1.9", "2" equal to "2.0"); null when
// either is not such a version.
export function compare_versions(a: string, b: string): number | null {
  const parts = (v: string) => (/^\d+(\.\d+)*$/.test(v.trim()) ? v.trim().split(".").map(Number) : null);
  const x = parts(a);
  const y = parts(b);
  if (!x || !y) return null;
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return Math.sign(d);
  }
  return 0;
}

// Live runs a script newer than the one this build ships: nothing a restart or reinstall here mends.
export const running_newer = (running: string | null | undefined, shipped: string | null | undefined): boolean =>
  !!running && !!shipped && compare_versions(running, shipped) === 1;

// The copy in Live's folder is not the one this build ships (older or newer): installing again over
// it rewrites it now, without waiting for the next start.
export const installed_out_of_date = (install: InstallDetection | null): boolean =>
  !!install?.installed_dir && !!install.script_version && install.installed_script_version !== install.script_version;

// This run's start-up repair left the out-of-date copy Live loads as it was (read-only, say).
export const repair_failed_here = (install: InstallDetection | null): boolean =>
  installed_out_of_date(install) && install?.repair_failed_at_startup?.installed_dir === install?.installed_dir;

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
  if (ours && last_running && last_running !== shipped && !running_newer(last_running, shipped)) return "restart-required";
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
  if (state === "restart-required" && running_newer(running, shipped)) {
    return {
      tone: "waiting",
      title: "Ableton runs a newer script",
      body: "Ableton is running script v{running}, newer than v{shipped} that this build ships. Capture goes on; update Tavrin so the two match.",
      values: { running, shipped },
    };
  }
  // Live runs another version, and no copy was found in a User Library Tavrin knows.
  if (state === "restart-required" && install && !install.installed_dir) {
    return {
      tone: "action",
      title: "Tavrin can't find the script Ableton loads",
      body: "Ableton is running script v{running}, and Tavrin found no copy of it in a User Library it knows. Install v{shipped} into the User Library Ableton uses, then restart Ableton.",
      values: { running, shipped },
    };
  }
  // The start-up tried to rewrite that copy and could not: another restart would not either. Said
  // while Live is away too, since it would load that copy when it comes.
  if (repair_failed_here(install)) {
    return {
      tone: "action",
      title: "Tavrin can't rewrite the script in Live's folder",
      body: "Ableton loads the script from {path}, and the copy there is not v{shipped}. Tavrin tried to rewrite it when it started and was refused, so restarting Tavrin or Ableton won't change it. Let your user write to that folder and its files, then press Install below.",
      values: { path: install!.installed_dir!, shipped },
    };
  }
  if (state === "restart-required" && install?.installed_dir && installed !== shipped) {
    return {
      tone: "action",
      title: "The script in Live's folder is out of date",
      body: installed
        ? "Ableton loads the script from {path}, and the copy there is v{installed}, not v{shipped}. Restarting Ableton would load the old one again. Quit Tavrin from the system tray and open it, so it can rewrite the script in that folder."
        : "Ableton loads the script from {path}, and the copy there has no version Tavrin can read. Restarting Ableton would load it again. Quit Tavrin from the system tray and open it, so it can rewrite the script in that folder.",
      values: { path: install.installed_dir, ...(installed ? { installed } : {}), shipped },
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

// A folder written with backslashes is shown with backslashes throughout.
export function shown_path(path: string): string {
  return path.includes("\\") ? path.replace(/\//g, "\\") : path;
}

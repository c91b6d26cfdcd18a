// The setup screen's rules without React: which stage it shows, what its tiles say, and the library
// kind that journey events carry instead of a path.

export type Stage = "checking" | "install" | "connect" | "ready";
export type TileState = "active" | "complete" | "waiting";

export interface StageFacts {
  onboardingChecking: boolean;
  detected: boolean;
  installedDir: string | null;  // install result's, else detection's
  scriptVersion: string | null; // install result's, else detection's
  connected: boolean;
  runningVersion: string | null;
  choosingAgain: boolean;
}

export function restart_needed(f: StageFacts): boolean {
  return f.connected && !!f.scriptVersion && !!f.runningVersion && f.scriptVersion !== f.runningVersion;
}

export function derive_stage(f: StageFacts): Stage {
  if (f.onboardingChecking || !f.detected) return "checking";
  if (f.connected && !restart_needed(f)) return "ready";
  if (f.installedDir && !f.choosingAgain) return "connect";
  return "install";
}

export interface Tile {
  number: string;
  label: string;
  detail: string;
  state: TileState;
}

export function tiles(stage: Stage, f: StageFacts): Tile[] {
  const installed = !!f.installedDir && !f.choosingAgain;
  const live =
    stage === "ready"
      ? "Ableton connected"
      : restart_needed(f)
        ? "Restart required"
        : stage === "connect"
          ? "Waiting for Live…"
          : "Up next";
  return [
    { number: "01", label: "Your studio", detail: stage === "checking" ? "Finding Ableton…" : "Library located", state: stage === "checking" ? "active" : "complete" },
    {
      number: "02",
      label: "Control surface",
      detail: installed ? "Installed and verified" : "Ready to install",
      state: stage === "checking" ? "waiting" : stage === "install" ? "active" : "complete",
    },
    { number: "03", label: "Live connection", detail: live, state: stage === "ready" ? "complete" : stage === "connect" ? "active" : "waiting" },
  ];
}

// A folder as a journey detail: never the path, only where it sits.
export function library_kind(path: string): string {
  const p = path.trim().replace(/\\/g, "/").toLowerCase();
  if (p === "") return "unknown";
  if (p.includes("/onedrive/")) return "onedrive";
  if (/^[a-z]:\/users\/[^/]+\/documents\/ableton\/user library\/?$/.test(p)) return "windows_default";
  if (/^\/users\/[^/]+\/music\/ableton\/user library\/?$/.test(p)) return "mac_default";
  if (/^[d-z]:\//.test(p)) return "custom_drive";
  return "custom_folder";
}

export const STILL_WAITING_MS = 45_000;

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
  // The library on offer is Live's default one and is not there yet (install makes it).
  libraryToMake?: boolean;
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
    {
      number: "01",
      label: "Your studio",
      detail: stage === "checking" ? "Finding Ableton…" : f.libraryToMake && !installed ? "New User Library" : "Library located",
      state: stage === "checking" ? "active" : "complete",
    },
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

// The step a panel works on is the active tile: its number and the tiles' count, so the words above
// the panel count what the tiles show.
export function step_of(stage: Stage, f: StageFacts): { n: number; total: number } | null {
  const all = tiles(stage, f);
  const i = all.findIndex((tile) => tile.state === "active");
  return i < 0 ? null : { n: i + 1, total: all.length };
}

export function step_line(stage: Stage, f: StageFacts): string {
  const step = stage === "checking" || stage === "ready" ? null : step_of(stage, f);
  return step ? `SETUP · ${String(step.n).padStart(2, "0")}` : stage === "ready" ? "SETUP · READY" : "SETUP · PREPARING";
}

export const HERO_SENTENCE: Record<Stage, string> = {
  checking: "Tavrin is checking this machine before setup begins.",
  install:
    "Tavrin includes everything it needs. We’ll place one control surface in your Ableton User Library, then confirm Live can reach it.",
  connect: "The control surface is installed. Complete the steps below while Tavrin listens for Live.",
  ready: "Tavrin hears Live and is listening. Your next edit in Ableton goes into the record.",
};

export function hero_heading(stage: Stage): string {
  return stage === "ready" ? "Your studio is connected." : "Let’s connect Tavrin to Ableton.";
}

// The bold text and detail under the connect steps.
export function waiting_line(f: StageFacts, stillWaiting: boolean): { title: string; detail: string } {
  if (restart_needed(f)) {
    return {
      title: "Restart Ableton to load the current script",
      detail: `Live is still running v${f.runningVersion}; Tavrin installed v${f.scriptVersion}.`,
    };
  }
  if (stillWaiting) {
    return {
      title: "Still waiting for Ableton",
      detail: "Usually Live hasn't been restarted yet. Quit Ableton fully, open it again, and choose Tavrin in a Control Surface slot.",
    };
  }
  return { title: "Waiting for Ableton to connect", detail: "This finishes automatically when Live connects." };
}

export interface LibraryCandidate {
  path: string;
  exists: boolean;
}

// The offered library is Live's default one that does not exist yet: detection offers a missing
// folder only then, and installing there makes it.
export function library_to_make(d: { candidates?: LibraryCandidate[] | null; recommended?: string | null } | null): boolean {
  if (!d?.recommended) return false;
  return (d.candidates ?? []).some((c) => c.path === d.recommended && !c.exists);
}

// What "setup_library_detected" carries: counts and kinds, never a path.
export function detection_details(d: {
  candidates?: LibraryCandidate[] | null;
  installed_dir?: string | null;
  recommended?: string | null;
}): Record<string, unknown> {
  return {
    candidates: (d.candidates ?? []).filter((c) => c.exists).length,
    existing_script: d.installed_dir != null,
    recommended_kind: d.recommended ? library_kind(d.recommended) : "",
  };
}

import { describe, expect, it } from "vitest";
import { derive_stage, detection_details, library_kind, step_line, step_of, tiles, type StageFacts } from "./setupStage";

const base: StageFacts = {
  onboardingChecking: false,
  detected: true,
  installedDir: null,
  scriptVersion: "1.2.0",
  connected: false,
  runningVersion: null,
  choosingAgain: false,
};

describe("setup stage", () => {
  it.each<[string, Partial<StageFacts>, string]>([
    ["the gate is still asking", { onboardingChecking: true, connected: true }, "checking"],
    ["no detection yet", { detected: false }, "checking"],
    ["nothing installed", {}, "install"],
    ["installed, Live away", { installedDir: "/lib/Remote Scripts/Tavrin" }, "connect"],
    ["choosing again", { installedDir: "/lib/Remote Scripts/Tavrin", choosingAgain: true }, "install"],
    ["Live connected before setup, equal versions", { connected: true, runningVersion: "1.2.0" }, "ready"],
    ["Live connected before setup, unknown running version", { connected: true }, "ready"],
    ["Live connected, unknown script version", { connected: true, runningVersion: "1.1.0", scriptVersion: null }, "ready"],
    ["older running script, installed", { connected: true, runningVersion: "1.1.0", installedDir: "/l" }, "connect"],
    ["older running script, nothing installed", { connected: true, runningVersion: "1.1.0" }, "install"],
    ["a drop during ready with a folder", { connected: false, runningVersion: "1.2.0", installedDir: "/l" }, "connect"],
    ["a drop during ready without a folder", { connected: false, runningVersion: "1.2.0" }, "install"],
  ])("%s → %s", (_, facts, stage) => {
    expect(derive_stage({ ...base, ...facts })).toBe(stage);
  });

  it("an older running script reads Restart required on tile 3", () => {
    const facts = { ...base, connected: true, runningVersion: "1.1.0", installedDir: "/l" };
    const [studio, surface, live] = tiles(derive_stage(facts), facts);
    expect([studio.state, surface.state, live.state]).toEqual(["complete", "complete", "active"]);
    expect(surface.detail).toBe("Installed and verified");
    expect(live.detail).toBe("Restart required");
  });

  it.each([
    ["checking", { ...base, detected: false }, ["active", "waiting", "waiting"], ["Finding Ableton…", "Ready to install", "Up next"]],
    ["install", base, ["complete", "active", "waiting"], ["Library located", "Ready to install", "Up next"]],
    ["connect", { ...base, installedDir: "/l" }, ["complete", "complete", "active"], ["Library located", "Installed and verified", "Waiting for Live…"]],
    ["ready", { ...base, connected: true }, ["complete", "complete", "complete"], ["Library located", "Ready to install", "Ableton connected"]],
    ["install, Live's default library not made yet", { ...base, libraryToMake: true }, ["complete", "active", "waiting"], ["New User Library", "Ready to install", "Up next"]],
    ["connect after making it", { ...base, libraryToMake: true, installedDir: "/l" }, ["complete", "complete", "active"], ["Library located", "Installed and verified", "Waiting for Live…"]],
  ] as const)("tiles in %s", (_, facts, states, details) => {
    const shown = tiles(derive_stage(facts), facts);
    expect(shown.map((t) => t.state)).toEqual(states);
    expect(shown.map((t) => t.detail)).toEqual(details);
  });
});

describe("library kind", () => {
  it.each([
    ["C:\\Users\\Ann\\OneDrive\\x", "onedrive"],
    ["C:\\Users\\Ann\\Documents\\Ableton\\User Library", "windows_default"],
    ["c:/users/ann/documents/ableton/user library/", "windows_default"],
    ["/Users/ann/Music/Ableton/User Library/", "mac_default"],
    ["/Users/ann/Music/Ableton/User Library/Presets", "custom_folder"],
    ["D:/x", "custom_drive"],
    ["C:/x", "custom_folder"],
    ["/home/ann/Music/Ableton/User Library", "custom_folder"],
    ["", "unknown"],
    ["   ", "unknown"],
  ])("%j → %s", (path, kind) => {
    expect(library_kind(path)).toBe(kind);
  });
});

describe("detection details", () => {
  it.each([
    [{}, { candidates: 0, existing_script: false, recommended_kind: "" }],
    [
      {
        candidates: [
          { path: "D:/Music/User Library", exists: true },
          { path: "/gone", exists: false },
        ],
        recommended: "D:/Music/User Library",
        installed_dir: "D:/Music/User Library/Remote Scripts/Tavrin",
      },
      { candidates: 1, existing_script: true, recommended_kind: "custom_drive" },
    ],
  ])("%j", (detection, details) => {
    expect(detection_details(detection)).toEqual(details);
  });
});

// The words above the panel count the tiles shown beside it: the step worked on is the active tile.
describe("setup step count", () => {
  it.each<[string, Partial<StageFacts>, string, { n: number; total: number } | null]>([
    ["checking", { detected: false }, "SETUP · PREPARING", { n: 1, total: 3 }],
    ["install", {}, "SETUP · 02", { n: 2, total: 3 }],
    ["connect", { installedDir: "/l" }, "SETUP · 03", { n: 3, total: 3 }],
    ["ready", { connected: true, runningVersion: "1.2.0" }, "SETUP · READY", null],
  ])("%s", (_, over, line, step) => {
    const facts = { ...base, ...over };
    const stage = derive_stage(facts);
    expect([step_line(stage, facts), step_of(stage, facts)]).toEqual([line, step]);
    if (step) expect(tiles(stage, facts)[step.n - 1].state).toBe("active");
  });
});

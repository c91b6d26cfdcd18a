import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { OrganizeClient } from "../../lib/organize/client";
import type { ReviewedPlan, RunReport, RunSummary, SongGroup } from "../../lib/organize/types";
import { OrganizeDialog } from "./OrganizeDialog";

const settle = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

const SONGS: SongGroup[] = [
  { name: "Song", sets: [{ name: "Song", main: "/m/Loose/Song.als", backups: [] }, { name: "Song v2", main: "/m/Loose/Song v2.als", backups: [] }] },
  { name: "Other", sets: [{ name: "Other", main: "/m/Loose/Other.als", backups: [] }] },
  { name: "Third", sets: [{ name: "Third", main: "/m/Loose/Third.als", backups: [] }] },
];

const PLAN: ReviewedPlan = {
  planId: "plan-1",
  plan: {
    source: "/m/Loose",
    destination: "/m/Loose",
    projects: [
      { name: "Song", folder: "/m/Loose/Song Project", sets: [{ from: "/m/Loose/Song.als", to: "/m/Loose/Song Project/Song.als", isBackup: false }], files: [] },
      { name: "Other", folder: "/m/Loose/Other Project", sets: [{ from: "/m/Loose/Other.als", to: "/m/Loose/Other Project/Other.als", isBackup: false }], files: [] },
    ],
    deleteAfter: [],
    problems: [],
    copyOnlyReason: null,
    movesNeedSpace: false,
    totals: { projects: 2, sets: 2, backups: 0, filesMoved: 0, filesCopied: 0, bytesMoved: 0, bytesCopied: 0, bytesSets: 10, setsWithMissing: 0 },
  },
};

function client(run: OrganizeClient["run"], latest: (RunSummary | null)[]): OrganizeClient {
  const answers = [...latest];
  return {
    candidates: async () => SONGS,
    plan: vi.fn(async () => PLAN),
    chooseFolder: async () => null,
    reveal: async () => undefined,
    run,
    cancel: vi.fn(async () => undefined),
    undo: vi.fn(),
    folderSummaries: async () => new Map(),
    latestRun: async () => answers.shift() ?? null,
    interruptedRuns: async () => [],
    recover: async () => [],
  };
}

const click = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole("button", { name }));
  await settle();
};

// Opens the flow on the project's sets Song.als and Other.als and goes up to the running step.
async function run_flow(fake: OrganizeClient, onClose = vi.fn()) {
  render(<OrganizeDialog request={{ folder: "/m/Loose", onlySets: ["/m/Loose/Song.als", "/m/Loose/Other.als"], splitMode: false }} client={fake} onClose={onClose} />);
  await settle();
  expect(screen.getByRole("heading", { name: "Give each song its own project" })).toBe(document.activeElement);
  await click("Choose songs");
  expect(screen.getByText("2 of 2 songs selected · 3 sets of 3")).toBeTruthy();
  fireEvent.click(screen.getByRole("checkbox", { name: "Song v2.als" }));
  expect(screen.getByText("2 of 2 songs selected · 2 sets of 3")).toBeTruthy();
  expect((screen.getByRole("checkbox", { name: "Song" }) as HTMLInputElement).indeterminate).toBe(true);
  await click("Review 2 songs");
  expect(fake.plan).toHaveBeenCalledWith("/m/Loose", [{ name: "Song", sets: ["/m/Loose/Song.als"] }, { name: "Other", sets: ["/m/Loose/Other.als"] }], null);
  await click("Continue");
  await click("Organize 2 sets");
  return onClose;
}

afterEach(cleanup);

describe("organize dialog", () => {
  it("holds while running, then reports the run's counts", async () => {
    let finish!: (report: RunReport) => void;
    const fake = client(() => new Promise((done) => (finish = done)), [null]);
    const onClose = await run_flow(fake);
    expect(screen.getByText("Organizing 1 of 2")).toBeTruthy();
    const dialog = screen.getByRole("dialog");
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    await click("Stop after this project");
    expect(fake.cancel).toHaveBeenCalledTimes(1);
    expect((screen.getByRole("button", { name: "Stopping…" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () =>
      finish({
        runId: "1-1",
        destination: "/m/Loose",
        organized: ["/m/Loose/Song Project"],
        failed: [{ name: "Other", reason: "it is open in Live" }, { name: "Third", reason: "gone" }],
        cancelled: false,
        keptInPlace: [],
        copy: null,
        unrestored: [],
        restoredBeside: [],
        journalProblem: null,
      }),
    );
    expect(screen.getByRole("heading", { name: "Organized 1 of 3 songs" })).toBe(document.activeElement);
    expect(screen.getByText("2 sets put back as they were")).toBeTruthy();
    await click("Done");
    expect(onClose).toHaveBeenCalledWith(true);
  });

  it("a failed start that still organized builds the report from the newer run", async () => {
    const fake = client(async () => Promise.reject("connection reset "), [{ runId: "old", source: "/m/Loose", destination: "/m/Loose", organized: 3 }, { runId: "new", source: "/m/Loose", destination: "/m/Loose", organized: 2 }]);
    await run_flow(fake);
    expect(screen.getByRole("heading", { name: "Stopped after 2 songs" })).toBeTruthy();
    expect(screen.getByText("Tavrin stopped partway")).toBeTruthy();
    expect(document.querySelector("pre.failure-detail")?.textContent).toBe("Tavrin stopped before it could report back. connection reset");
    expect(screen.queryByText("Where they are now")).toBeNull();
    expect(screen.getByRole("button", { name: "Undo organize" })).toBeTruthy();
  });

  it("a failed start with no newer run goes back to confirm, plan dropped", async () => {
    const fake = client(async () => Promise.reject("Tavrin is already organizing a folder."), [{ runId: "old", source: "/m/Loose", destination: "/m/Loose", organized: 3 }, { runId: "old", source: "/m/Loose", destination: "/m/Loose", organized: 3 }]);
    await run_flow(fake);
    expect(screen.getByRole("heading", { name: "Ready to organize" })).toBeTruthy();
    expect(screen.getByText("Tavrin didn't start organizing")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Organize" }) as HTMLButtonElement).disabled).toBe(true);
    await click("Review again");
    expect(fake.plan).toHaveBeenCalledTimes(2);
  });
});

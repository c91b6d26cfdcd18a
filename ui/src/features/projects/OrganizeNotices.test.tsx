import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { OrganizeClient } from "../../lib/organize/client";
import type { InterruptedRun, RunSummary, UndoReport } from "../../lib/organize/types";
import { NOTICES_DISMISSED_KEY } from "./notices";
import { OrganizeNotices } from "./OrganizeNotices";

const settle = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

function fake(latest: RunSummary | null, interrupted: InterruptedRun[] = [], over: Partial<OrganizeClient> = {}): OrganizeClient {
  const fail = () => Promise.reject("unused");
  return {
    candidates: fail,
    plan: fail,
    chooseFolder: async () => null,
    reveal: fail,
    run: fail,
    cancel: fail,
    undo: fail,
    folderSummaries: async () => new Map(),
    latestRun: vi.fn(async () => latest),
    interruptedRuns: vi.fn(async () => interrupted),
    recover: fail,
    ...over,
  };
}

async function show(client: OrganizeClient, onReload = vi.fn(async () => {})) {
  render(<OrganizeNotices refreshKey="k" onReload={onReload} client={client} />);
  await settle();
  return onReload;
}

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("organize notices", () => {
  it.each([
    [{ runId: "1", source: "/a/Loose", destination: "/a/Loose/", organized: 0 }, "Organized 0 songs in Loose.", "Undo organize"],
    [{ runId: "1", source: "/a/Loose", destination: "/a/Loose", organized: 1 }, "Organized 1 song in Loose.", "Undo organize"],
    [{ runId: "1", source: "/a/Loose", destination: "/a/Elsewhere", organized: 2 }, "Split 2 songs out of Loose.", "Undo split"],
  ])("latest run %#", async (run, text, undo) => {
    await show(fake(run));
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByRole("button", { name: undo })).toBeTruthy();
  });

  it("a dismissed run stays hidden after a restart; a newer run shows its own note", async () => {
    localStorage.setItem(NOTICES_DISMISSED_KEY, "not a list");
    await show(fake({ runId: "1", source: "/a/Loose", destination: "/a/Loose", organized: 2 }));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText("Organized 2 songs in Loose.")).toBeNull();
    expect(JSON.parse(localStorage.getItem(NOTICES_DISMISSED_KEY)!)).toEqual(["run:1"]);
    cleanup();
    await show(fake({ runId: "1", source: "/a/Loose", destination: "/a/Loose", organized: 2 }));
    expect(screen.queryByText("Organized 2 songs in Loose.")).toBeNull();
    cleanup();
    await show(fake({ runId: "2", source: "/a/Loose", destination: "/a/Loose", organized: 1 }));
    expect(screen.getByText("Organized 1 song in Loose.")).toBeTruthy();
  });

  it("an interrupted run is put back, named in the message, and the notices load again", async () => {
    const runs: InterruptedRun[] = [{ runId: "7", destination: "/a/Loose", finishedProjects: 1, halfDone: "Song" }];
    const recover = vi.fn(async () => {
      runs.length = 0;
      return [];
    });
    const client = fake(null, runs, { recover, interruptedRuns: vi.fn(async () => [...runs]) });
    const reload = await show(client);
    expect(screen.getByRole("alert").textContent).toContain("Organizing Loose stopped partway when Tavrin closed. 1 set finished; Song was half done.");
    fireEvent.click(screen.getByRole("button", { name: "Put “Song” back" }));
    await settle();
    expect(recover).toHaveBeenCalledWith("7");
    expect(screen.getByText("Put “Song” back as it was.")).toBeTruthy();
    expect(reload).toHaveBeenCalledTimes(1);
    expect(client.interruptedRuns).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole("button", { name: "Put “Song” back" })).toBeNull();
  });

  it("paths left after a recovery show as the failure, one per line", async () => {
    await show(fake(null, [{ runId: "7", destination: "/a/Loose", finishedProjects: 0, halfDone: null }], { recover: async () => ["/a/x.als", "/a/y.wav"] }));
    expect(screen.getByText("0 sets finished.", { exact: false })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Finish cleaning up" }));
    await settle();
    expect(screen.getByText("Tavrin couldn't put everything back")).toBeTruthy();
    expect(document.querySelector("pre.failure-detail")?.textContent).toBe("/a/x.als\n/a/y.wav");
  });

  it.each([
    [{ restored: ["Song", "Other"], kept: [], restoredBeside: [], unrestored: [] }, "Put back 2 sets as they were."],
    [{ restored: ["Song"], kept: [{ name: "Other", reason: "changed" }], restoredBeside: ["/a/kick (restored).wav"], unrestored: [] }, "Put back 1 set. Kept 1 set you changed since. Another file now has the original name of 1 file, so Tavrin kept both: kick (restored).wav."],
  ])("undo says what came back %#", async (report: UndoReport, said) => {
    const undo = vi.fn(async () => report);
    await show(fake({ runId: "3", source: "/a/Loose", destination: "/a/Loose", organized: 2 }, [], { undo }));
    fireEvent.click(screen.getByRole("button", { name: "Undo organize" }));
    expect(screen.getByRole("dialog", { name: "Undo organize?" })).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Undo organize" }).at(-1)!);
    await settle();
    expect(undo).toHaveBeenCalledWith("3");
    expect(screen.getByText(said)).toBeTruthy();
  });
});

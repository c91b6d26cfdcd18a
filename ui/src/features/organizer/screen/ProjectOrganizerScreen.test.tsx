import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { set_bridge } from "../../../lib/bridge";
import type { OrganizerProject, OrganizerRepository } from "../../../lib/organizer";
import { mix, release, track } from "../../../lib/organizer/fixtures.test-support";
import { ProjectOrganizerScreen } from "./ProjectOrganizerScreen";
import { stubWaveformDrawing } from "../waveformStubs.test-support";

stubWaveformDrawing();
afterEach(() => {
  cleanup();
  set_bridge(null);
});

// A repository whose loads fail while `failing` is set; saves and removals are recorded.
function fakeRepository(stored: OrganizerProject[]) {
  const calls = { saves: [] as OrganizerProject[], removed: [] as string[], failing: false };
  const repository: OrganizerRepository = {
    load: async () => {
      if (calls.failing) throw new Error("[LIBRARY_OPEN/DB_LOCKED] Opening your library: database is locked");
      return structuredClone(stored);
    },
    save: async (p) => void calls.saves.push(p),
    remove: async (id) => void calls.removed.push(id),
    moveBounce: async () => undefined,
  };
  return { repository, calls };
}

const listRows = () => within(screen.getByRole("region", { name: "Releases" })).queryAllByRole("button").filter((b) => b.classList.contains("organizer-row"));

describe("ProjectOrganizerScreen", () => {
  it("shows a failed load with Try again, then the releases newest first", async () => {
    const { repository, calls } = fakeRepository([
      release("old", [], { name: "Older EP", updated_at_ms: 10 }),
      release("new", [], { name: "Newer LP", updated_at_ms: 20 }),
    ]);
    calls.failing = true;
    render(<ProjectOrganizerScreen sample={() => ({ repository, audio: {} })} />);
    await screen.findByText("Couldn't open your releases");
    screen.getByText("Your releases couldn't be read, so none are listed. See the message beside this list.");
    calls.failing = false;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(listRows().map((b) => b.querySelector(".organizer-row-title")?.textContent)).toEqual(["Newer LP", "Older EP"]));
    expect(screen.queryByText("Couldn't open your releases")).toBeNull();
    expect(screen.getByRole("heading", { level: 2, name: "Newer LP" })).toBeTruthy();
  });

  it("names an unnamed release after its mix on load and saves that once", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { repository, calls } = fakeRepository([release("r", [track("t", [mix("m", { fileName: "Late Bloom.wav" })])], { updated_at_ms: 50 })]);
      render(<ProjectOrganizerScreen sample={() => ({ repository, audio: {} })} />);
      await screen.findByRole("heading", { level: 2, name: "Late Bloom" });
      await act(() => vi.advanceTimersByTimeAsync(400));
      expect(calls.saves.map((p) => [p.name, p.updated_at_ms])).toEqual([["Late Bloom", 51]]);
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(calls.saves).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("deleting says what goes with a release, turns a shared one's link off first and keeps it when that fails", async () => {
    const cases = [
      {
        name: "a release of your own exports",
        stored: release("own", [track("t", [mix("a"), mix("b")])], { name: "Own EP" }),
        shared: false,
        removes: ["The release and its 1 track in Tavrin", "2 mixes listed on it, with their measurements and timed comments", "Its cover, notes and dates in Tavrin"],
        keeps: ["Your exported audio files, in their folders", "Your Ableton sets, and everything Tavrin captured from them"],
      },
      {
        name: "a shared release imported with its audio",
        stored: release("imp", [track("t", [mix("a", { ownsAudioFile: true }), mix("b", { ownsAudioFile: true })])], { name: "Their LP", origin: "imported" }),
        shared: true,
        removes: [
          "Its share link: Tavrin turns it off first, so no one can play the music from it",
          "The release and its 1 track in Tavrin",
          "2 mixes listed on it, with their measurements and timed comments",
          "The 2 audio files imported with it",
          "Its cover, notes and dates in Tavrin",
        ],
        keeps: ["Your Ableton sets, and everything Tavrin captured from them"],
      },
    ];
    for (const c of cases) {
      const commands: string[] = [];
      let revokeFails = c.shared;
      set_bridge({
        door: { kind: "app" },
        is_desktop: true,
        invoke: async <T,>(command: string) => {
          commands.push(command);
          if (command === "share_status") return { configured: true, link: c.shared ? { url: "https://x/s" } : null } as T;
          if (command === "share_revoke") {
            if (revokeFails) {
              revokeFails = false;
              throw { status: 0, code: "network", message: "The share service can't be reached." };
            }
            return null as T;
          }
          throw new Error(`unexpected ${command}`);
        },
        listen: () => () => undefined,
      });
      const { repository, calls } = fakeRepository([c.stored]);
      render(<ProjectOrganizerScreen sample={() => ({ repository, audio: {} })} />);
      await waitFor(() => expect(listRows()).toHaveLength(1));
      fireEvent.contextMenu(listRows()[0]);
      fireEvent.click(await screen.findByRole("menuitem", { name: "Delete release…" }));
      const dialog = await screen.findByRole("dialog");
      const lines = (selector: string) => [...dialog.querySelectorAll(`${selector} li`)].map((li) => li.textContent);
      await waitFor(() => expect(lines(".confirm-removes"), c.name).toEqual(c.removes));
      expect(lines(".confirm-keeps"), c.name).toEqual(c.keeps);

      const confirm = within(dialog).getByRole("button", { name: "Delete release" });
      if (c.shared) {
        fireEvent.click(confirm);
        await within(dialog).findByText("Couldn't delete “Their LP”");
        expect(calls.removed, "kept while its link is live").toEqual([]);
        expect(dialog.textContent).toContain("The share link couldn't be turned off, so the release was kept: The share service can't be reached.");
      }
      fireEvent.click(confirm);
      await waitFor(() => expect(calls.removed).toEqual([c.stored.id]));
      expect(commands.filter((command) => command !== "share_status")).toEqual(c.shared ? ["share_revoke", "share_revoke"] : ["share_revoke"]);
      cleanup();
    }
  });

  it("loads the waveforms of the release on screen, once, without saving it", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const listed = (id: string, name: string, updated: number) => {
        const { peaks: _, ...withoutPeaks } = mix(`${id}-mix`);
        return release(id, [track(`${id}-t`, [withoutPeaks as ReturnType<typeof mix>])], { name, updated_at_ms: updated });
      };
      const asked: unknown[] = [];
      set_bridge({
        door: { kind: "app" },
        is_desktop: true,
        invoke: async <T,>(command: string, args?: unknown) => {
          if (command !== "get_organizer_waveforms") return null as T;
          asked.push(args);
          const id = (args as { projectId: string }).projectId;
          return { [`${id}-mix`]: { peaks: [0.5], waveformChannels: ["AAA"] } } as T;
        },
        listen: () => () => undefined,
      });
      const { repository, calls } = fakeRepository([listed("a", "Newer", 20), listed("b", "Older", 10)]);
      render(<ProjectOrganizerScreen sample={() => ({ repository, audio: {} })} />);
      await waitFor(() => expect(asked).toEqual([{ projectId: "a" }]));
      fireEvent.click(listRows()[1]);
      await waitFor(() => expect(asked).toEqual([{ projectId: "a" }, { projectId: "b" }]));
      fireEvent.click(listRows()[0]);
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(asked).toHaveLength(2);
      expect(calls.saves).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("imports a shared release in place of the untouched one it was started from", async () => {
    const imported = { ...release("imp", [track("it", [mix("im")])], { name: "Their Album", origin: "imported", sourceProducer: "Ana" }) };
    const commands: string[] = [];
    set_bridge({
      door: { kind: "app" },
      is_desktop: true,
      invoke: async <T,>(command: string) => {
        commands.push(command);
        if (command === "plugin:dialog|open") return "/downloads/their-album.zip" as T;
        if (command === "import_shared_release") return imported as T;
        throw new Error(`unexpected ${command}`);
      },
      listen: () => () => undefined,
    });
    const { repository, calls } = fakeRepository([]);
    render(<ProjectOrganizerScreen sample={() => ({ repository, audio: {} })} />);
    fireEvent.click((await screen.findAllByRole("button", { name: "New release" }))[0]);
    fireEvent.click(await screen.findByRole("button", { name: "Import shared release" }));
    await screen.findByRole("heading", { level: 2, name: "Their Album" });
    await waitFor(() => expect(calls.removed).toHaveLength(1));
    expect(calls.removed[0]).toMatch(/^org-\d+$/);
    expect(listRows()).toHaveLength(1);
    expect(screen.getByText("Imported").getAttribute("title")).toBe("Imported, shared by Ana");
    expect(commands).toEqual(["plugin:dialog|open", "import_shared_release"]);
  });
});

import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { set_bridge } from "../../../lib/bridge";
import type { OrganizerProject, OrganizerRepository } from "../../../lib/organizer";
import { mix, release, track } from "../../../lib/organizer/fixtures.test-support";
import { ProjectOrganizerScreen } from "./ProjectOrganizerScreen";
import { stubWaveformDrawing } from "../waveformStubs.test-support";

vi.setConfig({ testTimeout: 30_000 });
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

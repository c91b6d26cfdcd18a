import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameContext, type FrameApi } from "../../components/frameContext";
import { set_bridge, type Bridge } from "../../lib/bridge";
import { OLD_NOTEBOOK_KEY } from "../../lib/notes/oldNotebook";
import NotesScreen from "./NotesScreen";

const frame = { projects: [], open_project: () => undefined, edit_count: () => null, watch_edit_counts: () => () => undefined } as unknown as FrameApi;

function core(desktop: boolean, handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const bridge: Bridge = {
    door: desktop ? { kind: "app" } : { kind: "none" },
    is_desktop: desktop,
    invoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      calls.push([command, args]);
      const handler = handlers[command];
      if (!handler) throw new Error(`Command ${command} not found`);
      return (await handler(args)) as T;
    },
    listen: () => () => undefined,
  };
  set_bridge(bridge);
  return calls;
}

const page = (id: string, updated: number) => ({ id, title: `Page ${id}`, body: "text", project_id: null, created_at_ms: 1, updated_at_ms: updated });

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const show = () =>
  render(
    <FrameContext.Provider value={frame}>
      <NotesScreen />
    </FrameContext.Provider>,
  );

describe("the Notes screen", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    localStorage.clear();
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    set_bridge(null);
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("sends one save 400 ms after the last keystroke, with only the page that changed", async () => {
    const calls = core(true, {
      import_producer_notes: () => false,
      list_producer_notes: () => [page("a", 20), page("b", 10)],
      save_producer_note: () => true,
    });
    show();
    await flush();
    const body = screen.getByLabelText("Note body");
    for (const text of ["t", "ty", "typ"]) {
      fireEvent.change(body, { target: { value: text } });
      await flush(100);
    }
    expect(screen.getByRole("status").textContent).toContain("Saving…");
    await flush(299);
    expect(calls.filter(([c]) => c === "save_producer_note")).toHaveLength(0);
    await flush(1);
    const saves = calls.filter(([c]) => c === "save_producer_note");
    expect(saves).toHaveLength(1);
    expect(saves[0][1].note).toMatchObject({ id: "a", body: "typ" });
    expect(screen.getByRole("status").textContent).toBe("Saved");
  });

  it("brings a page whose delete failed back into the list, unchanged", async () => {
    core(true, {
      import_producer_notes: () => false,
      list_producer_notes: () => [page("a", 20), page("b", 10)],
      delete_producer_note: () => Promise.reject(new Error("[NOTE_DELETE] Deleting the note: disk I/O error")),
    });
    show();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: /^Page b/ }));
    fireEvent.click(screen.getByRole("button", { name: "Delete…" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete note" }));
    await flush();
    expect(screen.getByText("Couldn't delete the note")).toBeTruthy();
    const titles = [...document.querySelectorAll(".notes-page-title")].map((el) => el.textContent);
    expect(titles).toEqual(["Page a", "Page b"]);
    expect(screen.getByText("The note is back in the list, unchanged. Try deleting it again.")).toBeTruthy();
  });

  it("outside the desktop program, never writes over a damaged notebook it could not set aside", async () => {
    core(false);
    localStorage.setItem(OLD_NOTEBOOK_KEY, JSON.stringify([page("a", 5), { id: "broken" }]));
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    show();
    await flush();
    expect(screen.getByText("Couldn't read 1 saved note")).toBeTruthy();
    const attempts = setItem.mock.calls.length;
    fireEvent.change(screen.getByLabelText("Note body"), { target: { value: "new words" } });
    await flush(1000);
    expect(setItem.mock.calls.length).toBe(attempts);
    expect(screen.getByRole("status").textContent).toBe("Not saved");
    expect(screen.queryByRole("button", { name: "Dismiss" })).toBeNull();
  });
});

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { set_bridge, type Bridge } from "../../lib/bridge";
import { error_log } from "../../lib/errorLog";
import type { ExportPreview } from "./exportPreview";
import { preview } from "./testPreview";
import { SongExportDialog } from "./SongExportDialog";

// A core whose answers the test releases one by one, so their order can be chosen.
function heldCore() {
  const calls: { command: string; args: Record<string, unknown>; settle: (ok: boolean, value: unknown) => void }[] = [];
  const bridge: Bridge = {
    door: { kind: "app" },
    is_desktop: true,
    invoke: <T,>(command: string, args: Record<string, unknown> = {}) =>
      new Promise<T>((resolve, reject) => {
        calls.push({ command, args, settle: (ok, value) => (ok ? resolve(value as T) : reject(value)) });
      }),
    listen: () => () => {},
  };
  const find = (command: string) => calls.filter((c) => c.command === command);
  const answer = async (command: string, index: number, value: unknown, ok = true) => {
    await act(async () => {
      find(command)[index].settle(ok, value);
    });
  };
  return { bridge, find, answer };
}

const A = "/m/Demo Project/A.als";
const B = "/m/Demo Project/B.als";
const choices = [
  { path: A, name: "A.als", savedAtMs: 1_700_000_000_000, newest: true, chosen: true },
  { path: B, name: "B.als", savedAtMs: null, newest: false, chosen: false },
];
const one: ExportPreview = preview({ sets: ["A.als"], choices });
const two: ExportPreview = preview({
  sets: ["A.als", "B.als"],
  choices,
  files: [{ name: "kick.wav", source: "/elsewhere/kick.wav", zipPath: "Samples/Imported/kick.wav", size: 5, inProject: false, kind: "sample" }],
  missing: [{ name: "gone.wav", writtenPath: "/x/gone.wav", sets: ["B.als"] }],
});

const exportButton = () => screen.getByRole("button", { name: /^Export (zip|without them)…$/ }) as HTMLButtonElement;

describe("song export dialog", () => {
  let core: ReturnType<typeof heldCore>;
  beforeEach(() => {
    core = heldCore();
    set_bridge(core.bridge);
    error_log.clear();
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    set_bridge(null);
    vi.restoreAllMocks();
  });

  it("uses a preview only for the list it was asked for, and keeps the last set ticked", async () => {
    render(<SongExportDialog alsPath={A} onClose={() => {}} onExported={() => {}} />);
    expect(screen.getByText("Reading the set…")).toBeTruthy();
    expect(core.find("preview_song_export")[0].args).toEqual({ alsPaths: [A] });
    await core.answer("preview_song_export", 0, one);
    expect(screen.getByRole("heading", { name: "Export Demo Project" })).toBeTruthy();
    expect(exportButton().disabled).toBe(false);

    const boxA = screen.getByRole("checkbox", { name: /A\.als/ }) as HTMLInputElement;
    fireEvent.click(boxA);
    expect(boxA.checked).toBe(true);
    expect(core.find("preview_song_export")).toHaveLength(1);

    fireEvent.click(screen.getByRole("checkbox", { name: /B\.als/ }));
    expect(core.find("preview_song_export")[1].args).toEqual({ alsPaths: [A, B] });
    expect(screen.getByText("Updating…")).toBeTruthy();
    expect(exportButton().disabled).toBe(true);

    // Unticking B again asks for A alone; the answer for A and B arriving late is dropped.
    fireEvent.click(screen.getByRole("checkbox", { name: /B\.als/ }));
    await core.answer("preview_song_export", 1, two);
    expect(screen.queryByText(/missing on this computer/)).toBeNull();
    expect(exportButton().disabled).toBe(true);
    await core.answer("preview_song_export", 2, one);
    expect(exportButton().disabled).toBe(false);
    expect(screen.queryByText("Updating…")).toBeNull();
  });

  it("exports with allowMissing exactly when files are missing and hands the message to the opener", async () => {
    const exported = vi.fn();
    const closed = vi.fn();
    render(<SongExportDialog alsPath={A} onClose={closed} onExported={exported} />);
    await core.answer("preview_song_export", 0, one);
    fireEvent.click(screen.getByRole("checkbox", { name: /B\.als/ }));
    await core.answer("preview_song_export", 1, two);
    expect(screen.getByText("1 file these sets play is missing on this computer")).toBeTruthy();
    expect(screen.getByText("/elsewhere/kick.wav")).toBeTruthy();

    fireEvent.click(exportButton());
    expect(exportButton().textContent).toBe("Export without them…");
    const picker = core.find("plugin:dialog:save")[0];
    expect(picker.args).toEqual({ defaultPath: "Demo Project.zip", filters: [{ name: "Zip", extensions: ["zip"] }] });
    await core.answer("plugin:dialog:save", 0, "/out/Demo Project.zip");
    expect(core.find("export_song")[0].args).toEqual({ alsPaths: [A, B], outputPath: "/out/Demo Project.zip", allowMissing: true });
    expect(screen.getByText("Exporting and checking every file…")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Cancel" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("checkbox", { name: /A\.als/ }) as HTMLInputElement).disabled).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed).not.toHaveBeenCalled();

    await core.answer("export_song", 0, { zipPath: "/out/Demo Project.zip", setCount: 2, fileCount: 2, totalBytes: 5 });
    expect(exported).toHaveBeenCalledWith("Exported 2 sets from Demo Project with 2 files. Every file was checked against the original.");
    expect(closed).toHaveBeenCalled();
  });

  it("stays as it was after a cancelled picker, and open with its choices after a failed export", async () => {
    const closed = vi.fn();
    render(<SongExportDialog alsPath={A} onClose={closed} onExported={() => {}} />);
    await core.answer("preview_song_export", 0, one);
    fireEvent.click(exportButton());
    await core.answer("plugin:dialog:save", 0, null);
    expect(core.find("export_song")).toHaveLength(0);
    expect(exportButton().disabled).toBe(false);

    fireEvent.click(exportButton());
    await core.answer("plugin:dialog:save", 1, "/ro/x.zip");
    expect(core.find("export_song")[0].args).toMatchObject({ allowMissing: false });
    await core.answer("export_song", 0, "[SONG_EXPORT_WRITE/PERMISSION_DENIED] Permission denied (os error 13)", false);
    expect(screen.getByText("Couldn't export this song")).toBeTruthy();
    expect(screen.getByText(/Nothing was saved\. Check there's room where you saved it, then try again\./)).toBeTruthy();
    expect(closed).not.toHaveBeenCalled();
    expect(exportButton().disabled).toBe(false);
    expect(screen.getByRole("checkbox", { name: /A\.als/ })).toBeTruthy();
    expect(error_log.list().map((e) => e.message)).toEqual(["Couldn't export this song"]);
  });

  it("keeps the previous preview beside a failed read and outside the desktop asks nothing", async () => {
    render(<SongExportDialog alsPath={A} onClose={() => {}} onExported={() => {}} />);
    await core.answer("preview_song_export", 0, one);
    fireEvent.click(screen.getByRole("checkbox", { name: /B\.als/ }));
    await core.answer("preview_song_export", 1, "[SONG_EXPORT_READ] B.als isn't on disk anymore.", false);
    expect(screen.getByText("Couldn't read these sets")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Export Demo Project" })).toBeTruthy();
    expect(exportButton().disabled).toBe(true);
    cleanup();

    render(<SongExportDialog alsPath={A} onClose={() => {}} onExported={() => {}} desktop={false} />);
    await act(async () => {});
    expect(screen.getByText("Couldn't read these sets")).toBeTruthy();
    expect(screen.getAllByText(/Exporting a song works in the Tavrin desktop app\./).length).toBeGreaterThan(0);
    expect(core.find("preview_song_export")).toHaveLength(2);
  });
});

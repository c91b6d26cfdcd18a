import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mix, release, track } from "../../../lib/organizer/fixtures.test-support";
import type { OrganizerProject } from "../../../lib/organizer";
import type { Take } from "../../../lib/types";
import { exportReleasePackage, type ExportEnvironment } from "./exportPackage";
import { missingNotes, readResume } from "./previewModel";
import { ReleasePreview } from "./ReleasePreview";
import { finalMixes } from "../../../lib/release";
import { stubWaveformDrawing } from "../waveformStubs.test-support";

stubWaveformDrawing();
afterEach(cleanup);

const offline = { desktop: false, storage: null };

function show(r: OrganizerProject, takes: Take[] = []) {
  const changes: OrganizerProject[] = [];
  const view = render(<ReleasePreview release={r} takes={takes} onChange={(next) => changes.push(next)} onClose={() => {}} environment={offline} />);
  return { changes, view };
}

const located = (id: string, extra = {}) => mix(id, { sourcePath: `/m/${id}.wav`, durationSec: 120, ...extra });

describe("ReleasePreview", () => {
  it("notes hidden tracks and lists the others", () => {
    show(release("r", [track("t1", [located("a")], { title: "One" }), track("t2", [located("b")], { title: "Two", includeInExport: false }), track("t3", [located("c")], { title: "Three" })]));
    expect(screen.getByText("1 track is hidden from this release.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Play One" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Play Three" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Play Two" })).toBeNull();
  });

  it("labels an album with one included final mix an Album", () => {
    show(release("r", [track("t1", [located("a")]), track("t2", [located("b")], { finalBounceId: null })], { releaseType: "album", name: "Night Drive" }));
    expect(screen.getByText("Album")).toBeTruthy();
    expect(screen.queryByText("Single")).toBeNull();
    expect(screen.getByText("1 track left out: no final version yet.")).toBeTruthy();
  });

  // As on the release page: a single plays from its own rows; album playback needs more than one track.
  it.each([
    ["a release marked Single", [track("t1", [located("a")], { title: "One" })], "single", false],
    ["a Single of two", [track("t1", [located("a")], { title: "One" }), track("t2", [located("b")], { title: "Two" })], "single", false],
    ["an album down to one final mix", [track("t1", [located("a")], { title: "One" }), track("t2", [located("b")], { finalBounceId: null })], "album", false],
    ["an EP of two", [track("t1", [located("a")], { title: "One" }), track("t2", [located("b")], { title: "Two" })], "ep", true],
  ] as const)("offers album playback only with more than one track: %s", (_label, tracks, releaseType, album) => {
    show(release("r", [...tracks], { releaseType }));
    expect(screen.queryByRole("button", { name: "Play album" }) !== null).toBe(album);
    expect(screen.queryByRole("checkbox", { name: "Auto-play next track" }) !== null).toBe(album);
    expect(screen.getByRole("button", { name: "Play One" })).toBeTruthy();
  });

  it("clears the alternate with No earlier mix", () => {
    const { changes } = show(release("r", [track("t1", [located("a"), located("b")], { title: "One", shareAlternateBounceId: "b" })]));
    expect(screen.getByRole("button", { name: "Hear Version B" })).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "" } });
    expect(changes.at(-1)!.tracks[0]).not.toHaveProperty("shareAlternateBounceId");
  });

  it("shows each song's time only with the switch on", () => {
    const take: Take = {
      id: "k", name: "k", project_id: null, capture_name: null, capture_status: "", project_name: null, project_path: null, als_path: "/s/One.als",
      take_origin: "live", display_name: null, started_at_ms: 0, ended_at_ms: 7_200_000, last_updated_at_ms: 7_200_000, event_count: 3, creative_event_count: 3, heartbeat_count: 0,
    };
    const withSet = (on: boolean) => release("r", [track("t1", [located("a")], { title: "One", alsFile: { id: "s", path: "/s/One.als", name: "One" } })], { shareShowTime: on });
    show(withSet(false), [take]);
    expect(screen.queryByText("1 session · 2h")).toBeNull();
    cleanup();
    const { changes } = show(withSet(true), [take]);
    expect(screen.getByText("1 session · 2h")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "Show each song's sessions and hours" }));
    expect(changes.at(-1)!.shareShowTime).toBe(false);
  });

  it("says what to do when nothing can be listened to", () => {
    show(release("r", [track("t1", [located("a")], { includeInExport: false })]));
    expect(screen.getByText("No tracks included in this export.")).toBeTruthy();
    expect(screen.getByText("Return to Organizer and show a track in the exported view.")).toBeTruthy();
  });
});

describe("preview model", () => {
  it.each([
    [{ noFinal: 2, hidden: 3 }, ["2 tracks left out: no final version yet.", "3 tracks are hidden from this release."]],
    [{ noFinal: 0, hidden: 0 }, []],
  ])("notes %j", (counts, notes) => expect(missingNotes(counts)).toEqual(notes));

  it.each([
    ['{"trackId":"t1","fraction":0.5}', { trackId: "t1", fraction: 0.5 }],
    ['{"trackId":1,"fraction":0.5}', null],
    ['{"trackId":"t1","fraction":"0.5"}', null],
    ["[1,2]", null],
    ["not json", null],
    [null, null],
  ])("reads the resume value %s", (stored, read) => expect(readResume(stored)).toEqual(read));
});

describe("exportReleasePackage", () => {
  const r = release("r", [track("t1", [located("a")], { title: "One" })], { name: "Night Drive", artist: "Ana" });
  const env = (extra: Partial<ExportEnvironment> = {}): ExportEnvironment & { calls: unknown[] } => {
    const calls: unknown[] = [];
    return {
      desktop: true, tour: false, now: () => 5, newId: () => "uuid-1", calls,
      saveDialog: async (options) => (calls.push(["save", options]), "/out/night-drive-preview.zip"),
      invoke: async <T,>(command: string, args: Record<string, unknown>) => (calls.push([command, args]), "/out/night-drive-preview.zip" as T),
      ...extra,
    };
  };

  it("proposes the release's file name and reports where it went", async () => {
    const e = env();
    expect(await exportReleasePackage(r, finalMixes(r), "Bo", e)).toBe("Exported to /out/night-drive-preview.zip");
    const [[, options], [command, args]] = e.calls as [[string, { defaultPath: string; filters: unknown }], [string, Record<string, string>]];
    expect(options).toMatchObject({ title: "Save release package", defaultPath: "night-drive-preview.zip", filters: [{ name: "ZIP archive", extensions: ["zip"] }] });
    expect(command).toBe("export_organizer_preview");
    expect(JSON.parse(args.manifest)).toMatchObject({ shareId: "uuid-1", sourceProducer: "Bo", exportedAtMs: 5 });
    expect(args.files).toEqual([{ sourcePath: "/m/a.wav", outputName: "01 - One.wav" }]);
  });

  it.each([
    ["the tour", { tour: true }, /^This is the tour's sample, so nothing is saved\./],
    ["a browser", { desktop: false }, /^Portable export is available in the Tavrin desktop app\.$/],
    ["a cancelled dialog", { saveDialog: async () => null }, null],
    ["a failed write", { invoke: async () => Promise.reject("[WRITE/DISK_FULL] No space left on device (os error 28)") }, /^Export failed\. The disk is full\. Free some space on the drive, then try again\.$/],
    ["a plain failure", { invoke: async () => Promise.reject("the zip could not be closed") }, /^Export failed\. the zip could not be closed\. Try again\./],
  ])("says what happened for %s", async (_, extra, line) => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const said = await exportReleasePackage(r, finalMixes(r), "", env(extra as Partial<ExportEnvironment>));
    if (line === null) expect(said).toBeNull();
    else expect(said).toMatch(line);
    spy.mockRestore();
  });

  it("asks for a missing final mix first", async () => {
    const lost = release("r", [track("t1", [mix("a")])]);
    expect(await exportReleasePackage(lost, finalMixes(lost), "", env())).toBe("1 final mix must be located before export.");
  });
});

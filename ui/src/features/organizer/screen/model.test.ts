import { describe, expect, it } from "vitest";
import { mix, release, track } from "../../../lib/organizer/fixtures.test-support";
import {
  currentTrackIndex,
  isFreshProject,
  menuPosition,
  newCommentId,
  newMixId,
  newRelease,
  newReleaseId,
  newSetId,
  newTrackId,
  normalizeProject,
  projectForStorage,
  releaseOverview,
  titleFromFileName,
  withWaveforms,
} from "./model";

const NOW = 1_700_000_000_000;

describe("normalizeProject", () => {
  it("refuses values that are not releases", () => {
    for (const value of [null, "org-1", [], { id: "org-1" }, { name: "x" }, { id: 3, name: "x" }]) expect(normalizeProject(value, NOW)).toBeNull();
  });

  it("turns an older release's sets and export into tracks paired by position", () => {
    const older = {
      id: "org-1",
      name: "Old",
      alsFiles: [{ path: "/music/One.als" }, { id: "als-keep", path: "C:\\music\\Two.als", name: "Two" }],
      exports: [mix("m1", { volume: 3 })],
    };
    const r = normalizeProject(older, NOW)!;
    expect(r.tracks).toHaveLength(2);
    const [first, second] = r.tracks;
    expect(first).toMatchObject({ title: "", comment: "", includeInExport: true, finalBounceId: "m1" });
    expect(first.id).toMatch(/^track-/);
    expect(first.alsFile).toMatchObject({ path: "/music/One.als", name: "One.als" });
    expect(first.alsFile!.id).toMatch(/^als-/);
    expect(first.bounce?.id).toBe("m1");
    expect(first.bounces[0].volume).toBe(1);
    expect(second).toMatchObject({ alsFile: { id: "als-keep", name: "Two" }, bounces: [], finalBounceId: null, bounce: null });
    expect(r.alsFiles.map((s) => s.path)).toEqual(["/music/One.als", "C:\\music\\Two.als"]);
    expect(r.exports.map((m) => m.id)).toEqual(["m1"]);
  });

  it("reads the single older set pair and an older single mix", () => {
    const r = normalizeProject({ id: "o", name: "", alsPath: "/a/b/Song.als", tracks: undefined }, NOW)!;
    expect(r.tracks[0].alsFile).toMatchObject({ path: "/a/b/Song.als", name: "Song.als" });
    const single = normalizeProject({ id: "o", name: "", tracks: [{ id: "t", bounce: mix("m9") }, "junk"] }, NOW)!;
    expect(single.tracks).toHaveLength(1);
    expect(single.tracks[0].bounces.map((b) => b.id)).toEqual(["m9"]);
  });

  it.each([
    ["names an existing mix", "m2", "m2"],
    ["names no mix", "gone", "m1"],
    ["is missing", undefined, "m1"],
  ])("a final mix id that %s", (_, finalBounceId, expected) => {
    const r = normalizeProject({ ...release("r"), tracks: [{ ...track("t", [mix("m1"), mix("m2")]), finalBounceId }] }, NOW)!;
    expect(r.tracks[0].finalBounceId).toBe(expected);
    expect(r.tracks[0].bounce?.id).toBe(expected);
  });

  it.each([
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["data:text/html,<b>x</b>", undefined],
    ["https://example.invalid/cover.png", undefined],
    [42, undefined],
  ])("keeps the cover %s only when it is an image address", (cover, expected) => {
    expect(normalizeProject({ ...release("r"), coverImageDataUrl: cover }, NOW)!.coverImageDataUrl).toBe(expected);
  });

  it("fills defaults and clamps volumes", () => {
    const r = normalizeProject(
      {
        id: "r",
        name: "N",
        releaseType: "mixtape",
        shareShowTime: "yes",
        sourceProducer: 7,
        tracks: [{ includeInExport: 0, bounces: [mix("a", { volume: -2 }), mix("b", { volume: "x" as never }), 5] }],
      },
      NOW,
    )!;
    expect(r).toMatchObject({ artist: "", releaseDate: "", notes: "", releaseType: "album", origin: "native", created_at_ms: NOW, updated_at_ms: NOW, shareShowTime: false });
    expect(r.sourceProducer).toBeUndefined();
    expect(r.tracks[0].includeInExport).toBe(true);
    expect(r.tracks[0].bounces.map((b) => b.volume)).toEqual([0, 1]);
  });
});

describe("projectForStorage", () => {
  const measured = mix("measured", { waveformChannels: ["AAA"], volume: 2 });
  const older = mix("older", { waveformChannels: ["BBB"] });
  const screen = normalizeProject(release("r", [track("t", [measured, older])], { origin: undefined }), NOW)!;

  it("sends waveforms only for the mixes that pass the test, and no derived fields", () => {
    const stored = projectForStorage(screen, (id) => id === "measured");
    const [a, b] = stored.tracks[0].bounces;
    expect(a.waveformChannels).toEqual(["AAA"]);
    expect("waveformChannels" in b).toBe(false);
    expect(a).toMatchObject({ volume: 1, ownsAudioFile: false, timedComments: [] });
    expect("bounce" in stored.tracks[0]).toBe(false);
    expect("alsFiles" in stored || "exports" in stored).toBe(false);
    expect(stored).toMatchObject({ origin: "native", shareShowTime: false });
  });

  it("sends every waveform by default", () => {
    expect(projectForStorage(screen).tracks[0].bounces.map((b) => b.waveformChannels)).toEqual([["AAA"], ["BBB"]]);
  });

  it("sends a mix listed without its waveform without peaks until they are loaded, keeping its time", () => {
    const { peaks: _, ...unloaded } = mix("listed", { waveformPoints: 2 });
    const mixed = mix("own", { peaks: [0.5] });
    const listed = normalizeProject(release("r", [track("t", [unloaded as typeof mixed, mixed])], { updated_at_ms: 9 }), NOW)!;
    const sent = () => projectForStorage(loaded).tracks[0].bounces.map((b) => ("peaks" in b ? b.peaks : "kept"));
    let loaded = listed;
    expect(listed.tracks[0].bounces[0].peaks).toEqual([]);
    expect(sent()).toEqual(["kept", [0.5]]);
    loaded = withWaveforms(listed, { listed: { peaks: [0.25, 1], waveformChannels: ["CCC"] }, own: { peaks: [0.9] } });
    expect(sent()).toEqual([[0.25, 1], [0.5]]);
    expect(loaded.tracks[0].bounces[0].waveformChannels).toEqual(["CCC"]);
    expect(loaded.updated_at_ms).toBe(9);
    expect(loaded.tracks[0].bounce?.peaks).toEqual([0.25, 1]);
  });
});

describe("isFreshProject", () => {
  const fresh = newRelease(NOW);
  it.each([
    ["a new release", fresh, true],
    ["one without tracks", { ...fresh, tracks: [] }, true],
    ["a named one", { ...fresh, name: "EP" }, false],
    ["blank text only", { ...fresh, artist: "  ", notes: "\n" }, true],
    ["one with a date", { ...fresh, releaseDate: "2026-01-01" }, false],
    ["one with a cover", { ...fresh, coverImageDataUrl: "data:image/png;base64,AA" }, false],
    ["an imported one", { ...fresh, origin: "imported" }, false],
    ["two tracks", { ...fresh, tracks: [track("a"), track("b")] }, false],
    ["a titled track", { ...fresh, tracks: [track("a", [], { title: "Intro" })] }, false],
    ["a linked set", { ...fresh, tracks: [track("a", [], { alsFile: { id: "s", path: "/x.als", name: "x.als" } })] }, false],
    ["a mix", { ...fresh, tracks: [track("a", [mix("m")])] }, false],
  ])("%s", (_, value, expected) => {
    expect(isFreshProject(value)).toBe(expected);
  });
});

describe("the overview", () => {
  const final = (id: string, extra: Parameters<typeof mix>[1]) => track(`t-${id}`, [mix(id, { sampleRate: 44100, channelCount: 2, ...extra })]);

  it("counts included tracks and spans their final mixes", () => {
    const o = releaseOverview(
      release("r", [
        final("a", { durationSec: 100, integratedLufs: -9, peakDb: -1, peakKind: "true", clippedSampleCount: 2, bitDepth: 24 }),
        final("b", { durationSec: 50.5, integratedLufs: -12, peakDb: -0.2, peakKind: "true", bitDepth: 24 }),
        final("c", { durationSec: Number.NaN, peakDb: -200, peakKind: "true" }),
        { ...final("hidden", { durationSec: 999, integratedLufs: -30, sampleRate: 48000 }), includeInExport: false },
        track("empty"),
      ]),
    );
    expect(o).toMatchObject({ trackCount: 4, completedCount: 3, totalSec: 150.5, loudnessSpan: { min: -12, max: -9 }, clippedSampleCount: 2, formatsMatch: true });
    expect(o.plrSpan).toEqual({ min: 8, max: 11.8 });
    // The analysis's floor for silence is not a peak.
    expect(o.maximumTruePeak).toBe(-0.2);
  });

  it.each([
    ["sample rates differ", { sampleRate: 48000 }, false],
    ["channel counts differ", { channelCount: 1 }, false],
    ["bit depths differ", { bitDepth: 16 }, false],
    ["one has no bit depth", { bitDepth: null }, true],
  ])("formats match unless %s", (_, extra, expected) => {
    const o = releaseOverview(release("r", [final("a", { bitDepth: 24 }), final("b", { bitDepth: 24, ...extra })]));
    expect(o.formatsMatch).toBe(expected);
  });

  it("has no spans or peak without measured finals, and sample peaks are not true peaks", () => {
    const o = releaseOverview(release("r", [final("a", { peakDb: -3, peakKind: "sample" }), track("none")]));
    expect(o).toMatchObject({ loudnessSpan: null, plrSpan: null, maximumTruePeak: null, completedCount: 1 });
  });
});

describe("identities", () => {
  const at = 1_700_000_000_123;
  const base36 = at.toString(36);
  it.each([
    ["release", newReleaseId(at), /^org-1700000000123$/],
    ["track", newTrackId(at), new RegExp(`^track-${base36}-[a-z0-9]{6}$`)],
    ["set", newSetId(at), new RegExp(`^als-${base36}-[a-z0-9]{6}$`)],
    ["mix", newMixId(at), new RegExp(`^exp-${base36}-0-[a-z0-9]{5}$`)],
    ["comment", newCommentId(at), new RegExp(`^comment-${base36}-[a-z0-9]{5}$`)],
  ])("a new %s id", (_, id, form) => {
    expect(id).toMatch(form);
  });

  it("a new release has one empty track and both times set", () => {
    const r = newRelease(at);
    expect(r).toMatchObject({ id: `org-${at}`, name: "", releaseType: "album", created_at_ms: at, updated_at_ms: at });
    expect(r.coverImageDataUrl).toBeUndefined();
    expect(r.tracks).toHaveLength(1);
    expect(r.tracks[0]).toMatchObject({ title: "", includeInExport: true, alsFile: null, bounces: [], finalBounceId: null });
  });
});

describe("screen rules", () => {
  it.each([
    ["Night Drive.als", "Night Drive"],
    ["Mixdown.AIFF", "Mixdown"],
    ["take.v2.als", "take.v2"],
    ["notes.txt", "notes.txt"],
  ])("the title from %s", (name, title) => {
    expect(titleFromFileName(name)).toBe(title);
  });

  it.each([
    [{ x: 100, y: 100 }, { x: 100, y: 100 }],
    [{ x: 890, y: 590 }, { x: 900 - 188 - 8, y: 600 - 92 - 8 }],
    [{ x: 2, y: -5 }, { x: 8, y: 8 }],
  ])("the row menu opened at %o stays inside a 900 × 600 window", (at, expected) => {
    expect(menuPosition(at.x, at.y, { width: 900, height: 600 })).toEqual(expected);
  });

  it.each([
    ["the first block below the line", [{ top: -400, bottom: 50 }, { top: 60, bottom: 300 }, { top: 310, bottom: 700 }], 1],
    ["the first block when it reaches past the line", [{ top: -10, bottom: 200 }, { top: 210, bottom: 500 }], 0],
    ["the last visible block when all end above the line", [{ top: -300, bottom: 20 }, { top: 30, bottom: 90 }, { top: 900, bottom: 1200 }], 1],
    ["none visible", [{ top: -300, bottom: -10 }], -1],
  ])("the current track: %s", (_, blocks, expected) => {
    expect(currentTrackIndex(blocks, 800)).toBe(expected);
  });
});

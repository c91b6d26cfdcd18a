import { describe, expect, it } from "vitest";
import { mix, release, track } from "../../../lib/organizer/fixtures.test-support";
import { finalMixes } from "../../../lib/release";
import { encodeWaveform } from "../analysis/waveformText";
import { reducePeaks, releaseManifest } from "./manifest";
import {
  coverAssetFromDataUrl,
  escapeHtml,
  packageAudioFiles,
  pageWaveformLevels,
  portableTracks,
  releaseCommentsText,
  releasePackageName,
} from "./packageTexts";

describe("package names and escaping", () => {
  it.each([
    ["Café Été!", "cafe-ete-preview"],
    ["", "new-release-preview"],
    ["日本", "track-preview"],
  ])("%j packs as %s", (name, stem) => expect(releasePackageName(name)).toBe(stem));

  it("escapes the five characters, ampersand first", () => {
    expect(escapeHtml(`<a href="x">Tom & Jerry's</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  });
});

describe("comments text", () => {
  it("writes a two-track release byte for byte", () => {
    const project = release(
      "r",
      [
        track("t1", [mix("m1", { fileName: "Mix.AIFF", timedComments: [
          { id: "c2", timeSec: 3725, text: " later ", created_at_ms: 1 },
          { id: "c3", timeSec: 10, text: "   ", created_at_ms: 1 },
          { id: "c1", timeSec: 62, text: "kick\nlouder", created_at_ms: 1 },
        ] })], { title: "a/b:c", comment: " tighten the low end " }),
        track("t2", [mix("m2", { fileName: "outro.wav" })], { title: "" }),
      ],
      { name: "  Night Drive ", artist: "", releaseDate: "2024-05-01", notes: "" },
    );
    expect(releaseCommentsText(project, finalMixes(project))).toBe(
      [
        "Night Drive",
        "Unknown artist",
        "2024-05-01",
        "",
        "TRACK COMMENTS",
        "",
        "01 - a/b:c",
        "Exported mix: 01 - a b c.aiff",
        "Source mix: Mix.AIFF",
        "Track notes: tighten the low end",
        "Timestamped comments:",
        "  [1:02] kick\nlouder",
        "  [1:02:05] later",
        "",
        "02 - Track 2",
        "Exported mix: 02 - Track 2.wav",
        "Source mix: outro.wav",
        "Track notes: None",
        "Timestamped comments: None",
      ].join("\r\n") + "\r\n",
    );
  });

  it("writes release notes and a blank name's default", () => {
    const text = releaseCommentsText(release("r", [], { notes: " Mastered twice. " }), []);
    expect(text).toBe("New release\r\nUnknown artist\r\n\r\n\r\nRELEASE NOTES\r\nMastered twice.\r\n\r\nTRACK COMMENTS\r\n");
  });
});

describe("portable tracks, audio files and cover", () => {
  const project = release("r", [
    track("t1", [mix("f1", { sourcePath: "/m/f1.wav" }), mix("a1", { fileName: "alt.flac", sourcePath: "/m/alt.flac" })], {
      title: "Intro",
      shareAlternateBounceId: "a1",
    }),
    track("t2", [mix("f2", { fileName: "b.mp3" }), mix("a2")], { title: "Two", shareAlternateBounceId: "a2" }),
  ]);
  const shared = finalMixes(project).map((t, i) => (i === 0 ? { ...t, credit: "3 sessions" } : t));
  const portable = portableTracks(shared);

  it("names the audio as the package holds it, alternates only with a source file", () => {
    expect(portable.map((p) => [p.audioFileName, p.credit ?? null, p.alternate?.audioFileName ?? null])).toEqual([
      ["01 - Intro.wav", "3 sessions", "01 - Intro (Version B).flac"],
      ["02 - Two.mp3", null, null],
    ]);
    expect(packageAudioFiles(shared, portable)).toEqual([
      { sourcePath: "/m/f1.wav", outputName: "01 - Intro.wav" },
      { sourcePath: undefined, outputName: "02 - Two.mp3" },
      { sourcePath: "/m/alt.flac", outputName: "01 - Intro (Version B).flac" },
    ]);
  });

  it.each([
    ["data:image/png;base64,iVBO\nRw==", "cover.png", [0x89, 0x50, 0x4e, 0x47]],
    ["data:image/jpeg;base64,/9g=", "cover.jpg", [0xff, 0xd8]],
    ["data:image/gif;base64,R0lG", null, null],
    ["data:image/png;base64,<script>", null, null],
    ["", null, null],
  ])("cover %j", (url, fileName, bytes) => {
    const asset = coverAssetFromDataUrl(url);
    expect(asset?.fileName ?? null).toBe(fileName);
    if (bytes) expect(asset!.bytes).toEqual(bytes);
  });

  it("draws 65,536 waveform points as 1,024 byte pairs", () => {
    const points = 65536;
    const text = encodeWaveform({ min: new Array(points).fill(-1), max: new Array(points).fill(1), rms: new Array(points).fill(1) });
    const levels = pageWaveformLevels({ peaks: [], waveformChannels: [text], waveformPoints: points });
    expect(levels.kind).toBe("peak-rms");
    expect(atob(levels.data)).toHaveLength(2048);
  });
});

describe("manifest", () => {
  it.each([
    [Array.from({ length: 1000 }, (_, i) => (i % 2 ? 0.2 : 0.9)), 500, 0.9],
    [Array.from({ length: 480 }, () => 1.23456), 480, 1],
    [[0.12345, Number.NaN, "x", -2], 2, 0.123],
    [[], 0, undefined],
  ])("reduces peaks", (values, length, first) => {
    const reduced = reducePeaks(values as unknown[], 500);
    expect(reduced).toHaveLength(length);
    expect(reduced[0]).toBe(first);
  });

  it("keeps the record's order, drops the local path and waveform, and blanks a spaces-only sender", () => {
    const project = release("rel-1", [
      track("t1", [mix("m1", { sourcePath: "/secret/m1.wav", waveformChannels: ["AA=="], waveformPoints: 1, peaks: [0.5], integratedLufs: null })]),
      track("t2", []),
      track("t3", [mix("m3")], { title: "  " }),
    ], { name: "", releaseType: "ep" });
    const shared = finalMixes(project);
    const manifest = releaseManifest("rel-1", project, shared, {
      portableTracks: portableTracks(shared),
      coverAsset: coverAssetFromDataUrl("data:image/gif;base64,R0lG")?.fileName ?? null,
      sourceProducer: "   ",
      shareId: "0".repeat(22),
      exportedAtMs: 42,
    });
    expect(Object.keys(manifest)).toEqual([
      "formatVersion", "shareId", "sourceProjectId", "sourceProducer", "exportedAtMs", "name", "artist", "releaseDate", "notes",
      "releaseType", "coverAsset", "tracks",
    ]);
    expect(manifest).toMatchObject({ formatVersion: 1, sourceProjectId: "rel-1", sourceProducer: null, coverAsset: null, releaseType: "ep" });
    expect(manifest.tracks.map((t) => [t.title, t.audioAsset])).toEqual([
      ["Track 1", "audio/01 - Track 1.wav"],
      ["Track 3", "audio/02 - Track 3.wav"],
    ]);
    const bounce = manifest.tracks[0].bounce;
    expect(Object.keys(bounce)).toEqual([
      "id", "fileName", "fileSizeBytes", "durationSec", "sampleRate", "channelCount", "peaks", "peakDb", "volume", "added_at_ms",
      "timedComments", "integratedLufs",
    ]);
    expect(bounce.integratedLufs).toBeNull();
    expect(JSON.stringify(manifest)).not.toContain("/secret/");
    expect(releaseManifest("r", project, [], { portableTracks: [], coverAsset: null, sourceProducer: "  Ana  ", shareId: "s", exportedAtMs: 1 }).sourceProducer).toBe("Ana");
  });
});

/// <reference types="node" />
// The manifest built here, carried by a package the core writes, is read back by the core's import.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { coreBuilt, coreLibrary } from "../../../lib/organizer/coreCli.test-support";
import { mix, release, track } from "../../../lib/organizer/fixtures.test-support";
import { finalMixes } from "../../../lib/release";
import { releaseManifest } from "./manifest";
import { coverAssetFromDataUrl, packageAudioFiles, portableTracks } from "./packageTexts";

describe.skipIf(!coreBuilt)("manifest read back by the core's import", () => {
  const folder = mkdtempSync(join(tmpdir(), "tavrin-manifest-"));
  const core = coreLibrary();
  afterAll(() => {
    core.remove();
    rmSync(folder, { recursive: true, force: true });
  });

  it("imports a package carrying it, with the sender's facts and comments", () => {
    const wav = join(folder, "night.wav");
    const flac = join(folder, "second.flac");
    writeFileSync(wav, "RIFF night drive");
    writeFileSync(flac, "fLaC second");
    const comment = { id: "c-1", timeSec: 3725, text: "Bass <louder> \"here\"", created_at_ms: 9 };
    const project = release("rel-1", [
      track("t1", [mix("m1", { fileName: "night.wav", sourcePath: wav, peaks: Array.from({ length: 1000 }, (_, i) => (i % 2 ? 0.1 : 0.7)),
        waveformChannels: ["AA=="], waveformPoints: 1, integratedLufs: -13.9, peakDb: -0.8, peakKind: "true", analysisVersion: 5,
        volume: 0.6, timedComments: [comment] })], { title: "Night Drive" }),
      track("t2", []),
      track("t3", [mix("m3", { fileName: "second.flac", sourcePath: flac, integratedLufs: null })], { title: " " }),
    ], { name: "Night Drive", artist: "Ana", releaseType: "ep", coverImageDataUrl: "data:image/png;base64,iVBORw0KGgo=" });
    const shared = finalMixes(project);
    const portable = portableTracks(shared);
    const cover = coverAssetFromDataUrl(project.coverImageDataUrl);
    const manifest = releaseManifest(project.id, project, shared, {
      portableTracks: portable, coverAsset: cover?.fileName ?? null, sourceProducer: " Ana ", shareId: crypto.randomUUID(), exportedAtMs: 5,
    });
    const zipPath = join(folder, "Night Drive.zip");
    const exported = core.invoke("export_organizer_preview", {
      outputPath: zipPath, html: "<!doctype html>", comments: "", manifest: JSON.stringify(manifest),
      cover: cover ? { fileName: cover.fileName, bytes: Array.from(cover.bytes) } : null,
      files: packageAudioFiles(shared, portable),
    });
    expect(exported.ok, exported.out).toBe(true);

    const imported = core.invoke("import_shared_release", { zipPath });
    expect(imported.ok, imported.out).toBe(true);
    const back = JSON.parse(imported.out);
    expect(back.name).toMatch(/^Night Drive \(imported \d{4}-\d\d-\d\d\)$/);
    expect([back.origin, back.sourceProducer, back.shareId, back.coverImageDataUrl]).toEqual(["imported", "Ana", manifest.shareId, project.coverImageDataUrl]);
    expect(back.originManifest).toEqual(manifest);
    expect(back.tracks.map((t: { title: string; sourceTrackId: string }) => [t.title, t.sourceTrackId])).toEqual([["Night Drive", "t1"], ["Track 3", "t3"]]);
    const first = back.tracks[0].bounces[0];
    expect(first).toMatchObject({ sourceBounceId: "m1", integratedLufs: -13.9, peakDb: -0.8, volume: 0.6, ownsAudioFile: true });
    expect(first.peaks).toHaveLength(500);
    expect(first.timedComments).toMatchObject([{ timeSec: 3725, text: comment.text, created_at_ms: 9 }]);
    expect(readFileSync(first.sourcePath, "utf8")).toBe("RIFF night drive");
    expect(readFileSync(back.tracks[1].bounces[0].sourcePath, "utf8")).toBe("fLaC second");
    expect(back.tracks[1].bounces[0].sourcePath).toMatch(/\.flac$/);
    // Two runs of the core's program: slow on a loaded machine.
  });
});

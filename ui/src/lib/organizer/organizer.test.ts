import { describe, expect, it } from "vitest";
import { mix, moveFixture, release, request } from "./fixtures.test-support";
import { applyBounceMove, MOVE_REFUSALS } from "./move";
import { mapLegacyToNative, parseLegacyProjects } from "./legacy";
import {
  LEGACY_STORAGE_KEY,
  MIGRATION_MARKER_KEY,
  MIGRATION_UNVERIFIED,
  loadOrganizerProjects,
  runLegacyMigration,
  runLegacyMigrationOnce,
} from "./migration";
import type { OrganizerProject, OrganizerRepository } from "./types";

class MemoryStorage {
  items = new Map<string, string>();
  reads = 0;
  getItem(key: string) {
    this.reads += 1;
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

// A repository over a map; `dropOnLoad` hides ids from the load, as a store that lost them would.
function memoryRepository(dropOnLoad: string[] = []) {
  const stored = new Map<string, OrganizerProject>();
  const saves: string[] = [];
  const repository: OrganizerRepository = {
    async load() {
      return [...stored.values()].filter((p) => !dropOnLoad.includes(p.id));
    },
    async save(project) {
      await new Promise((r) => setTimeout(r, 1));
      saves.push(project.id);
      stored.set(project.id, project);
    },
    async remove(id) {
      stored.delete(id);
    },
    async moveBounce() {},
  };
  return { repository, stored, saves };
}

const legacyValue = (elements: unknown[]) => JSON.stringify(elements);
const valid = (id: string) => ({ id, name: `Release ${id}`, tracks: [] });

describe("legacy migration", () => {
  it.each([
    ["no legacy key", undefined, "empty", 0],
    ["text that is not JSON", "{not json", "empty", 0],
    ["a JSON object instead of an array", '{"id":"a","name":"x"}', "empty", 0],
    ["two valid releases and one without a name", legacyValue([valid("a"), { id: "c" }, valid("b")]), "migrated", 2],
  ])("%s", async (_label, legacy, status, migrated) => {
    const storage = new MemoryStorage();
    if (legacy !== undefined) storage.setItem(LEGACY_STORAGE_KEY, legacy);
    const { repository, saves } = memoryRepository();

    expect(await runLegacyMigration(repository, storage)).toEqual({ status, migrated });
    expect(storage.getItem(MIGRATION_MARKER_KEY)).toBe("1");
    expect(saves).toEqual(status === "migrated" ? ["a", "b"] : []);
    // Migrated data leaves the old key; anything unreadable stays where it was.
    expect(storage.items.get(LEGACY_STORAGE_KEY)).toBe(status === "migrated" ? undefined : legacy);

    storage.reads = 0;
    expect(await runLegacyMigration(repository, storage)).toEqual({ status: "skipped", migrated: 0 });
    expect(storage.reads).toBe(1); // only the marker
  });

  it("keeps the old copy when the stored releases cannot be verified, and saves all again next time", async () => {
    const storage = new MemoryStorage();
    const value = legacyValue([valid("a"), valid("b")]);
    storage.setItem(LEGACY_STORAGE_KEY, value);
    const lossy = memoryRepository(["b"]);
    await expect(runLegacyMigration(lossy.repository, storage)).rejects.toThrow(MIGRATION_UNVERIFIED);
    expect(storage.items.get(LEGACY_STORAGE_KEY)).toBe(value);
    expect(storage.items.has(MIGRATION_MARKER_KEY)).toBe(false);

    const sound = memoryRepository();
    expect(await runLegacyMigration(sound.repository, storage)).toEqual({ status: "migrated", migrated: 2 });
    expect(sound.saves).toEqual(["a", "b"]);
  });

  it("stops at a failed save and leaves local storage unchanged", async () => {
    const storage = new MemoryStorage();
    storage.setItem(LEGACY_STORAGE_KEY, legacyValue([valid("a"), valid("b")]));
    const { repository } = memoryRepository();
    repository.save = async (p) => {
      if (p.id === "b") throw "[ORGANIZER_SAVE/DISK_FULL] Saving the release";
    };
    await expect(runLegacyMigration(repository, storage)).rejects.toBe("[ORGANIZER_SAVE/DISK_FULL] Saving the release");
    expect(storage.items.has(MIGRATION_MARKER_KEY)).toBe(false);
    expect(storage.items.has(LEGACY_STORAGE_KEY)).toBe(true);
  });

  it("runs once for concurrent callers on the same storage, and again after it settled", async () => {
    const storage = new MemoryStorage();
    storage.setItem(LEGACY_STORAGE_KEY, legacyValue([valid("a"), valid("b")]));
    const { repository, saves } = memoryRepository();
    const [first, second] = await Promise.all([
      runLegacyMigrationOnce(repository, storage),
      runLegacyMigrationOnce(repository, storage),
    ]);
    expect(first).toEqual({ status: "migrated", migrated: 2 });
    expect(second).toBe(first);
    expect(saves).toEqual(["a", "b"]);
    expect(await runLegacyMigrationOnce(repository, storage)).toEqual({ status: "skipped", migrated: 0 });
  });

  it("loads the stored releases even when the migration fails", async () => {
    const storage = new MemoryStorage();
    storage.setItem(LEGACY_STORAGE_KEY, legacyValue([valid("a")]));
    const { repository, stored } = memoryRepository(["a"]);
    stored.set("kept", release("kept"));
    const logged: unknown[] = [];
    const original = console.error;
    console.error = (...args: unknown[]) => logged.push(args[0]);
    try {
      const loaded = await loadOrganizerProjects(repository, storage);
      expect(loaded.map((p) => p.id).sort()).toEqual(["kept"]);
    } finally {
      console.error = original;
    }
    expect(logged).toEqual(["Organizer migration did not complete; showing stored projects:"]);
  });
});

describe("legacy shapes", () => {
  it("maps a release-level pairing of set links and mixes into tracks", () => {
    const project = mapLegacyToNative({
      id: "r",
      name: "Old",
      alsFiles: [{ path: "/music/a.als" }, { path: "C:\\music\\b.als", name: "B" }, { name: "no path" }],
      exports: [{ id: "m1" }, { id: "m2" }, { id: "m3" }, { fileName: "no id" }],
      releaseType: "mixtape",
      coverImageDataUrl: "https://example.com/cover.png",
    })!;
    expect(project.releaseType).toBe("album");
    expect(project.coverImageDataUrl).toBeUndefined();
    expect(project.tracks.map((t) => [t.alsFile?.name ?? null, t.finalBounceId])).toEqual([
      ["a.als", "m1"],
      ["B", "m2"],
      [null, "m3"],
    ]);
    project.tracks.forEach((t, i) => expect(t.id).toMatch(new RegExp(`^track-[0-9a-z]{1,6}-${i}$`)));
    expect(project.tracks[0].alsFile!.id).toMatch(/^als-[0-9a-z]{1,6}$/);
  });

  it("takes one set link from alsPath and alsName", () => {
    const project = mapLegacyToNative({ id: "r", name: "", alsPath: "/x/Song.als" })!;
    expect(project.tracks).toHaveLength(1);
    expect(project.tracks[0].alsFile).toMatchObject({ path: "/x/Song.als", name: "Song.als" });
    expect(project.tracks[0].bounces).toEqual([]);
  });

  it("cleans the facts of a legacy mix", () => {
    const project = mapLegacyToNative(
      {
        id: "r",
        name: "n",
        tracks: [
          {
            id: "t",
            bounce: {
              id: "m",
              volume: 1.7,
              peakKind: "peak",
              peakDb: "loud",
              integratedLufs: "x",
              dynamicRangeLu: 6.5,
              peaks: [0.5, "a", null, 1],
              waveformChannels: ["AAA=", 3],
              timedComments: [{ id: "c1", timeSec: "x", text: 4 }, { text: "no id" }],
            },
          },
          { title: 7, bounces: [{ id: "a" }, { id: "b" }], finalBounceId: "zzz", includeInExport: 0 },
          { bounces: [], finalBounceId: "a" },
          "not a track",
        ],
      },
      42,
    )!;
    const [first, second, third] = project.tracks;
    const m = first.bounces[0];
    expect(m).toMatchObject({ volume: 1, peakDb: 0, dynamicRangeLu: 6.5, peaks: [0.5, 1], waveformChannels: ["AAA="] });
    expect(m).not.toHaveProperty("peakKind");
    expect(m).not.toHaveProperty("integratedLufs");
    expect(m.added_at_ms).toBe(42);
    expect(m.timedComments).toEqual([{ id: "c1", timeSec: 0, text: "", created_at_ms: 42 }]);
    expect(first.finalBounceId).toBe("m");
    expect(second).toMatchObject({ title: "", includeInExport: true, finalBounceId: "a" });
    expect(third.finalBounceId).toBeNull();
    expect(project.tracks).toHaveLength(3);
  });

  it.each([
    [{ volume: -3 }, 0],
    [{ volume: 0.25 }, 0.25],
    [{}, 1],
  ])("clamps volume %o to %d", (extra, volume) => {
    const project = mapLegacyToNative({ id: "r", name: "", exports: [{ id: "m", ...extra }] })!;
    expect(project.tracks[0].bounces[0].volume).toBe(volume);
  });

  it("drops elements that are not releases", () => {
    expect(parseLegacyProjects(JSON.stringify([1, null, { id: 3, name: "x" }, { id: "ok", name: "" }])).map((p) => p.id)).toEqual([
      "ok",
    ]);
    expect(parseLegacyProjects("")).toEqual([]);
  });
});

describe("applyBounceMove", () => {
  it.each([
    ["a missing source release", { sourceProjectId: "gone" }, MOVE_REFUSALS.unavailable],
    ["a mix that is not in the track", { bounceId: "m3" }, MOVE_REFUSALS.unavailable],
    ["the same release", { targetProjectId: "src", targetTrackId: "s2" }, MOVE_REFUSALS.unavailable],
    ["a missing target track", { targetTrackId: "gone" }, MOVE_REFUSALS.targetTrack],
    ["a blank new track identity", { newTrackId: "  " }, MOVE_REFUSALS.newTrackId],
    ["a new track identity used by another release", { newTrackId: "o1" }, MOVE_REFUSALS.newTrackId],
  ])("refuses %s", (_label, extra, error) => {
    expect(applyBounceMove(moveFixture(), request(extra))).toEqual({ ok: false, error });
  });

  it("refuses a mix the destination already holds", () => {
    const projects = moveFixture();
    projects[1].tracks[1].bounces = [mix("m1")];
    expect(applyBounceMove(projects, request({ targetTrackId: "d1" }))).toEqual({ ok: false, error: MOVE_REFUSALS.duplicate });
  });

  it.each([
    ["the final of two mixes, into a new track", request({}), ["m2", "m2"], "new-track", ["m1"], "m1"],
    ["the only mix, into a track without mixes", request({ sourceTrackId: "s2", bounceId: "m3", targetTrackId: "d2" }), [null, null], "d2", ["m3"], "m3"],
    ["a mix that is not final, into a track with a final", request({ bounceId: "m2", targetTrackId: "d1" }), ["m1", "m1"], "d1", ["x1", "m2"], "x1"],
  ])("moves %s", (_label, req, [sourceFinal, sourceFirst], targetTrack, targetMixes, targetFinal) => {
    const result = applyBounceMove(moveFixture(), req);
    if (!result.ok) throw new Error(result.error);
    const [src, dst, other] = result.projects;
    const fromTrack = src.tracks.find((t) => t.id === req.sourceTrackId)!;
    expect([fromTrack.finalBounceId, fromTrack.bounces[0]?.id ?? null]).toEqual([sourceFinal, sourceFirst]);
    const toTrack = dst.tracks.find((t) => t.id === targetTrack)!;
    expect(toTrack.bounces.map((b) => b.id)).toEqual(targetMixes);
    expect(toTrack.finalBounceId).toBe(targetFinal);
    expect([src.updated_at_ms, dst.updated_at_ms]).toEqual([700, 901]);
    expect(other).toEqual(moveFixture()[2]);
  });

  it("appends a new track with the given title", () => {
    const result = applyBounceMove(moveFixture(), request({}));
    if (!result.ok) throw new Error(result.error);
    expect(result.projects[1].tracks.at(-1)).toEqual({
      id: "new-track",
      title: "Moved",
      comment: "",
      includeInExport: true,
      alsFile: null,
      bounces: [mix("m1")],
      finalBounceId: "m1",
    });
  });
});

// The in-memory move and the core's move give the same releases. Runs the built tavrin-cli against a
// throw-away library; skipped when the core is not built.
import { afterAll, describe, expect, it } from "vitest";
import { coreBuilt, coreLibrary, type CoreLibrary } from "./coreCli.test-support";
import { moveFixture, request } from "./fixtures.test-support";
import { applyBounceMove } from "./move";
import type { MoveBounceRequest, OrganizerProject } from "./types";

const libraries: CoreLibrary[] = [];
afterAll(() => libraries.forEach((l) => l.remove()));

// The fields a move touches, sorted by id (the listing's order is by time, not by position).
function shape(projects: OrganizerProject[]) {
  return [...projects]
    .sort((a, b) => a.id.localeCompare(b.id))
    .map((p) => ({
      id: p.id,
      updated: p.updated_at_ms,
      tracks: p.tracks.map((t) => ({ id: t.id, title: t.title, final: t.finalBounceId, mixes: t.bounces.map((b) => b.id) })),
    }));
}

const MOVES: [string, MoveBounceRequest][] = [
  ["final mix into a new track", request({})],
  ["other mix into a track with a final", request({ bounceId: "m2", targetTrackId: "d1" })],
  ["only mix into an empty track", request({ sourceTrackId: "s2", bounceId: "m3", targetTrackId: "d2", updatedAtMs: 5 })],
  ["into a missing track", request({ targetTrackId: "gone" })],
  ["with a taken new track id", request({ newTrackId: "o1" })],
  ["within one release", request({ targetProjectId: "src", targetTrackId: "s2" })],
];

describe.skipIf(!coreBuilt)("the core's move", () => {
  it.each(MOVES)("matches the interface's: %s", (_label, move) => {
    const core = coreLibrary();
    libraries.push(core);
    for (const project of moveFixture()) expect(core.invoke("save_organizer_project", { project }).ok).toBe(true);

    const expected = applyBounceMove(moveFixture(), move);
    const moved = core.invoke("move_organizer_bounce", { request: move });
    const listed = JSON.parse(core.invoke("list_organizer_projects", {}).out) as OrganizerProject[];
    if (expected.ok) {
      expect(moved.ok).toBe(true);
      expect(shape(listed)).toEqual(shape(expected.projects));
    } else {
      // Both refuse (the core words some refusals its own way) and nothing is stored.
      expect(moved.ok).toBe(false);
      expect(shape(listed)).toEqual(shape(moveFixture()));
    }
  });
});

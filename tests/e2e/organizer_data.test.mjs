// Organizer data in the interface: the browser repository in Chromium's own IndexedDB, and the
// one-time carry-over of releases older versions kept in local storage, through door 2.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { build, launch_browser, make_home, start_program } from "./support.mjs";
import { buildHarness, routeHarness, startPreview } from "./organizer_harness.mjs";

let browser;
before(async () => {
  buildHarness();
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
});

const mix = (id) => ({ id, fileName: `${id}.wav`, peaks: [], peakDb: 0, volume: 1, added_at_ms: 1, timedComments: [] });
const track = (id, mixes) => ({ id, title: id, comment: "", includeInExport: true, alsFile: null, bounces: mixes, finalBounceId: mixes[0]?.id ?? null });
const release = (id, updated, tracks) => ({ id, name: id, artist: "", releaseDate: "", notes: "", releaseType: "album", tracks, created_at_ms: 1, updated_at_ms: updated });

test("the browser repository keeps releases in IndexedDB on a plain page", async () => {
  const preview = await startPreview();
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(preview.url);
    await page.waitForFunction(() => window.organizerHarness);
    const result = await page.evaluate(
      async ([a, b, c]) => {
        const h = window.organizerHarness;
        const repo = h.repository;
        const outcome = { desktop: h.isDesktop() };
        await repo.save(a);
        await repo.save(b);
        await repo.save(c);
        outcome.newestFirst = (await repo.load()).map((p) => p.id);
        await repo.remove("old");
        outcome.afterRemove = (await repo.load()).map((p) => p.id);
        const before = JSON.stringify(await repo.load());
        try {
          // "new" already holds m1 in another track: refused, nothing stored.
          await repo.moveBounce({
            sourceProjectId: "mid", sourceTrackId: "t2", bounceId: "m1", targetProjectId: "new", targetTrackId: null,
            newTrackId: "fresh", newTrackTitle: "x", updatedAtMs: 99,
          });
          outcome.refusal = "none";
        } catch (error) {
          outcome.refusal = error.message;
        }
        outcome.unchanged = JSON.stringify(await repo.load()) === before;
        await repo.moveBounce({
          sourceProjectId: "mid", sourceTrackId: "t2", bounceId: "m2", targetProjectId: "new", targetTrackId: "t3",
          newTrackId: "", newTrackTitle: "", updatedAtMs: 99,
        });
        outcome.moved = (await repo.load()).sort((x, y) => x.id.localeCompare(y.id)).map((p) => [p.id, p.updated_at_ms, p.tracks.map((t) => t.bounces.map((m) => m.id).join("+"))]);
        return outcome;
      },
      [
        release("old", 10, []),
        release("mid", 20, [track("t2", [mix("m1"), mix("m2")])]),
        release("new", 30, [track("t3", [mix("m1")])]),
      ],
    );
    assert.deepEqual(result, {
      desktop: false,
      newestFirst: ["new", "mid", "old"],
      afterRemove: ["new", "mid"],
      refusal: "This version already exists in the destination project.",
      unchanged: true,
      moved: [
        ["mid", 99, ["m1"]],
        ["new", 99, ["m1+m2"]],
      ],
    });
  } finally {
    await context.close();
    await preview.stop();
  }
});

test("releases kept in local storage by older versions move into the library once", async () => {
  const home = make_home();
  const env = { ...process.env, XDG_DATA_HOME: join(home.home, "data"), HOME: home.home };
  const listed = () =>
    JSON.parse(execFileSync(join(build, "tavrin-cli"), ["invoke", "list_organizer_projects", "{}"], { env, encoding: "utf8" }));
  let program = await start_program(home);
  const context = await browser.newContext();
  try {
    const origin = `http://127.0.0.1:${program.port}`;
    await routeHarness(context, origin);
    const page = await context.newPage();
    // Local storage of the program's origin is written from a page that runs nothing else.
    await page.goto(`${origin}/harness/blank`);
    const legacy = JSON.stringify([
      { id: "legacy-a", name: "First", exports: [{ id: "mix-a", fileName: "a.wav", volume: 1.7 }] },
      { id: "legacy-b", name: "Second", tracks: [] },
      { id: "legacy-c" },
    ]);
    await page.evaluate((value) => localStorage.setItem("tavrin-studio.organizer.v1", value), legacy);
    await page.goto(program.url);
    await page.waitForFunction(() => localStorage.getItem("tavrin-studio.organizer.migrated.v1") === "1");
    assert.equal(await page.evaluate(() => localStorage.getItem("tavrin-studio.organizer.v1")), null);
    const stored = listed();
    assert.deepEqual(stored.map((p) => p.id).sort(), ["legacy-a", "legacy-b"]);
    assert.equal(stored.find((p) => p.id === "legacy-a").tracks[0].bounces[0].volume, 1);

    // The next start reads nothing: a legacy value put back is left alone.
    await page.evaluate(() => localStorage.setItem("tavrin-studio.organizer.v1", '[{"id":"late","name":"Late"}]'));
    await program.stop();
    program = await start_program(home, { args: [`--serve=${program.port}`] });
    await page.goto(program.url);
    await page.getByRole("navigation").or(page.locator(".setup-screen")).first().waitFor();
    // The harness's list reads the releases only once the carry-over has decided, the same way.
    await page.goto(`${origin}/harness/index.html#token=${program.token}`);
    const releases = page.getByTestId("releases");
    await releases.waitFor();
    assert.deepEqual((await releases.locator("[data-release]").evaluateAll((rows) => rows.map((r) => r.dataset.release))).sort(), ["legacy-a", "legacy-b"]);
    assert.deepEqual(listed().map((p) => p.id).sort(), ["legacy-a", "legacy-b"]);
    assert.equal(await page.evaluate(() => localStorage.getItem("tavrin-studio.organizer.v1")), '[{"id":"late","name":"Late"}]');

    // Text that is not JSON stays as it was, and the marker is set.
    await page.evaluate(() => {
      localStorage.removeItem("tavrin-studio.organizer.migrated.v1");
      localStorage.setItem("tavrin-studio.organizer.v1", "{broken");
    });
    await page.goto(program.url);
    await page.waitForFunction(() => localStorage.getItem("tavrin-studio.organizer.migrated.v1") === "1");
    assert.equal(await page.evaluate(() => localStorage.getItem("tavrin-studio.organizer.v1")), "{broken");
    assert.deepEqual(listed().map((p) => p.id).sort(), ["legacy-a", "legacy-b"]);
  } finally {
    await context.close();
    await program.stop();
    home.remove();
  }
});

// Notices take their own room above a screen; one that leaves by itself never moves what lies under
// the pointer: the room is given back only once the pointer has left the screen. Door 2 at 900×600.
// Screenshots: BUILD/test-artifacts/notice-room-*.png.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifact, call, until } from "./support.mjs";
import { opened_sets_scenario, play } from "./live_library.mjs";
import { cleanup_list, open_program, open_projects, write_set } from "./organize_support.mjs";

const cleanup = cleanup_list();
after(() => cleanup.run());

test("a notice that leaves moves no row from under the pointer", async () => {
  const { home, program } = await open_program(cleanup);
  const set = join(home.home, "Music", "Nightdrive Project", "Nightdrive.als");
  write_set(set, []);
  const { page, errors } = await open_projects(cleanup, program, { clock: true });
  await page.setViewportSize({ width: 900, height: 600 });
  const scenario = join(home.home, "opened.jsonl");
  writeFileSync(scenario, opened_sets_scenario([set]));
  await play(scenario, program.capture);

  // The new song's toast and the first-project achievement stack above the library. Each leaves
  // after its own eight seconds of the page's clock, which stands still until the pointer is placed:
  // the toast comes a second after the library shows the take, so the clock moves half a second per
  // look until it is there; the achievement needs no time of the page's to come.
  const song = page.locator(".toast", { hasText: "New song in Tavrin" });
  await until("the new song's toast", async () => (await song.count()) > 0 || (await page.clock.runFor(500), false));
  await page.locator(".achievement-toast").waitFor();
  const figure = page.locator(".projects-screen .library-figures > *").first();
  await figure.waitFor();
  const before = await figure.boundingBox();
  assert.ok(before.y + before.height <= 600, `the figures start below the fold, at ${before.y} px`);
  await page.mouse.move(before.x + before.width / 2, before.y + before.height / 2);
  await page.screenshot({ path: artifact("notice-room-stacked.png") });

  // Both leave by themselves; what is under the pointer stays where it is.
  await page.clock.resume();
  await page.locator(".toast, .achievement-toast").first().waitFor({ state: "detached" });
  await page.waitForFunction(() => document.querySelectorAll(".toast, .achievement-toast").length === 0);
  const held = await figure.boundingBox();
  assert.equal(held.y, before.y, `the figures moved from ${before.y} to ${held.y} px under the pointer`);
  await page.screenshot({ path: artifact("notice-room-held.png") });

  // Away from the screen, the room is given back.
  const sidebar = await page.getByRole("navigation").boundingBox();
  await page.mouse.move(sidebar.x + 10, sidebar.y + sidebar.height - 10);
  await page.waitForFunction(
    (y) => document.querySelector(".projects-screen .library-figures > *").getBoundingClientRect().y < y,
    before.y,
  );
  await page.screenshot({ path: artifact("notice-room-given-back.png") });
  assert.ok((await call(page, "list_saved_sessions")).length > 0);
  assert.deepEqual(errors, []);
});

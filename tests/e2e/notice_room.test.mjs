// Notices take their own room above a screen; one that leaves by itself never moves what lies under
// the pointer: the room is given back only once the pointer has left the screen. Door 2 at 900×600.
// Screenshots: BUILD/test-artifacts/notice-room-*.png.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifact, call } from "./support.mjs";
import { opened_sets_scenario, play } from "./live_library.mjs";
import { cleanup_list, open_program, open_projects, write_set } from "./organize_support.mjs";

const cleanup = cleanup_list();
after(() => cleanup.run());

test("a notice that leaves moves no row from under the pointer", async () => {
  const { home, program } = await open_program(cleanup);
  const set = join(home.home, "Music", "Nightdrive Project", "Nightdrive.als");
  write_set(set, []);
  const { page, errors } = await open_projects(cleanup, program);
  await page.setViewportSize({ width: 900, height: 600 });
  const scenario = join(home.home, "opened.jsonl");
  writeFileSync(scenario, opened_sets_scenario([set]));
  await play(scenario, program.capture);

  const toast = page.locator(".toast", { hasText: "New song in Tavrin" });
  await toast.waitFor({ timeout: 60_000 });
  const row = page.locator(".project-list > .project-row").first();
  await row.waitFor({ timeout: 60_000 });
  const before = await row.boundingBox();
  await page.mouse.move(before.x + before.width / 2, before.y + before.height / 2);
  await page.screenshot({ path: artifact("notice-room-toast.png") });

  // The toast leaves by itself (eight seconds); the row stays where the pointer is.
  await toast.waitFor({ state: "detached", timeout: 60_000 });
  const held = await row.boundingBox();
  assert.equal(held.y, before.y, `the row moved from ${before.y} to ${held.y} px under the pointer`);
  await page.screenshot({ path: artifact("notice-room-held.png") });

  // Away from the screen, the room is given back.
  const sidebar = await page.getByRole("navigation").boundingBox();
  await page.mouse.move(sidebar.x + 10, sidebar.y + sidebar.height - 10);
  await page.waitForFunction((y) => document.querySelector(".project-list > .project-row").getBoundingClientRect().y < y, before.y, { timeout: 60_000 });
  assert.ok((await call(page, "list_saved_sessions")).length > 0);
  assert.deepEqual(errors, []);
});

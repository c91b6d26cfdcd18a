// Toasts that leave by themselves float in a corner stack over the screen: one arriving or leaving
// never moves the row under the pointer, and the screen's content ends far enough down that no row
// stays out of reach beneath the stack. Door 2 at 900×600.
// Screenshots: BUILD/test-artifacts/notice-room-stacked-{dark,light}-{900,1600}.png.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { both_looks, call, until } from "./support.mjs";
import { opened_sets_scenario, play } from "./live_library.mjs";
import { cleanup_list, open_program, open_projects, write_set } from "./organize_support.mjs";

const cleanup = cleanup_list();
after(() => cleanup.run());

// Where the stack starts, what the screen keeps below its content, and where its content ends once
// the page is scrolled to the end.
const reach = (page) =>
  page.evaluate(() => {
    const main = document.querySelector("main.surface-area");
    const stack = document.querySelector(".toast-stack").getBoundingClientRect();
    window.scrollTo(0, document.documentElement.scrollHeight);
    const last = main.lastElementChild.getBoundingClientRect();
    const shown = document.querySelectorAll(".toast-stack .toast, .toast-stack .achievement-toast").length;
    return { shown, stack_top: stack.top, room: main.style.getPropertyValue("--toast-room"), content_end: last.bottom };
  });

test("toasts arriving and leaving move no row from under the pointer", async () => {
  const { home, program } = await open_program(cleanup);
  const set = join(home.home, "Music", "Nightdrive Project", "Nightdrive.als");
  write_set(set, []);
  const { page, errors } = await open_projects(cleanup, program, { clock: true });
  await page.setViewportSize({ width: 900, height: 600 });
  const scenario = join(home.home, "opened.jsonl");
  writeFileSync(scenario, opened_sets_scenario([set]));
  await play(scenario, program.capture);

  // The pointer rests on the library's figures once the song is listed, before its toast comes. The
  // page's clock stands still but for half a second per look: the library is read on the clock, and
  // the toast comes a second after the library shows the take, so it is not there yet at the first
  // look that finds the song.
  const figure = page.locator(".projects-screen .library-figures > *").first();
  const listed = page.locator(".projects-screen .library-figures dd", { hasText: /^1$/ });
  await until("the song listed", async () => (await listed.count()) > 0 || (await page.clock.runFor(500), false));
  assert.equal(await page.locator(".toast").count(), 0);
  await page.evaluate(() => window.scrollTo(0, 0));
  const before = await figure.boundingBox();
  assert.ok(before.y + before.height <= 600, `the figures start below the fold, at ${before.y} px`);
  await page.mouse.move(before.x + before.width / 2, before.y + before.height / 2);
  const song = page.locator(".toast-stack .toast", { hasText: "New song in Tavrin" });
  await until("the new song's toast", async () => (await song.count()) > 0 || (await page.clock.runFor(500), false));
  await page.locator(".toast-stack .achievement-toast").waitFor();
  assert.equal((await figure.boundingBox()).y, before.y, "the arriving toasts moved the figures under the pointer");

  // Two toasts stacked; scrolled to its end, the screen's content stops above them.
  const stacked = await reach(page);
  assert.equal(stacked.shown, 2);
  assert.ok(stacked.content_end <= stacked.stack_top, `the content ends at ${stacked.content_end} px, under the toasts from ${stacked.stack_top} px`);
  assert.equal(stacked.room, `${Math.ceil(600 - stacked.stack_top)}px`);
  await page.evaluate(() => window.scrollTo(0, 0));
  await both_looks(page, (mode, width) => `notice-room-stacked-${mode}-${width}.png`);
  await page.setViewportSize({ width: 900, height: 600 });
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.mouse.move(before.x + before.width / 2, before.y + before.height / 2);

  // Both leave by themselves; what is under the pointer stays where it is, and the room at the end
  // is kept while the pointer is over the screen.
  await page.clock.resume();
  await page.waitForFunction(() => document.querySelectorAll(".toast, .achievement-toast").length === 0);
  assert.equal((await figure.boundingBox()).y, before.y, "the leaving toasts moved the figures under the pointer");
  assert.notEqual((await reach(page)).room, "0px");

  // Away from the screen, the room at the end is given back.
  const sidebar = await page.getByRole("navigation").boundingBox();
  await page.mouse.move(sidebar.x + 10, sidebar.y + sidebar.height - 10);
  await until("the room given back", async () => (await reach(page)).room === "0px");
  assert.ok((await call(page, "list_saved_sessions")).length > 0);
  assert.deepEqual(errors, []);
});

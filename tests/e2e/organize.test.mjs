// The organize flow through door 2 against the real program, on a library project whose folder is
// the Loose fixture: explain, choose, review (facts, the outside sample, another destination and
// back), confirm, the run, done, and the undo that leaves the folder byte for byte as it was; and a
// second run stopped after its first project. Screenshots of every step: BUILD/test-artifacts/organize-*.png.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { call, enter_frame } from "./support.mjs";
import { cleanup_list, open_program, open_projects, shots, snapshot, wait_in_dialog, write_loose } from "./organize_support.mjs";

const cleanup = cleanup_list();
after(() => cleanup.run());

// Connects the Loose folder as one library project and opens its flow from the row's Split tile.
async function open_flow(page, loose) {
  await call(page, "connect_project_folder", { path: loose, projectId: null });
  await page.reload();
  await enter_frame(page);
  await page.keyboard.press("Alt+1");
  await page.getByRole("button", { name: "Actions for Loose" }).click();
  await page.getByRole("button", { name: "Split into separate projects…" }).click();
  return page.locator(".organize-dialog");
}

test("organize Loose into two projects, then undo it to the byte", async () => {
  const { home, program, answer } = await open_program(cleanup);
  const { loose, outside } = write_loose(join(home.home, "Music"));
  const elsewhere = join(home.home, "Music", "Organized");
  mkdirSync(elsewhere);
  const { page, errors } = await open_projects(cleanup, program);
  const dialog = await open_flow(page, loose);
  const before = snapshot(join(home.home, "Music"));

  const title = dialog.getByRole("heading", { level: 2 });
  await dialog.getByRole("heading", { name: "Give each song its own project" }).waitFor();
  await dialog.locator(".organize-diagram").waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.tagName), "H2", "focus is on the title");
  await shots(page, "explain");

  await dialog.getByRole("button", { name: "Choose songs" }).click();
  await dialog.getByRole("heading", { name: "Choose the songs to organize" }).waitFor();
  await dialog.getByText("2 of 2 songs selected · 3 sets of 3").waitFor();
  await shots(page, "choose");

  await dialog.getByRole("button", { name: "Review 2 songs" }).click();
  const fact = (name) => dialog.locator(".plan-facts > div", { hasText: name }).locator("dd");
  await fact("New project folders").waitFor();
  assert.equal((await fact("New project folders").textContent()).trim(), "2");
  assert.match(await fact("Sets moving").textContent(), /^3\s*with 1 backup$/);
  const outsideList = dialog.locator(".plan-section", { has: page.getByRole("heading", { name: "Copied in from outside Loose" }) });
  assert.equal((await outsideList.locator(".path-list").textContent()).trim(), outside);
  await shots(page, "review");

  answer(elsewhere);
  await dialog.getByRole("button", { name: "Change folder…" }).click();
  await dialog.getByRole("button", { name: "Use Loose again" }).waitFor();
  await dialog.locator(".destination-line .path", { hasText: elsewhere }).waitFor();
  await dialog.locator(".landing-list .path").first().filter({ hasText: elsewhere }).waitFor();
  await dialog.getByRole("button", { name: "Use Loose again" }).click();
  await dialog.getByRole("button", { name: "Use Loose again" }).waitFor({ state: "detached" });
  await dialog.locator(".landing-list .path").first().filter({ hasText: join(loose, "") }).waitFor();

  await dialog.getByRole("button", { name: "Continue" }).click();
  await dialog.getByRole("heading", { name: "Ready to organize" }).waitFor();
  await shots(page, "confirm");

  // The run of this small folder is quick: its request is held back while the running step is looked at.
  let release;
  const held = new Promise((done) => (release = done));
  await page.route("**/ipc/run_organize", async (route) => {
    await held;
    await route.continue();
  });
  await dialog.getByRole("button", { name: "Organize 3 sets" }).click();
  await dialog.getByRole("heading", { name: "Organizing…" }).waitFor();
  await dialog.getByText("Organizing 1 of 2").waitFor();
  await shots(page, "running");
  release();
  await dialog.getByRole("heading", { name: "Organized 2 songs" }).waitFor();
  assert.equal(await dialog.getByRole("button", { name: /^Show .* in file manager$/ }).count(), 2);
  await dialog.getByText("Show in file manager").first().waitFor();
  assert.equal(await title.evaluate((el) => el === document.activeElement), true);
  await shots(page, "done");

  await dialog.getByRole("button", { name: "Undo organize" }).click();
  const confirm = page.getByRole("dialog", { name: "Undo organize?" });
  await confirm.getByText("Each set in Loose, exactly as it was").waitFor();
  await shots(page, "undo-confirm");
  await confirm.getByRole("button", { name: "Undo organize" }).click();
  await dialog.getByRole("heading", { name: "Put back as it was" }).waitFor();
  await dialog.getByText("2 sets are back where they were, with their Tavrin history.").waitFor();
  await shots(page, "undone");
  assert.equal(snapshot(join(home.home, "Music")), before);

  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(errors, []);
});

test("a run stopped after its first project; the running dialog holds against Escape", async () => {
  // The run holds 5 s halfway through its first copy, inside the first project, so the stop
  // always lands while that project runs, however quickly this machine copies.
  const { home, program } = await open_program(cleanup, { env: { TAVRIN_TEST_ORGANIZE_PAUSE: "copy:1:5000" } });
  const { loose } = write_loose(join(home.home, "Music"), { extra: 300 });
  const { page, errors } = await open_projects(cleanup, program);
  const dialog = await open_flow(page, loose);
  await dialog.getByRole("button", { name: "Choose songs" }).click();
  await dialog.getByRole("button", { name: "Review 2 songs" }).click();
  await dialog.getByRole("button", { name: "Continue" }).click();
  // Stop once the run has begun: its first progress names the project it works on.
  await dialog.getByRole("button", { name: "Organize 3 sets" }).click();
  await dialog.getByRole("status").filter({ hasText: /Organizing \S/ }).waitFor();
  await dialog.getByRole("button", { name: "Stop after this project" }).click();
  await dialog.getByRole("button", { name: "Stopping…" }).waitFor();
  await dialog.getByText("Stopping after this project. Finished projects stay organized.").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Close" }).count(), 0, "no close control while running");
  await page.keyboard.press("Escape");
  await page.mouse.click(5, 5);
  const stopped = dialog.getByRole("heading", { name: "Stopped after 1 song" });
  await wait_in_dialog(stopped, { page, program, name: "stopped", timeout: 120_000 });
  await shots(page, "stopped");
  assert.deepEqual(errors, []);
});

// The library guides and the organize notices through door 2 against the real program: the
// music-folder card on a home that holds one Live project, an organize run killed in its second
// project and put back after a restart, and the latest run's note with its undo and its Dismiss.
// Screenshots: BUILD/test-artifacts/organize-{card,tip,interrupted,latest,undo-note}-*.png.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { call, enter_frame, make_home } from "./support.mjs";
import { cleanup_list, open_program, open_projects, shots, write_loose, write_set } from "./organize_support.mjs";

const cleanup = cleanup_list();
after(() => cleanup.run());

async function reopen(page) {
  await page.reload();
  await enter_frame(page);
  await page.keyboard.press("Alt+1");
  await page.getByRole("heading", { name: "Projects", level: 1 }).waitFor();
}

async function organize_all(page, loose) {
  const { planId } = await call(page, "plan_organize_projects", { path: loose, songs: null, destination: null });
  return call(page, "run_organize", { planId, keepCopy: false });
}

test("the music-folder card connects the folder it found, with no second prompt beside it", async () => {
  const { home, program } = await open_program(cleanup);
  write_set(join(home.home, "Music", "Ableton", "Song Project", "Song.als"), []);
  const { page, errors } = await open_projects(cleanup, program);
  const card = page.locator(".folder-card");
  await card.getByRole("heading", { name: "Tavrin found 1 song in Ableton" }).waitFor();
  await card.getByText("Ableton projects often live here.", { exact: false }).waitFor();
  // The card is the one prompt to connect a folder: the tip that says the same waits.
  await page.getByRole("button", { name: "New Project" }).waitFor();
  const tip = page.locator(".library-tip", { hasText: "Connect the folder your Ableton projects live in" });
  assert.equal(await tip.count(), 0);
  await shots(page, "card");

  await card.getByRole("button", { name: "Connect this folder" }).click();
  await page.locator(".feedback", { hasText: "Imported 1 project from that folder." }).waitFor();
  await page.getByRole("button", { name: "Actions for Song" }).waitFor();
  await tip.waitFor({ state: "detached" });
  assert.equal(await card.count(), 0);
  await shots(page, "tip");
  assert.deepEqual(errors, []);
});

// A journal line among the projects' lines, all written before any step, from a whole run elsewhere.
async function second_project_line() {
  const { home, program } = await open_program(cleanup, { home: make_home("tavrin-organize-ref-") });
  const { loose } = write_loose(join(home.home, "Music"));
  const { page } = await open_projects(cleanup, program);
  const report = await organize_all(page, loose);
  const lines = readFileSync(join(home.data, "organize", report.runId, "log.jsonl"), "utf8").trim().split("\n");
  const starts = lines.flatMap((line, i) => (JSON.parse(line).op === "projectStarted" ? [i + 1] : []));
  assert.equal(starts.length, 2);
  return starts[1] + 1;
}

test("a run killed partway is put back after a restart", async () => {
  const kill = await second_project_line();
  const home = make_home("tavrin-organize-");
  const doomed = await open_program(cleanup, { home, env: { TAVRIN_TEST_ORGANIZE_KILL: `line:${kill}` } });
  const { loose } = write_loose(join(home.home, "Music"));
  const first = await open_projects(cleanup, doomed.program);
  await call(first.page, "connect_project_folder", { path: loose, projectId: null });
  await assert.rejects(organize_all(first.page, loose));
  await doomed.program.stop();

  const { program } = await open_program(cleanup, { home });
  const { page, errors } = await open_projects(cleanup, program);
  const alert = page.locator(".organize-notice.interrupted");
  // The two small songs are carried out together, so neither was finished.
  await alert.getByText("Organizing Loose stopped partway when Tavrin closed. 0 sets finished; Other was half done.").waitFor();
  await shots(page, "interrupted");
  await alert.getByRole("button", { name: "Put “Other” back" }).click();
  await page.locator(".organize-notice.message", { hasText: "Put “Other” back as it was." }).waitFor();
  await alert.waitFor({ state: "detached" });
  assert.deepEqual(errors, []);
});

test("the latest run's note undoes it, and a newer run's note stays dismissed across a reload", async () => {
  const { home, program } = await open_program(cleanup);
  const { loose } = write_loose(join(home.home, "Music"));
  const { page, errors } = await open_projects(cleanup, program);
  await call(page, "connect_project_folder", { path: loose, projectId: null });
  await organize_all(page, loose);
  await reopen(page);

  const note = page.locator(".organize-notice.latest");
  await note.getByText("Organized 2 songs in Loose.").waitFor();
  await shots(page, "latest");
  await note.getByRole("button", { name: "Undo organize" }).click();
  const confirm = page.getByRole("dialog", { name: "Undo organize?" });
  await confirm.getByText("Each set, exactly as it was, in its original folder").waitFor();
  await shots(page, "undo-note");
  await confirm.getByRole("button", { name: "Undo organize" }).click();
  await page.locator(".organize-notice.message", { hasText: "Put back 2 sets as they were." }).waitFor();

  await organize_all(page, loose);
  await reopen(page);
  await note.getByText("Organized 2 songs in Loose.").waitFor();
  await note.getByRole("button", { name: "Dismiss" }).click();
  await note.waitFor({ state: "detached" });
  const loaded = page.waitForResponse((r) => r.url().includes("ipc/latest_organize_run"));
  await reopen(page);
  await loaded;
  await page.getByRole("button", { name: /^Actions for / }).first().waitFor();
  assert.equal(await note.count(), 0);
  assert.deepEqual(errors, []);
});

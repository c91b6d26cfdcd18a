// The Projects screen through door 2 against the real program: paging, new project, rename and filter on
// a library of twenty projects; connecting a parent folder through the test program's folder picker;
// archiving (refused for a project with an open take) and restoring; refreshing folder facts with one
// folder gone; and the delete confirmation of a session Tavrin split into three takes (made by live-sim).
// Screenshots (dark and light, 900×600 and 1600×1000): BUILD/test-artifacts/projects-*.png, and also
// under $TAVRIN_SHOTS_DIR when it is set.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { both_looks, call, enter_frame, launch_browser, make_home, open_page, start_program, until } from "./support.mjs";
import { free_port, opened_sets_scenario, play_connection, write_set } from "./live_library.mjs";

const browsers = [];
const programs = [];
const homes = [];
after(async () => {
  for (const b of browsers) await b.close();
  for (const p of programs) await p.stop();
  for (const h of homes) h.remove();
});

// The test program answers every folder picker with `folder` inside its throw-away home.
async function open_projects(folder = join("Music", "Songs")) {
  const home = make_home();
  homes.push(home);
  const capture = await free_port();
  const env = { TAVRIN_TEST_CAPTURE_PORT: String(capture), TAVRIN_TEST_FOLDER_DIALOG: join(home.home, folder) };
  const program = { ...(await start_program(home, { program: "tavrin_studio_testhooks", env })), capture };
  programs.push(program);
  const browser = await launch_browser();
  browsers.push(browser);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await open_page(context, program.url);
  await enter_frame(page);
  await page.keyboard.press("Alt+1");
  await page.getByRole("heading", { name: "Projects", level: 1 }).waitFor();
  return { home, program, page, errors };
}

// Both looks at the small and the large window.
const shots = (page, name) => both_looks(page, (mode, width) => `projects-${name}-${mode}-${width}.png`);

const rows = (page) => page.locator(".project-list > .project-row");
const feedback = (page) => page.locator(".feedback");
// The bar's button (a tip may offer one of the same name).
const connect_folder = (page) => page.locator(".explorer-bar").getByRole("button", { name: "Connect Folder" });

test("twenty projects page by eight; new project, rename and a filter with no match", async () => {
  const { page, errors } = await open_projects();
  await page.getByRole("heading", { name: "No projects yet." }).waitFor();
  await shots(page, "empty");

  for (let i = 1; i <= 20; i++) await call(page, "create_project", { displayName: `Track ${i}` });
  await page.reload();
  await enter_frame(page);
  await page.keyboard.press("Alt+1");
  await page.getByText("12 projects not shown yet").waitFor();
  assert.equal(await rows(page).count(), 8);
  await page.getByRole("button", { name: "Show all" }).waitFor();
  await page.getByRole("button", { name: "Show 8 more" }).click();
  await page.getByRole("button", { name: "Show fewer" }).waitFor();
  assert.equal(await rows(page).count(), 16);
  await page.getByText("4 projects not shown yet").waitFor();

  // Name A–Z orders digit runs by value.
  await page.getByLabel("Sort by").selectOption("name:asc");
  assert.equal(await rows(page).count(), 8, "a new sort shows eight rows again");
  assert.deepEqual(await page.locator(".project-list .project-name").allTextContents(), [1, 2, 3, 4, 5, 6, 7, 8].map((n) => `Track ${n}`));
  await shots(page, "library");

  await page.getByRole("button", { name: "New Project" }).click();
  const draft = page.getByRole("textbox", { name: "New project name" });
  await draft.fill("Nightdrive");
  await draft.press("Enter");
  await page.getByRole("button", { name: "Actions for Nightdrive" }).waitFor();

  await page.getByRole("button", { name: "Actions for Nightdrive" }).click();
  await page.getByRole("button", { name: "Rename project" }).click();
  const editor = page.getByRole("textbox", { name: "Project name" });
  await editor.fill("Nightdrive II");
  await editor.press("Enter");
  await page.getByRole("button", { name: "Actions for Nightdrive II" }).waitFor();
  const names = (await call(page, "list_projects", { includeArchived: false })).map((p) => p.display_name);
  assert.ok(names.includes("Nightdrive II") && !names.includes("Nightdrive"));

  await page.getByRole("searchbox", { name: "Filter projects" }).fill("xyz");
  await page.getByRole("heading", { name: 'Nothing matches "xyz".' }).waitFor();
  await page.getByRole("button", { name: "Clear filter" }).click();
  await page.getByText("13 projects not shown yet").waitFor();
  assert.deepEqual(errors, []);
});

test("a parent folder imports its projects once; archive, the open-take refusal and restore; a three-take session's delete", async () => {
  const { home, program, page, errors } = await open_projects();
  const parent = join(home.home, "Music", "Songs");
  // Live's set lies outside the parent: a project filed by capture names its set file, and the
  // library's rescan of such a project during an import refuses it.
  const song = join(home.home, "Music", "Live", "Song Project", "Song.als");
  mkdirSync(join(home.home, "Music", "Live", "Song Project"), { recursive: true });
  write_set(song, []);
  for (const name of ["Keep", "Gone", "Third"]) {
    mkdirSync(join(parent, `${name} Project`), { recursive: true });
    write_set(join(parent, `${name} Project`, `${name}.als`), []);
  }
  // Three connections from Live on one set: three takes of one sitting, the last still open.
  const scenario = join(home.home, "song.jsonl");
  writeFileSync(scenario, opened_sets_scenario([song]));
  for (let i = 0; i < 3; i++) await play_connection(program, scenario);
  await until("live-sim's three takes", async () => (await call(page, "list_saved_sessions")).length >= 3);
  await page.getByRole("button", { name: "Actions for Song" }).waitFor();

  await connect_folder(page).click();
  await feedback(page).getByText("Imported 3 projects from that folder.").waitFor();
  await page.getByText("Songs is in your library.").waitFor();
  await connect_folder(page).click();
  await feedback(page).getByText("No new projects. Those folders are already in your library.").waitFor();
  for (const name of ["Keep", "Gone", "Third"]) await page.getByRole("button", { name: `Actions for ${name}` }).waitFor();

  await page.getByRole("button", { name: "Expand sessions" }).first().click();
  await shots(page, "expanded");

  // The sitting of three takes: one row, and its delete names all three captures.
  const sitting = page.locator(".session-row", { hasText: "Song" }).filter({ hasNot: page.locator(".badge", { hasText: "Found" }) });
  assert.equal(await sitting.count(), 1);
  await sitting.getByRole("button", { name: "Session actions" }).click();
  await page.getByRole("menuitem", { name: "Delete session" }).click();
  const del = page.getByRole("dialog", { name: "Delete the session “Song”?" });
  await del.getByText("All 3 captures Tavrin split this session into").waitFor();
  await del.getByRole("button", { name: "Cancel" }).click();

  await page.getByRole("button", { name: "Actions for Song" }).click();
  await page.getByRole("button", { name: "Archive project" }).click();
  const confirm = page.getByRole("dialog", { name: "Archive “Song”?" });
  await confirm.getByText("Its 1 session and their captured evidence, stored in Tavrin").waitFor();
  await shots(page, "archive");
  await confirm.getByRole("button", { name: "Archive project" }).click();
  const notice = page.locator(".failure-notice");
  await notice.getByText("Archiving project failed").waitFor();
  await notice.locator("p", { hasText: "Stop the active capture before archiving this project." }).waitFor();
  await notice.getByRole("button", { name: "Dismiss" }).click();

  await page.getByRole("button", { name: "Actions for Third" }).click();
  await page.getByRole("button", { name: "Archive project" }).click();
  await page.getByRole("dialog", { name: "Archive “Third”?" }).getByRole("button", { name: "Archive project" }).click();
  await page.getByRole("button", { name: "Actions for Third" }).waitFor({ state: "detached" });

  await page.getByRole("button", { name: "Archived projects" }).click();
  await page.getByRole("button", { name: "Archived projects (1)" }).waitFor();
  await page.getByRole("button", { name: "Restore Third" }).click();
  await page.getByRole("button", { name: "Actions for Third" }).waitFor();
  await page.getByRole("button", { name: "Archived projects (0)" }).waitFor();

  await page.getByRole("button", { name: "Actions for Song" }).click();
  await page.getByRole("button", { name: "Rename project" }).waitFor();
  await shots(page, "actions");
  await page.keyboard.press("Escape");

  // Moving the session to the unfiled list; it can go back to any project but not to the unfiled list again.
  await sitting.getByRole("button", { name: "Session actions" }).click();
  await page.getByRole("menuitem", { name: "Unfiled sessions" }).click();
  const unfiled = page.locator(".unfiled .session-row");
  await unfiled.waitFor();
  await page.locator(".unfiled").getByText("1 session waiting for a project").waitFor();
  await unfiled.getByRole("button", { name: "Session actions" }).click();
  assert.equal(await page.getByRole("menuitem", { name: "Unfiled sessions" }).isDisabled(), true);
  assert.equal(await page.getByRole("menuitem", { name: "Song" }).isDisabled(), false);
  await page.keyboard.press("Escape");
  await shots(page, "unfiled");
  assert.deepEqual(errors, []);
});

test("Refresh files with one folder gone reports both in one sentence", async () => {
  const { home, page, errors } = await open_projects();
  const parent = join(home.home, "Music", "Songs");
  for (const name of ["Keep", "Gone"]) {
    mkdirSync(join(parent, `${name} Project`), { recursive: true });
    write_set(join(parent, `${name} Project`, `${name}.als`), []);
  }
  await connect_folder(page).click();
  await feedback(page).getByText("Imported 2 projects from that folder.").waitFor();
  rmSync(join(parent, "Gone Project"), { recursive: true });
  await page.getByRole("button", { name: "Refresh files" }).click();
  await feedback(page).getByText("Updated file details for 1 project · 1 folder unavailable.").waitFor();
  assert.deepEqual(errors, []);
});

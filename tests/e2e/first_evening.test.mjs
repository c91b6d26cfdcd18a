// A producer's first evening through door 2: Live has saved into the music folder before the
// folder is connected (the usual order), the folder is connected from its card, the captured
// project's "Check for new versions" reads its set's folder, and a failure stays on its surface.
// Settings installs the script and knows Live under Wine; Phone says why a copy without a share
// service cannot pair. Screenshots: BUILD/test-artifacts/first-evening-*-<look>-<width>.png.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifact, call, enter_frame, hold_toasts, launch_browser, make_home, open_page, start_program, until } from "./support.mjs";
import { free_port, opened_sets_scenario, play } from "./live_library.mjs";
import { cleanup_list, open_program, open_projects, write_set } from "./organize_support.mjs";

const cleanup = cleanup_list();
after(() => cleanup.run());

// Dark and light at the smallest window and a large one.
async function shots(page, name) {
  for (const mode of ["dark", "light"]) {
    await page.evaluate((m) => document.documentElement.setAttribute("data-tavrin-mode", m), mode);
    for (const [width, height] of [[900, 600], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      mkdirSync(artifact(""), { recursive: true });
      await page.screenshot({ path: artifact(`first-evening-${name}-${mode}-${width}.png`) });
    }
  }
  await page.evaluate(() => document.documentElement.setAttribute("data-tavrin-mode", "dark"));
  await page.setViewportSize({ width: 1280, height: 800 });
}

// Five Live projects and three loose sets, as a music folder holds them.
function write_music(music) {
  for (const song of ["Alpha", "Bravo", "Charlie", "Delta", "Echo"]) write_set(join(music, `${song} Project`, `${song}.als`), []);
  for (const idea of ["idea 1", "idea 2", "idea 3"]) write_set(join(music, `${idea}.als`), []);
}

const boxes_in = async (parent, selector) => Promise.all((await parent.locator(selector).all()).map((l) => l.boundingBox()));

// Live opens the set: the core files it as a project whose source is the set itself.
async function live_opens(page, home, port, set) {
  const scenario = join(home.home, "opened.jsonl");
  writeFileSync(scenario, opened_sets_scenario([set]));
  await play(scenario, port);
  await until("the captured set as a take", async () => (await call(page, "list_saved_sessions")).some((t) => t.als_path === set));
}

test("the music folder Live saved into connects from its card, and a captured project checks its set's folder", async () => {
  const port = await free_port();
  const { home, program } = await open_program(cleanup, { env: { TAVRIN_TEST_CAPTURE_PORT: String(port) } });
  const music = join(home.home, "Music");
  write_music(music);
  const alpha = join(music, "Alpha Project", "Alpha.als");
  const { page, errors } = await open_projects(cleanup, program);
  await hold_toasts(page);
  await live_opens(page, home, port, alpha);
  // The new song's toast stays while the folder is connected, in its corner over the screen.
  await page.locator(".toast", { hasText: "New song in Tavrin" }).waitFor();
  await page.keyboard.press("Alt+2");
  await page.keyboard.press("Alt+1");

  // One prompt at a time: the tip leads to the card, and the card stands alone.
  const tip = page.locator(".library-tip", { hasText: "Connect the folder your Ableton projects live in" });
  await tip.getByRole("button", { name: "Connect Folder" }).click();
  const card = page.locator(".folder-card");
  // Seen once to time out on two loaded cores: a timeout says what the card showed instead.
  await card
    .getByRole("heading", { name: "Tavrin found 5 songs in Music" })
    .waitFor()
    .catch(async (error) => {
      const shown = await card.innerText({ timeout: 2000 }).catch(() => "(no card)");
      throw new Error(`${error.message}\n--- the card showed:\n${shown}`);
    });
  await card.getByText("You've worked on sets from this folder.", { exact: false }).waitFor();
  assert.equal(await tip.count(), 0);
  await shots(page, "card");

  await card.getByRole("button", { name: "Connect this folder" }).click();
  await page.locator(".feedback", { hasText: "Imported 5 projects from that folder." }).waitFor();
  assert.equal(await page.locator(".failure-notice").count(), 0);
  const names = (await call(page, "list_projects", { includeArchived: false })).map((p) => p.display_name).sort();
  assert.deepEqual(names, ["Alpha", "Bravo", "Charlie", "Delta", "Echo", "Music"]);
  assert.equal(await card.count(), 0);
  // Only what connecting covered is marked; at the smallest window the line and every row can be
  // scrolled clear of the toasts, and a badge never runs into the Sessions column.
  // Alpha was captured before: only the five this connect added are new, as the import said.
  const line = page.locator(".just-connected-line");
  await line.getByText("Its 5 new projects are", { exact: false }).waitFor();
  const badged = async (name) =>
    (await page.locator(".project-list > .project-row", { has: page.locator(".project-name", { hasText: new RegExp(`^${name}$`) }) }).locator(".badge", { hasText: "Just connected" }).count()) > 0;
  assert.equal(await badged("Alpha"), false);
  assert.equal(await badged("Bravo"), true);
  await page.setViewportSize({ width: 900, height: 600 });
  const boxes = async (selector) => Promise.all((await page.locator(selector).all()).map((l) => l.boundingBox()));
  const meet = (a, b) => a && b && a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  assert.equal(await page.locator(".toast", { hasText: "New song in Tavrin" }).count(), 1);
  const toasts = await boxes(".toast, .achievement-toast");
  for (const [i, toast] of toasts.entries())
    for (const other of toasts.slice(i + 1)) assert.ok(!meet(toast, other), `a toast ${JSON.stringify(toast)} covers ${JSON.stringify(other)}`);
  // Some scroll position shows each one whole above the highest toast.
  const unreachable = await page.evaluate(() => {
    const toastsTop = Math.min(...[...document.querySelectorAll(".toast, .achievement-toast")].map((t) => t.getBoundingClientRect().top));
    const most = document.documentElement.scrollHeight - window.innerHeight;
    const parts = document.querySelectorAll(".projects-screen .library-figures, .just-connected-line, .explorer-bar, .project-list > .project-row");
    return [...parts]
      .map((el) => {
        const box = el.getBoundingClientRect();
        const [top, bottom] = [box.top + window.scrollY, box.bottom + window.scrollY];
        return Math.max(0, bottom - toastsTop) <= Math.min(most, top) ? null : `${el.className} at ${top}–${bottom} px`;
      })
      .filter((x) => x);
  });
  assert.deepEqual(unreachable, [], "rows left out of reach under the toasts");
  for (const row of await page.locator(".project-list > .project-row").all()) {
    const sessions = await row.locator(".project-line > .num").boundingBox();
    for (const badge of await boxes_in(row, ".badge"))
      assert.ok(badge.x + badge.width <= sessions.x, `a badge ${JSON.stringify(badge)} runs into the Sessions column ${JSON.stringify(sessions)}`);
    const name = row.locator(".project-name");
    assert.equal(await name.evaluate((e) => e.scrollWidth <= e.clientWidth), true, `${await name.textContent()} is cut at 900×600`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await shots(page, "connected");
  // Connecting the same folder again adds nothing and fails nothing.
  assert.equal(await call(page, "connect_project_folder", { path: music, projectId: null }), 0);

  write_set(join(music, "Alpha Project", "Alpha v2.als"), []);
  await page.keyboard.press("Alt+2");
  await page.getByRole("button", { name: "Switch project" }).click();
  await page.getByRole("dialog", { name: "Switch project" }).getByRole("button", { name: /Alpha/ }).click();
  const check = page.getByRole("button", { name: "Check for new versions" });
  assert.equal(await check.getAttribute("title"), `Look in ${join(music, "Alpha Project")} for versions Tavrin hasn't seen`);
  await check.click();
  await page.getByText("Found 1 new version in the project folder.").waitFor();
  assert.equal(await page.locator(".failure-notice").count(), 0);
  await shots(page, "changelog");

  // A failure takes its own room above the surface it happened on, covers nothing there, and stays behind.
  renameSync(join(music, "Alpha Project"), join(music, "Alpha moved"));
  await check.click();
  const notice = page.locator(".surface-area .surface-notice .failure-notice");
  await notice.getByText("Couldn't check the folder for new versions").waitFor();
  const [room, button] = [await notice.boundingBox(), await check.boundingBox()];
  assert.ok(room.y + room.height <= button.y, "the notice sits above the Changelog's buttons");
  await shots(page, "notice");
  await page.getByRole("navigation").getByRole("button", { name: /^Projects/ }).click();
  await page.getByRole("heading", { name: "Projects", level: 1 }).waitFor();
  assert.equal(await page.locator(".failure-notice").count(), 0);
  assert.deepEqual(errors, []);
});

// Projects stays open throughout: the card follows what Live opens meanwhile, and once used says
// only what connecting added.
test("the folder card follows a song Live opens elsewhere while Projects stays open", async () => {
  const port = await free_port();
  const { home, program } = await open_program(cleanup, { env: { TAVRIN_TEST_CAPTURE_PORT: String(port) } });
  const music = join(home.home, "Music");
  for (const song of ["Alpha", "Bravo"]) write_set(join(music, `${song} Project`, `${song}.als`), []);
  const studio = join(home.home, "Studio");
  for (const song of ["Foxtrot", "Golf"]) write_set(join(studio, `${song} Project`, `${song}.als`), []);
  const { page, errors } = await open_projects(cleanup, program);
  const card = page.locator(".folder-card");
  await card.getByRole("heading", { name: "Tavrin found 2 songs in Music" }).waitFor();

  await live_opens(page, home, port, join(studio, "Foxtrot Project", "Foxtrot.als"));
  const tip = page.locator(".library-tip", { hasText: "Connect the folder your Ableton projects live in" });
  await tip.getByRole("button", { name: "Connect Folder" }).click();
  await card
    .getByRole("heading", { name: "Tavrin found 1 song in Studio" })
    .waitFor()
    .catch(async (error) => {
      const shown = await card.innerText({ timeout: 2000 }).catch(() => "(no card)");
      throw new Error(`${error.message}\n--- the card showed:\n${shown}`);
    });
  await card.getByText("You've worked on sets from this folder.", { exact: false }).waitFor();
  await shots(page, "card-followed");

  await card.getByRole("button", { name: "Connect this folder" }).click();
  await page.locator(".feedback", { hasText: "Imported 1 project from that folder." }).waitFor();
  await page.locator(".just-connected-line").getByText("Its new project is", { exact: false }).waitFor();
  const badge = (name) =>
    page.locator(".project-list > .project-row", { has: page.locator(".project-name", { hasText: new RegExp(`^${name}$`) }) }).locator(".badge", { hasText: "Just connected" });
  await badge("Golf").waitFor();
  assert.equal(await badge("Foxtrot").count(), 0, "Foxtrot was captured before the folder was connected");
  assert.equal(await page.getByText("brings in every song", { exact: false }).count(), 0);
  await shots(page, "card-followed-connected");
  assert.deepEqual(errors, []);
});

test("Settings installs the script when setup left none, finds Live under Wine, and Phone says why it can't pair", async () => {
  const home = make_home("tavrin-first-evening-");
  cleanup.homes.add(home);
  // Live under Wine: its preferences in the default prefix, its User Library in that prefix's Documents.
  const user = join(home.home, ".wine", "drive_c", "users", "me");
  mkdirSync(join(user, "AppData", "Roaming", "Ableton", "Live 12.1", "Preferences"), { recursive: true });
  const library = join(user, "Documents", "Ableton", "User Library");
  mkdirSync(join(library, "Presets"), { recursive: true });
  const program = await start_program(home); // the program a producer runs: no share service
  cleanup.programs.add(program);
  const browser = await launch_browser();
  cleanup.browsers.add(browser);
  const { page, errors } = await open_page(await browser.newContext({ viewport: { width: 1280, height: 800 } }), program.url);
  await enter_frame(page);

  await page.getByRole("navigation").getByRole("button", { name: "Settings", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.getByRole("tab", { name: "What's running" }).click();
  await dialog.locator(".verdict", { hasText: "No script installed yet" }).waitFor();
  const field = dialog.getByLabel("Ableton User Library");
  assert.equal(await field.inputValue(), library);
  assert.doesNotMatch(await dialog.locator(".verdict").textContent(), /unknown/);
  await shots(page, "settings-install");
  await dialog.getByRole("button", { name: "Install", exact: true }).click();
  await dialog.locator(".verdict", { hasText: "Ableton isn't talking to Tavrin" }).waitFor();
  assert.equal(await dialog.getByText("Installed at").locator("xpath=following-sibling::dd[1]").textContent(), join(library, "Remote Scripts", "Tavrin"));
  assert.equal(await field.count(), 0, "with the script installed there is nothing more to install");

  await dialog.getByRole("tab", { name: "Phone" }).click();
  await dialog.getByText("This copy of Tavrin has no share service, so it can't connect a phone.", { exact: false }).waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Connect a phone" }).count(), 0);
  await shots(page, "settings-phone");
  assert.deepEqual(errors, []);
});

test("Report a problem keeps its buttons in view at 900×600, and Escape closes it after Copy report", async () => {
  const home = make_home("tavrin-first-evening-");
  cleanup.homes.add(home);
  const program = await start_program(home);
  cleanup.programs.add(program);
  const browser = await launch_browser();
  cleanup.browsers.add(browser);
  const context = await browser.newContext({ viewport: { width: 900, height: 600 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  const { page, errors } = await open_page(context, program.url);
  await enter_frame(page);
  await page.getByRole("navigation").getByRole("button", { name: "Report a problem" }).click();
  const dialog = page.getByRole("dialog", { name: "Report a problem" });
  const copy = dialog.getByRole("button", { name: "Copy report" });
  await copy.waitFor();
  const [box, frame] = [await copy.boundingBox(), await dialog.boundingBox()];
  assert.ok(box.y + box.height <= frame.y + frame.height, `Copy report ${JSON.stringify(box)} lies inside the dialog ${JSON.stringify(frame)}`);
  await shots(page, "problem");
  await copy.click();
  await dialog.getByRole("status").waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(errors, []);
});

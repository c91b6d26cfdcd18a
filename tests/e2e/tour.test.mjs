// The guided tour through door 2 against the real program: a first launch tours the sample song over
// every surface and gives the producer's own library back untouched; skipping is stored and not asked
// again; a folder connected during the tour is counted on the card. The test program answers the
// folder picker with a folder of two sets inside its throw-away home.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { call, enter_frame, launch_browser, library_read, make_home, open_page, start_program, still, until } from "./support.mjs";
import { write_set } from "./live_library.mjs";

const browsers = [];
const programs = [];
const homes = [];
after(async () => {
  for (const b of browsers) await b.close();
  for (const p of programs) await p.stop();
  for (const h of homes) h.remove();
});

async function first_launch() {
  const home = make_home();
  homes.push(home);
  const songs = join(home.home, "Music", "Songs");
  for (const name of ["Keep", "Third"]) {
    mkdirSync(join(songs, `${name} Project`), { recursive: true });
    write_set(join(songs, `${name} Project`, `${name}.als`), []);
  }
  const program = await start_program(home, { program: "tavrin_studio_testhooks", env: { TAVRIN_TEST_FOLDER_DIALOG: songs } });
  programs.push(program);
  const browser = await launch_browser();
  browsers.push(browser);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await open_page(context, program.url, { tour: true });
  await enter_frame(page);
  return { page, errors, program };
}

const card = (page) => page.locator(".tour-card");
const shown_step = async (page) => `${await card(page).getAttribute("data-step")} ${(await card(page).locator("h2").textContent()).trim()}`;

const stored_outcome = (page) => page.evaluate(() => localStorage.getItem("tavrin-studio.tour.v1"));
const with_tour = (url) => url.replace("/#", "/?tour=1#");

test("the tour visits every surface over the sample song and gives the real library back", async () => {
  const { page, errors, program } = await first_launch();
  await call(page, "create_project", { displayName: "My Own Song" });
  await page.goto(with_tour(program.url));
  await card(page).getByText(/^Tour · step 1 of \d+$/).waitFor();
  await page.getByText("Nightdrive (sample)").first().waitFor();
  assert.equal(await page.getByText("My Own Song").count(), 0);

  const seen = [];
  const surfaces = {};
  let releaseShown = null;
  let samplePlayed = false;
  let readerSittings = 0;
  let mostUsedSample = false;
  for (let guard = 0; guard < 40; guard++) {
    const step = await card(page).getAttribute("data-step");
    const title = (await card(page).locator("h2").textContent()).trim();
    if (seen.at(-1)?.step !== step) seen.push({ step, title });
    surfaces[step] = await page.locator(".sidebar [aria-current=page]").getAttribute("data-surface");
    // The version reader reads the sample takes' own records, not the core's empty answer for them.
    if (step === "open-version" && title === "Inside one version" && !readerSittings) {
      await page.locator(".reader-sitting").first().waitFor();
      readerSittings = await page.locator(".reader-sitting").count();
      assert.equal(await page.getByText("Tavrin captured no work to retrace in this version.").count(), 0);
      await page.locator(".reader-sitting-head").first().getByText("8 edits").waitFor();
    }
    // Most Used shows the six sample projects: nothing of the producer's own can be read.
    if (step === "open-signature" && title === "Your sound, counted" && !mostUsedSample) {
      await page.getByText(/^A sample, so the tour has something to show\./).waitFor();
      await page.getByText("Most common").waitFor();
      assert.equal(await page.getByText("None of your sets could be read").count(), 0);
      mostUsedSample = true;
    }
    const previewTitle = page.locator(".release-preview__head h1");
    if (step === "open-preview" && (await previewTitle.count())) {
      releaseShown = await previewTitle.textContent();
      // The card points at a song's play button and leaves it free to press.
      if (title === "Hear it, then send it" && !samplePlayed) {
        const play = page.locator(".release-preview__tracks .release-preview__play").first();
        await page.locator(".tour-ring").waitFor();
        await still(card(page)); // the card glides to its place
        const [box, button] = [await card(page).boundingBox(), await play.boundingBox()];
        const apart = box.x >= button.x + button.width || button.x >= box.x + box.width || box.y >= button.y + button.height || button.y >= box.y + box.height;
        assert.ok(apart, `the card ${JSON.stringify(box)} leaves the play button ${JSON.stringify(button)} free`);
      }
      // The sample plays, though it has no file behind it.
      if (!samplePlayed && title === "Hear it, then send it") {
        await page.getByRole("button", { name: "Play album" }).dispatchEvent("click");
        const seek = page.getByRole("complementary", { name: "Now playing" }).getByRole("slider", { name: "Seek" });
        samplePlayed = await until("the sample release playing", async () => (await seek.count()) > 0 && Number(await seek.inputValue()) > 0);
        await page.getByRole("button", { name: "Pause album" }).dispatchEvent("click");
      }
    }
    if (step === "connect") break;
    const primary = card(page).locator(".tour-buttons .primary");
    const was = await shown_step(page);
    await primary.click();
    await until("the tour's next card", async () => (await shown_step(page)) !== was);
  }
  const ids = seen.map((s) => s.step);
  for (const id of ["welcome", "status", "folder", "projects", "open-timeline", "open-version", "open-report", "log", "open-signature", "open-organizer", "open-preview", "open-planner", "open-notes", "connect"]) {
    assert.ok(ids.includes(id), `step ${id} shown (saw ${ids.join(", ")})`);
  }
  assert.equal(seen[0].title, "A quick tour of Tavrin");
  assert.equal(seen.find((s) => s.step === "open-timeline").title, '"Which version had the good drop?"');
  for (const [step, surface] of [["log", "recap"], ["open-signature", "signature"], ["open-organizer", "organizer"], ["open-preview", "organizer"], ["open-planner", "planner"], ["connect", "notes"]]) {
    assert.equal(surfaces[step], surface, `${step} is shown on ${surface}`);
  }
  assert.equal(ids.indexOf("open-organizer"), ids.indexOf("open-signature") + 1);
  assert.equal(ids.indexOf("open-planner"), ids.indexOf("open-preview") + 1);
  assert.equal(releaseShown?.trim(), "Nightdrive EP (sample)");
  assert.ok(samplePlayed, "the sample release plays in the preview");
  assert.ok(readerSittings > 0, "the version reader showed the sample sessions");
  assert.ok(mostUsedSample, "Most Used showed the tour's sample");

  await card(page).getByRole("button", { name: "Later" }).click();
  await card(page).waitFor({ state: "detached" });
  assert.equal(await stored_outcome(page), "finished");
  await page.getByText("My Own Song").first().waitFor();
  assert.equal(await page.getByText("Nightdrive (sample)").count(), 0);
  const projects = await call(page, "list_projects", { includeArchived: false });
  assert.deepEqual(projects.map((p) => p.display_name), ["My Own Song"]);
  // The sample release never reached the core, and the Organizer shows the producer's own again.
  assert.deepEqual(await call(page, "list_organizer_projects"), []);
  await page.getByRole("navigation").getByRole("button", { name: /^Organizer/ }).click();
  await page.getByRole("button", { name: "New release" }).first().waitFor();
  assert.equal(await page.getByText("Nightdrive EP (sample)").count(), 0);
  // After the tour Most Used reads only the producer's own library again.
  await page.getByRole("navigation").getByRole("button", { name: /^Most Used/ }).click();
  await page.getByText("None of your sets could be read").or(page.getByText("No saved sets to read yet")).waitFor();
  assert.equal(await page.getByText(/^A sample, so the tour/).count(), 0);
  assert.deepEqual(errors, []);
});

test("skipping on step 5 is stored and the tour does not start again", async () => {
  const { page, errors } = await first_launch();
  await card(page).getByText(/^Tour · step 1 of/).waitFor();
  await card(page).getByRole("button", { name: "Start tour" }).click();
  await card(page).getByRole("button", { name: "Next" }).click();
  await card(page).getByRole("button", { name: "Skip for now" }).click();
  await card(page).getByRole("button", { name: "Next" }).click();
  await card(page).getByText(/^Tour · step 5 of/).waitFor();
  await card(page).getByRole("button", { name: "Skip tour" }).click();
  await card(page).waitFor({ state: "detached" });
  assert.equal(await stored_outcome(page), "skipped");

  // The tour starts by itself once the library has been read, or not at all.
  await library_read(page, async () => {
    await page.reload();
    await enter_frame(page);
  });
  assert.equal(await card(page).count(), 0);
  assert.deepEqual(errors, []);
});

test("Settings opened during the tour shows whole, and the tour waits where it was", async () => {
  const { page, errors } = await first_launch();
  await card(page).getByRole("button", { name: "Start tour" }).click();
  await card(page).getByText(/^Tour · step 2 of/).waitFor();
  await page.keyboard.press("Control+Comma");
  const settings = page.getByRole("dialog", { name: "Settings" });
  await settings.getByRole("tab", { name: "What's running" }).click();
  await card(page).waitFor({ state: "hidden" });
  await settings.locator(".verdict").waitFor();
  await page.keyboard.press("Escape");
  await settings.waitFor({ state: "detached" });
  await card(page).getByText(/^Tour · step 2 of/).waitFor();
  assert.deepEqual(errors, []);
});

test("a folder connected during the tour shows its songs waiting", async () => {
  const { page, errors } = await first_launch();
  await card(page).getByRole("button", { name: "Start tour" }).click();
  await card(page).getByRole("button", { name: "Next" }).click();
  await card(page).getByText("Then point Tavrin at your music folder").waitFor();
  // The library tips wait for the tour to end; the card rings the screen's own Connect Folder.
  assert.equal(await page.locator(".library-tip").count(), 0);
  await page.getByRole("button", { name: "Connect Folder" }).click();
  // The folder step counts as done and moves on by itself.
  await card(page).getByText("Every song lands here on its own").waitFor();
  await card(page).getByText("Your folder is connected: 2 songs are waiting for you when the tour ends.").waitFor();
  // The sample song stays in view until the tour ends.
  assert.equal(await page.locator(".sidebar").getByText("Keep").count(), 0);
  await page.keyboard.press("Escape");
  await card(page).waitFor({ state: "detached" });
  await page.getByText("Keep").first().waitFor();
  assert.deepEqual(errors, []);
});

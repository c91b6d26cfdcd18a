// The achievements overlay through door 2 on a library made by a live-sim evening: the sidebar entry
// and dialog, announcing once across reloads, Settings' previews with and without motion, and
// switching achievements off. Screenshots: BUILD/test-artifacts/achievements-*.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { artifact, enter_frame, launch_browser, library_read, make_home, open_page } from "./support.mjs";
import { open_sets_in_live, start_test_program } from "./live_library.mjs";

let browser;
let home;
let program;
before(async () => {
  browser = await launch_browser();
  home = make_home();
  program = await start_test_program(home);
  // The evening is played from a page of its own, so the pages under test start with nothing announced.
  const folder = join(home.home, "Music");
  mkdirSync(folder, { recursive: true });
  const setup = await browser.newContext();
  const { page } = await open_page(setup, program.url);
  await open_sets_in_live(page, program, folder, [join(folder, "Dusk Project", "Dusk.als"), join(folder, "Tide Project", "Tide.als")]);
  await setup.close();
});
after(async () => {
  await browser?.close();
  await program?.stop();
  home?.remove();
});

// Resolves once the page has drawn two more frames: state set before it is on screen.
const rendered = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

const entry = (page) => page.getByRole("button", { name: /^Achievements\. Hours logged / });

// Resolves once `locator`'s own animations (a card popping in, a toast sliding in) have run.
const settled = (locator) => locator.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));

// An announcement leaves after its own few seconds (a toast 8 s, a celebration 6 s). The page's
// clock stands still from the start, so a loaded machine cannot take one away before it is looked
// at and pressed; a test resumes it where the page's time has to pass.
async function open_frame(context) {
  await context.clock.install();
  await context.clock.pauseAt(Date.now() + 1000);
  const { page, errors } = await open_page(context, program.url);
  await enter_frame(page);
  await entry(page).waitFor();
  return { page, errors };
}

async function settings_section(page) {
  await page.keyboard.press("Control+Comma");
  await page.getByRole("tab", { name: "Achievements" }).click();
}

test("reached goals are announced once; the sidebar entry opens the dialog", async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const { page, errors } = await open_frame(context);
    const toast = page.locator(".achievement-toast");
    await toast.getByText("Achievement unlocked").waitFor();
    await toast.getByText("Blank Canvas").waitFor();
    await page.screenshot({ path: artifact("achievements-toast.png") });
    await toast.getByRole("button", { name: "Dismiss" }).click();
    await page.clock.resume();
    assert.match(await entry(page).textContent(), /Hours logged\s*\d+[hm]/);
    await page.locator("nav").screenshot({ path: artifact("achievements-sidebar.png") });

    // After the reload the goals are checked once the facts are read: when the sidebar entry counts
    // the goal earned again, a toast would come with the frames that follow.
    const [earned] = (await entry(page).getAttribute("aria-label")).match(/\d+ of \d+ earned\.$/);
    await page.reload();
    await enter_frame(page);
    await page.getByRole("button", { name: new RegExp(`^Achievements\\. .*${earned.replace(".", "\\.")}$`) }).waitFor();
    await rendered(page);
    assert.equal(await toast.count(), 0, "announced again after a reload");

    await entry(page).click();
    const dialog = page.getByRole("dialog", { name: "Achievements" });
    await dialog.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Close achievements");
    for (const heading of ["Milestones", "Time in Ableton", "Mix and master"]) await dialog.getByRole("heading", { name: heading }).waitFor();
    await dialog.getByRole("region", { name: "Tavrin Master achievement" }).waitFor();
    await dialog.getByRole("listitem", { name: "Blank Canvas, Your first project, earned" }).waitFor();
    await page.screenshot({ path: artifact("achievements-dialog.png") });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("Settings previews a small unlock and a big milestone", async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const { page, errors } = await open_frame(context);
    await page.locator(".achievement-toast").getByRole("button", { name: "Dismiss" }).click();
    await settings_section(page);
    await page.getByRole("button", { name: "Small unlock" }).click();
    const toast = page.locator(".achievement-toast");
    await toast.getByText("Achievement unlocked").waitFor();
    await toast.getByText("Bounced").waitFor();
    assert.ok((await page.locator(".achievement-confetti").count()) > 0);
    await toast.getByRole("button", { name: "Dismiss" }).click();

    await settings_section(page);
    await page.getByRole("button", { name: "Big milestone" }).click();
    const card = page.getByRole("dialog", { name: "Centurion" });
    await card.getByText("Achievement unlocked").waitFor();
    await card.getByRole("button", { name: "Nice" }).waitFor();
    assert.equal(await page.locator(".achievement-piece").count(), 90);
    await settled(card);
    await page.screenshot({ path: artifact("achievements-celebration.png") });
    await card.getByRole("button", { name: "See achievements" }).click();
    await page.getByRole("dialog", { name: "Achievements" }).waitFor();
    assert.equal(await card.count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("under reduced motion nothing falls and no confetti is drawn", async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, reducedMotion: "reduce" });
  try {
    const { page } = await open_frame(context);
    await page.locator(".achievement-toast").getByRole("button", { name: "Dismiss" }).click();
    await settings_section(page);
    await page.getByRole("button", { name: "Big milestone" }).click();
    const card = page.getByRole("dialog", { name: "Centurion" });
    await card.getByRole("button", { name: "Nice" }).waitFor();
    assert.equal(await page.locator(".achievement-piece").count(), 0);
    assert.equal(await card.evaluate((el) => getComputedStyle(el).animationName), "none");
    await card.getByRole("button", { name: "Nice" }).click();
    await settings_section(page);
    await page.getByRole("button", { name: "Small unlock" }).click();
    await page.locator(".achievement-toast").getByText("Bounced").waitFor();
    assert.equal(await page.locator(".achievement-confetti").count(), 0);
  } finally {
    await context.close();
  }
});

test("Show achievements off hides the sidebar entry and the previews", async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const { page } = await open_frame(context);
    await page.locator(".achievement-toast").getByRole("button", { name: "Dismiss" }).click();
    await page.clock.resume();
    await settings_section(page);
    const show = page.getByRole("switch", { name: /Show achievements/ });
    await show.uncheck();
    assert.equal(await page.getByRole("button", { name: "Small unlock" }).isDisabled(), true);
    await page.keyboard.press("Escape");
    await entry(page).waitFor({ state: "detached" });
    // Switched on, the entry would follow the library's first read, through the goals' facts.
    const facts = [];
    page.on("request", (r) => r.url().endsWith("/ipc/get_achievement_facts") && facts.push(r));
    await library_read(page, async () => {
      await page.reload();
      await enter_frame(page);
    });
    assert.deepEqual(facts, []);
    assert.equal(await entry(page).count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem("tavrin-studio.achievements.enabled")), "false");
    await settings_section(page);
    await page.getByRole("switch", { name: /Show achievements/ }).check();
    await page.keyboard.press("Escape");
    await entry(page).waitFor();
  } finally {
    await context.close();
  }
});

// Looks kept for review: the dialog and the celebration, dark and light, small and large.
test("screenshots of the dialog and the celebration", async () => {
  for (const colorScheme of ["dark", "light"])
    for (const [width, height] of [[900, 600], [1600, 1000]]) {
      const context = await browser.newContext({ viewport: { width, height } });
      await context.addInitScript((mode) => localStorage.setItem("tavrin-studio.mode", mode), colorScheme);
      try {
        const { page } = await open_frame(context);
        await page.locator(".achievement-toast").getByRole("button", { name: "Dismiss" }).click();
        await entry(page).click();
        await page.getByRole("dialog", { name: "Achievements" }).waitFor();
        await page.screenshot({ path: artifact(`achievements-dialog-${colorScheme}-${width}.png`) });
        await page.locator(".achievements-dialog").evaluate((el) => el.scrollTo(0, el.scrollHeight));
        await page.screenshot({ path: artifact(`achievements-dialog-end-${colorScheme}-${width}.png`) });
        await page.keyboard.press("Escape");
        await settings_section(page);
        await page.getByRole("button", { name: "Big milestone" }).click();
        await page.getByRole("button", { name: "Nice" }).waitFor();
        await settled(page.locator(".achievement-celebration__card"));
        await page.screenshot({ path: artifact(`achievements-celebration-${colorScheme}-${width}.png`) });
        await page.getByRole("button", { name: "Nice" }).click();
        await settings_section(page);
        await page.getByRole("button", { name: "Small unlock" }).click();
        await page.locator(".achievement-toast").waitFor();
        await settled(page.locator(".achievement-toast"));
        await page.screenshot({ path: artifact(`achievements-toast-${colorScheme}-${width}.png`) });
      } finally {
        await context.close();
      }
    }
});

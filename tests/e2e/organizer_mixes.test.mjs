// A track's mixes on the organizer harness through door 2, the test program answering the file
// dialog: a real FLAC and a real WAV added and measured, played, sought, switched, commented at the
// playhead, saved through the core; then a file moved away and located again.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifact, call, launch_browser, make_home } from "./support.mjs";
import { start_test_program } from "./live_library.mjs";
import { buildHarness, routeHarness } from "./organizer_harness.mjs";
import { real, skip_without_real } from "./real_testdata.mjs";

const FLAC = join(real, "debian__sonic-pi-samples/usr/share/sonic-pi/samples/bd_boom.flac");
const WAV = join(real, "debian__alsa-utils/usr/share/sounds/alsa/Front_Center.wav");
const skip = skip_without_real(FLAC, WAV);

const home = make_home();
const mixes = join(home.home, "mixes");
const answer = join(home.home, "dialog-answer");
const choose = (path) => writeFileSync(answer, `${path}\n`);
let program;
let browser;

before(async () => {
  if (skip) return;
  buildHarness();
  mkdirSync(mixes, { recursive: true });
  copyFileSync(FLAC, join(mixes, "Boom.flac"));
  copyFileSync(WAV, join(mixes, "Center.wav"));
  choose("cancel");
  program = await start_test_program(home, { dialog: `@${answer}` });
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
  await program?.stop();
  home.remove();
});

async function openMixes(viewport = { width: 1280, height: 900 }, mode = "dark") {
  const context = await browser.newContext({ viewport });
  const origin = `http://127.0.0.1:${program.port}`;
  await routeHarness(context, origin);
  // Every status line the track shows, however briefly. A small WAV's measuring can end before the
  // page draws its line at all, so the measuring context's decode is held a moment.
  await context.addInitScript(() => {
    const decode = BaseAudioContext.prototype.decodeAudioData;
    AudioContext.prototype.decodeAudioData = function (data) {
      return decode.call(this, data).then((buffer) => new Promise((done) => setTimeout(() => done(buffer), 150)));
    };
    // The mixes here last under two seconds: each plays on a loop, so a late look on a busy machine
    // still finds it playing rather than ended.
    const Audio = window.Audio;
    window.Audio = function (...args) {
      const media = new Audio(...args);
      media.loop = true;
      return media;
    };
    window.seenStatus = [];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll(".track-mixes-status")) if (window.seenStatus.at(-1) !== el.textContent) window.seenStatus.push(el.textContent.trim());
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${origin}/harness/index.html?part=mixes&mode=${mode}#token=${program.token}`);
  await page.getByRole("button", { name: "Add mix" }).waitFor();
  return { context, page, errors };
}

const saved = (page, n) => page.waitForFunction((n) => Number(document.querySelector("[data-saved]")?.dataset.saved) >= n, n);

test("mixes are added, played, compared and commented, and the core keeps them", { skip }, async () => {
  const { context, page, errors } = await openMixes();
  try {
    choose(join(mixes, "Boom.flac"));
    await page.getByRole("button", { name: "Add mix" }).click();
    await page.getByRole("button", { name: "Play mix A" }).waitFor();
    choose(join(mixes, "Center.wav"));
    await page.getByRole("button", { name: "Add mix" }).click();
    await page.getByRole("button", { name: "Play mix B" }).waitFor();
    const seen = await page.evaluate(() => window.seenStatus);
    for (const line of ["Reading Boom.flac…", "Measuring loudness of Boom.flac…", "Reading Center.wav…", "Measuring loudness of Center.wav…"])
      assert.ok(seen.includes(line), `${line} in ${JSON.stringify(seen)}`);
    assert.equal(await page.locator("h1").textContent(), "Boom");
    assert.equal(await page.locator(".mix-card.final .mix-name").textContent(), "Boom.flac");

    // Play A, switch to B: one element, one active mix.
    await page.getByRole("button", { name: "Play mix A" }).click();
    await page.getByRole("button", { name: "Pause mix A" }).waitFor();
    await page.getByRole("complementary", { name: "Now playing" }).waitFor();
    await page.getByRole("button", { name: "Play mix B" }).click();
    await page.getByRole("button", { name: "Pause mix B" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Pause mix A" }).count(), 0);
    await page.getByRole("button", { name: "Pause mix B" }).click();

    // Seek B by keys, then comment at its playhead.
    const waveB = page.getByRole("slider", { name: "Mix B", exact: true });
    await waveB.focus();
    await page.keyboard.press("End");
    await page.keyboard.press("Home");
    for (let i = 0; i < 5; i++) await page.keyboard.press("ArrowRight");
    const percent = Number(await waveB.getAttribute("aria-valuenow"));
    assert.ok(percent > 0 && percent < 100, String(percent));
    await page.getByRole("button", { name: /^Comment on mix B at / }).click();
    await page.getByPlaceholder("Leave a note at this playhead position…").fill("voice comes in");
    await page.getByRole("button", { name: "Add comment" }).click();
    await page.locator(".mix-comment-text", { hasText: "voice comes in" }).waitFor();
    await saved(page, 3);

    const stored = (await call(page, "list_organizer_projects")).find((r) => r.id === "harness-mixes");
    const [a, b] = stored.tracks[0].bounces;
    assert.equal(stored.tracks[0].finalBounceId, a.id);
    for (const mix of [a, b]) {
      assert.ok(Number.isFinite(mix.integratedLufs), JSON.stringify(mix.integratedLufs));
      assert.equal(mix.analysisVersion, 5);
      assert.equal(mix.peakKind, "true");
      assert.ok(mix.waveformPoints > 0);
    }
    assert.equal(b.sourcePath, join(mixes, "Center.wav"));
    assert.equal(b.timedComments.length, 1);
    assert.equal(b.timedComments[0].text, "voice comes in");
    assert.ok(Math.abs(b.timedComments[0].timeSec - (percent / 100) * b.durationSec) < 0.05, JSON.stringify([b.timedComments[0].timeSec, percent, b.durationSec]));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a moved file is located again and then plays", { skip }, async () => {
  renameSync(join(mixes, "Boom.flac"), join(mixes, "Boom moved.flac"));
  choose(join(mixes, "Boom moved.flac"));
  const { context, page } = await openMixes();
  try {
    await page.getByRole("alert").filter({ hasText: "Couldn't reopen Boom.flac. Use Replace to locate it again." }).waitFor();
    await page.getByRole("button", { name: "Play mix A" }).click();
    await page.getByText("Couldn't reopen Boom.flac. Choose its current location.").waitFor();
    await page.getByRole("button", { name: "Pause mix A" }).waitFor();
    assert.equal(await page.locator(".mix-card").first().locator(".mix-name").textContent(), "Boom moved.flac");
    await saved(page, 1);
    const stored = (await call(page, "list_organizer_projects")).find((r) => r.id === "harness-mixes");
    assert.equal(stored.tracks[0].bounces[0].sourcePath, join(mixes, "Boom moved.flac"));
  } finally {
    await context.close();
  }
});

test("the players, dark and light, narrow and wide", { skip }, async () => {
  for (const mode of ["dark", "light"])
    for (const viewport of [{ width: 900, height: 600 }, { width: 1600, height: 1000 }]) {
      const { context, page } = await openMixes(viewport, mode);
      try {
        await page.getByRole("button", { name: "Play mix B" }).waitFor();
        await page.locator(".mix-card").nth(1).locator(".mix-details summary").click();
        await page.screenshot({ path: artifact(`organizer-mixes-${mode}-${viewport.width}.png`), fullPage: true });
        // The now-playing bar, while the longer mix plays.
        await page.getByRole("button", { name: "Play mix A" }).click();
        await page.getByRole("complementary", { name: "Now playing" }).waitFor();
        await page.screenshot({ path: artifact(`organizer-mixes-playing-${mode}-${viewport.width}.png`) });
      } finally {
        await context.close();
      }
    }
});

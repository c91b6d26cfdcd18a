// A release package page opened from disk, with generated audio beside it: playback in order to the
// end, seeking, resume offers, A/B and the volume pop-up. The page comes from the interface's own
// generator on the organizer harness.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { artifact, launch_browser, mono_wav } from "./support.mjs";
import { buildHarness, startPreview } from "./organizer_harness.mjs";

// 16-bit mono WAV of a quiet sine.
const wav = (seconds, freq, rate = 22050) => mono_wav(seconds, (t) => 0.25 * Math.sin(2 * Math.PI * freq * t), rate);

const folder = mkdtempSync(join(tmpdir(), "tavrin-package-"));
let browser;
let pageUrl;

before(async () => {
  buildHarness();
  browser = await launch_browser();
  const preview = await startPreview();
  try {
    const page = await browser.newPage();
    await page.goto(preview.url);
    await page.waitForFunction(() => window.organizerHarness);
    const html = await page.evaluate(() => {
      const h = window.organizerHarness;
      const mix = (id, fileName, durationSec, sourcePath) => ({
        id, fileName, sourcePath, durationSec, peaks: Array.from({ length: 480 }, (_, i) => 0.3 + 0.7 * Math.abs(Math.sin(i / 9))),
        fileSizeBytes: 0, sampleRate: 22050, channelCount: 1, peakDb: -12, volume: 1, added_at_ms: 1, timedComments: [],
      });
      const project = {
        id: "r", name: "Night <Drive>", artist: "Ana", releaseDate: "2024-05-01", notes: "Two short tones.", releaseType: "ep",
        created_at_ms: 1, updated_at_ms: 1,
        tracks: [
          { id: "t1", title: "One", comment: "", includeInExport: true, alsFile: null, finalBounceId: "a",
            shareAlternateBounceId: "b", bounces: [mix("a", "one.wav", 8, "/x/one.wav"), mix("b", "one-alt.wav", 8, "/x/one-alt.wav")] },
          { id: "t2", title: "Two", comment: "", includeInExport: true, alsFile: null, finalBounceId: "c", bounces: [mix("c", "two.wav", 2, "/x/two.wav")] },
        ],
      };
      return h.releasePageHtml(project, h.portableTracks(h.finalMixes(project)));
    });
    writeFileSync(join(folder, "index.html"), html);
    mkdirSync(join(folder, "audio"));
    writeFileSync(join(folder, "audio", "01 - One.wav"), wav(8, 440));
    writeFileSync(join(folder, "audio", "01 - One (Version B).wav"), wav(8, 660));
    writeFileSync(join(folder, "audio", "02 - Two.wav"), wav(2, 550));
    pageUrl = pathToFileURL(join(folder, "index.html")).href;
    await page.close();
  } finally {
    await preview.stop();
  }
});

after(async () => {
  await browser?.close();
  rmSync(folder, { recursive: true, force: true });
});

async function openPackage(viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(pageUrl);
  return { context, page, errors };
}

const status = (page) => page.locator("#playback-status");

test("plays the release in order to the end", async () => {
  const { context, page, errors } = await openPackage();
  try {
    await page.screenshot({ path: artifact("release-page-desktop.png"), fullPage: true });
    await page.getByRole("button", { name: "Play album" }).click();
    await assert.doesNotReject(status(page).filter({ hasText: "Now playing: One" }).waitFor());
    // End of the first track: the second follows by itself, then the listen-through ends.
    await page.getByRole("slider", { name: "Seek One" }).focus();
    await page.keyboard.press("End");
    await status(page).filter({ hasText: "Now playing: Two" }).waitFor();
    await status(page).filter({ hasText: "Listen-through complete." }).waitFor();
    assert.equal(await page.locator("#play-album").textContent(), "Play album");
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("seeks by keys, pauses with Space, switches A/B at the same moment", async () => {
  const { context, page } = await openPackage();
  try {
    await page.getByRole("button", { name: "Play One" }).click();
    await status(page).filter({ hasText: "Now playing: One" }).waitFor();
    const wave = page.getByRole("slider", { name: "Seek One" });
    await wave.focus();
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => document.getElementById("audio-0").currentTime >= 5);
    await page.locator("h1").click();
    await page.keyboard.press("Space");
    await status(page).filter({ hasText: "Paused: One" }).waitFor();
    const before = await page.evaluate(() => document.getElementById("audio-0").currentTime);
    const ab = page.locator(".ab");
    await ab.click();
    assert.equal(await ab.getAttribute("aria-pressed"), "true");
    assert.equal(await ab.textContent(), "Back to final");
    await page.waitForFunction(() => document.getElementById("audio-0").src.includes("Version%20B"));
    await page.waitForFunction((t) => Math.abs(document.getElementById("audio-0").currentTime - t) < 0.05, before);

    await page.locator("#np-volume").click();
    assert.equal(await page.locator("#np-volume").getAttribute("aria-expanded"), "true");
    assert.equal(await page.locator("#np-volume-pop").isVisible(), true);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#np-volume-pop").isVisible(), false);
    await page.screenshot({ path: artifact("release-page-playing.png") });
  } finally {
    await context.close();
  }
});

test("offers a saved position after 5 seconds only", async () => {
  const { context, page } = await openPackage({ width: 375, height: 800 });
  try {
    const key = await page.evaluate(() => "tavrin-share:" + location.pathname);
    for (const [time, offered] of [[6, true], [4, false]]) {
      await page.evaluate(([k, t]) => localStorage.setItem(k, JSON.stringify({ index: 0, time: t })), [key, time]);
      await page.reload();
      assert.equal(await page.getByRole("button", { name: "Resume One at 0:06" }).count(), offered ? 1 : 0, `saved at ${time} s`);
    }
    await page.screenshot({ path: artifact("release-page-375.png"), fullPage: true });
  } finally {
    await context.close();
  }
});

// The release preview on the organizer harness through door 2: a release stored through the core with
// generated 2-minute mixes, played as an album, compared A/B, looked at in the listening view, and
// exported as a package that passes `unzip -t`, imports back and plays.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { artifact, call, launch_browser, make_home, mono_wav } from "./support.mjs";
import { start_test_program } from "./live_library.mjs";
import { buildHarness, routeHarness } from "./organizer_harness.mjs";

const home = make_home();
const mixes = join(home.home, "mixes");
const exports = join(home.home, "exports");
const answer = join(home.home, "dialog-answer");
const choose = (path) => writeFileSync(answer, `${path}\n`);
let program;
let browser;

const mix = (id, fileName, path, seconds, extra = {}) => ({
  id, fileName, sourcePath: path, fileSizeBytes: 0, durationSec: seconds, sampleRate: 22050, channelCount: 1,
  peaks: Array.from({ length: 240 }, (_, i) => 0.25 + 0.7 * Math.abs(Math.sin(i / 11))), peakDb: -12, volume: 1, added_at_ms: 1, timedComments: [], ...extra,
});

function nightDrive(id, { located = true } = {}) {
  const file = (name) => (located ? join(mixes, `${name}.wav`) : undefined);
  return {
    id, name: "Night Drive", artist: "Ana", releaseDate: "2026-03-01", notes: "Three tones for a late drive.", releaseType: "album",
    created_at_ms: 1, updated_at_ms: 1,
    tracks: [
      { id: `${id}-1`, title: "One", comment: "", includeInExport: true, alsFile: null, finalBounceId: `${id}-one`,
        bounces: [mix(`${id}-one-early`, "One early.wav", join(mixes, "One early.wav"), 120), mix(`${id}-one`, "One.wav", file("One"), 120)] },
      { id: `${id}-2`, title: "Two", comment: "", includeInExport: true, alsFile: null, finalBounceId: `${id}-two`, bounces: [mix(`${id}-two`, "Two.wav", file("Two"), 120)] },
      { id: `${id}-3`, title: "Three", comment: "", includeInExport: true, alsFile: null, finalBounceId: `${id}-three`, bounces: [mix(`${id}-three`, "Three.wav", file("Three"), 120)] },
    ],
  };
}

before(async () => {
  buildHarness();
  mkdirSync(mixes, { recursive: true });
  mkdirSync(exports, { recursive: true });
  for (const [name, freq] of [["One", 330], ["One early", 392], ["Two", 440], ["Three", 523]])
    writeFileSync(join(mixes, `${name}.wav`), mono_wav(120, (t) => 0.25 * Math.sin(2 * Math.PI * freq * t), 8000));
  choose("cancel");
  program = await start_test_program(home, { dialog: `@${answer}` });
  browser = await launch_browser();
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(program.url);
  await call(page, "save_organizer_project", { project: nightDrive("night") });
  await call(page, "save_organizer_project", { project: { ...nightDrive("lost", { located: false }), name: "Lost Tapes" } });
  const single = nightDrive("single");
  await call(page, "save_organizer_project", { project: { ...single, name: "One", releaseType: "single", tracks: single.tracks.slice(0, 1) } });
  const pair = nightDrive("pair");
  await call(page, "save_organizer_project", { project: { ...pair, name: "One and Two", releaseType: "single", tracks: pair.tracks.slice(0, 2) } });
  const solo = nightDrive("solo");
  await call(page, "save_organizer_project", { project: { ...solo, name: "Only One", tracks: solo.tracks.slice(0, 1) } });
  await context.close();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  home.remove();
});

async function openPreview(release = "night", { width = 1280, height = 800, mode = "dark", ready = "Play album" } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const origin = `http://127.0.0.1:${program.port}`;
  await routeHarness(context, origin);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${origin}/harness/index.html?part=preview&release=${release}&mode=${mode}#token=${program.token}`);
  await page.getByRole("button", { name: ready }).waitFor();
  return { context, page, errors };
}

const bar = (page) => page.getByRole("complementary", { name: "Now playing" });
const seekTo = (page, seconds) => bar(page).getByRole("slider", { name: "Seek" }).fill(String(Math.round((seconds / 120) * 1000)));

test("album playback: track order, the end of the album, A/B at the same moment, the listening view and keys", async () => {
  const { context, page, errors } = await openPreview();
  try {
    await page.getByRole("button", { name: "Play album" }).click();
    await page.getByRole("button", { name: "Pause One" }).waitFor();
    await page.getByRole("button", { name: "Pause album" }).waitFor();
    await page.screenshot({ path: artifact("preview-playing.png") });

    // Track 2 ends: track 3 follows; track 3 ends: nothing stays loaded.
    await page.getByRole("button", { name: "Play Two" }).click();
    await page.getByRole("button", { name: "Pause Two" }).waitFor();
    await seekTo(page, 119.5);
    await page.getByRole("button", { name: "Pause Three" }).waitFor();
    await seekTo(page, 119.5);
    await bar(page).waitFor({ state: "detached" });
    assert.equal(await page.getByRole("button", { name: "Play album" }).count(), 1);

    // A/B: the earlier mix at 1:10, still playing.
    await page.getByRole("combobox").first().selectOption({ label: "Version A" });
    await page.getByRole("button", { name: "Play One" }).click();
    await page.getByRole("button", { name: "Pause One" }).waitFor();
    await seekTo(page, 70);
    await page.getByRole("button", { name: "Hear Version A" }).click();
    await page.getByRole("button", { name: "Back to final" }).waitFor();
    await bar(page).getByText("Ana · Version A").waitFor();
    const elapsed = await bar(page).locator(".preview-time").first().textContent();
    assert.match(elapsed, /^0:01:1[01]$/);
    await page.getByRole("button", { name: "Pause One" }).waitFor();

    // The listening view opens and closes with Escape.
    await bar(page).getByRole("button", { name: "Open listening view" }).click();
    const view = page.getByRole("dialog", { name: "Listening view" });
    await view.waitFor();
    assert.equal(await view.getByRole("button", { name: "Close" }).evaluate((el) => el === document.activeElement), true);
    await page.screenshot({ path: artifact("preview-listening-view.png") });
    await page.keyboard.press("Escape");
    await view.waitFor({ state: "detached" });

    // Space pauses and plays, with the focus on the page.
    await page.locator("h1").click();
    await page.keyboard.press("Space");
    await page.getByRole("button", { name: "Play One" }).waitFor();
    await page.keyboard.press("Space");
    await page.getByRole("button", { name: "Pause One" }).waitFor();

    // Review notes are saved with the track.
    await page.getByRole("button", { name: "Open final review notes for Two" }).click();
    await page.getByRole("textbox", { name: "What still needs to change?" }).fill("Less reverb on the snare.");
    await page.screenshot({ path: artifact("preview-review-notes.png") });
    await page.waitForFunction(async () => {
      const all = await window.organizerHarness.repository.load();
      return all.find((r) => r.id === "night").tracks[1].comment === "Less reverb on the snare.";
    });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("export: the package passes unzip -t, imports back and plays; a missing file and a failed write are explained", async () => {
  const { context, page, errors } = await openPreview();
  try {
    choose(`${exports}/`);
    await page.getByRole("button", { name: "Export preview" }).click();
    const zip = join(exports, "night-drive-preview.zip");
    await page.getByRole("status").filter({ hasText: `Exported to ${zip}` }).waitFor();
    execFileSync("unzip", ["-tq", zip]);

    const imported = await call(page, "import_shared_release", { zipPath: zip });
    assert.match(imported.name, /^Night Drive \(imported /);
    assert.deepEqual(imported.tracks.map((t) => t.title), ["One", "Two", "Three"]);
    assert.ok((await call(page, "list_organizer_projects")).some((r) => r.id === imported.id));

    const unpacked = join(exports, "unpacked");
    execFileSync("unzip", ["-q", zip, "-d", unpacked]);
    const listener = await context.newPage();
    await listener.goto(pathToFileURL(join(unpacked, "index.html")).href);
    await listener.getByRole("button", { name: "Play One" }).click();
    await listener.waitForFunction(() => document.getElementById("audio-0").currentTime > 0.3);
    await listener.close();
    assert.match(readFileSync(join(unpacked, "comments.txt"), "utf8"), /^Night Drive\r\nAna\r\n/);

    // A write that fails says why.
    choose(join(exports, "missing-folder", "x.zip"));
    await page.getByRole("button", { name: "Export preview" }).click();
    await page.getByRole("status").filter({ hasText: /^Export failed\. \S.*\.$/ }).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
  const lost = await openPreview("lost");
  try {
    await lost.page.getByRole("button", { name: "Export preview" }).click();
    await lost.page.getByRole("status").filter({ hasText: "3 final mixes must be located before export." }).waitFor();
  } finally {
    await lost.context.close();
  }
});

test("the preview at two sizes, dark and light", async () => {
  for (const [width, height] of [[900, 600], [1600, 1000]]) {
    for (const mode of ["dark", "light"]) {
      const { context, page } = await openPreview("night", { width, height, mode });
      try {
        await page.getByRole("button", { name: "Play Two" }).click();
        await page.getByRole("button", { name: "Pause Two" }).waitFor();
        await page.screenshot({ path: artifact(`preview-${mode}-${width}.png`) });
      } finally {
        await context.close();
      }
    }
  }
});

// The head names the type the producer chose and the controls follow it: a single (of one track or
// two) plays from its rows, as its release page does; an album down to one track is still headed
// Album, with nothing to play as a whole.
test("singles and a one-track album are headed by their type and offer no album playback, dark and light at both sizes", async () => {
  for (const [release, kind, other] of [["single", "Single", "Album"], ["pair", "Single", "Album"], ["solo", "Album", "Single"]]) {
    for (const [width, height] of [[900, 600], [1920, 1080]]) {
      for (const mode of ["dark", "light"]) {
        const { context, page, errors } = await openPreview(release, { width, height, mode, ready: "Play One" });
        try {
          await page.locator(".release-preview").getByText(kind, { exact: true }).waitFor();
          assert.equal(await page.locator(".release-preview").getByText(other, { exact: true }).count(), 0, release);
          assert.equal(await page.getByRole("button", { name: /album/ }).count(), 0, release);
          assert.equal(await page.getByRole("checkbox", { name: "Auto-play next track" }).count(), 0, release);
          await page.screenshot({ path: artifact(`preview-${release}-${mode}-${width}.png`) });
          assert.deepEqual(errors, []);
        } finally {
          await context.close();
        }
      }
    }
  }
});

// One real mix through door 2 on the organizer harness: read with read_organizer_audio, decoded and
// measured by Chromium (within 0.1 LU of ffmpeg's ebur128), and drawn by the waveform view.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join, resolve } from "node:path";
import { artifact, build, launch_browser, make_home, start_program } from "./support.mjs";
import { buildHarness, routeHarness } from "./organizer_harness.mjs";

const real = resolve(process.env.TAVRIN_TESTDATA_REAL ?? join(build, "..", "..", "shared", "testdata", "real"));
const FILES = [
  "debian__ardour-data/usr/share/ardour7/media/click-120bpm.flac",
  "taglib__taglib/tests/data/sinewave.flac",
  "debian__sonic-pi-samples/usr/share/sonic-pi/samples/bd_boom.flac",
  "debian__sonic-pi-samples/usr/share/sonic-pi/samples/drum_snare_hard.flac",
  // complete.oga is measured in the unit suite only: ".oga" is not an audio export the core reads.
  "debian__alsa-utils/usr/share/sounds/alsa/Front_Center.wav",
  "debian__alsa-utils/usr/share/sounds/alsa/Noise.wav",
];
const BD_BOOM = join(real, FILES[2]);
const ffmpeg = spawnSync("ffmpeg", ["-version"]).status === 0;

// ffmpeg's integrated loudness at full precision: the last lavfi.r128.I it prints.
function ffmpegIntegrated(path) {
  const run = spawnSync("ffmpeg", ["-nostats", "-hide_banner", "-i", path, "-af", "ebur128=metadata=1,ametadata=mode=print", "-f", "null", "-"], {
    encoding: "utf8",
    maxBuffer: 1 << 28,
  });
  const values = [...run.stderr.matchAll(/lavfi\.r128\.I=(-?[\d.]+)/g)];
  return Number(values.at(-1)[1]);
}

const home = make_home();
let program;
let browser;
before(async () => {
  buildHarness();
  program = await start_program(home);
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
  await program?.stop();
  home.remove();
});

async function openMix(path, viewport = { width: 1280, height: 720 }) {
  const context = await browser.newContext({ viewport });
  const origin = `http://127.0.0.1:${program.port}`;
  await routeHarness(context, origin);
  const page = await context.newPage();
  await page.goto(`${origin}/harness/index.html?part=mix&path=${encodeURIComponent(path)}#token=${program.token}`);
  await page.waitForFunction(() => window.harnessMeasurement || document.querySelector("[role=alert]"), null, { timeout: 60000 });
  return { context, page, measured: await page.evaluate(() => window.harnessMeasurement ?? null) };
}

test("Chromium's decoding measures real files like ffmpeg", { skip: (!ffmpeg || !existsSync(real)) && "needs ffmpeg and the real test data" }, async () => {
  const rows = [];
  for (const file of FILES) {
    const path = join(real, file);
    const { context, measured } = await openMix(path);
    await context.close();
    assert.ok(measured, file);
    const reference = ffmpegIntegrated(path);
    rows.push(`${file.split("/").pop()}: ${measured.integratedLufs.toFixed(3)} vs ${reference.toFixed(3)} (measured in ${measured.measureMs.toFixed(0)} ms)`);
    assert.ok(Math.abs(measured.integratedLufs - reference) < 0.1, rows.at(-1));
  }
  console.log(`Integrated loudness in Chromium against ffmpeg:\n  ${rows.join("\n  ")}`);
});

test("the waveform zooms to samples, seeks and pans on a real mix", { skip: !existsSync(BD_BOOM) && "no real test data" }, async () => {
  const { context, page } = await openMix(BD_BOOM);
  try {
    const view = page.locator(".mix-waveform--envelope");
    const canvas = view.locator("canvas.mix-waveform__canvas");
    const length = view.locator(".mix-waveform__length");
    await canvas.screenshot({ path: artifact("organizer-waveform-stored.png") });
    await page.locator(".mix-waveform--bars canvas").screenshot({ path: artifact("organizer-waveform-bars.png") });
    assert.equal(await length.textContent(), "1.7 s");

    await canvas.focus();
    await page.keyboard.press("End");
    assert.equal(await canvas.getAttribute("aria-valuenow"), "100");
    await page.keyboard.press("Home");
    assert.equal(await canvas.getAttribute("aria-valuenow"), "0");
    assert.match(await canvas.getAttribute("aria-label"), /^Playback position, 1\.7 s on screen$/);

    await page.keyboard.press("+");
    await page.getByRole("status").filter({ hasText: "Reading samples" }).waitFor();
    await page.waitForFunction(() => document.querySelector(".mix-waveform__status")?.textContent === "");
    assert.equal(await length.textContent(), "857 ms");

    // Ctrl+wheel zooms where the pointer is; keys zoom further down to 10 ms.
    const box = await canvas.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -400);
    await page.keyboard.up("Control");
    await page.waitForFunction(() => document.querySelector(".mix-waveform__length")?.textContent !== "857 ms");
    for (let i = 0; i < 12; i++) await page.keyboard.press("+");
    assert.equal(await length.textContent(), "10 ms");
    await canvas.screenshot({ path: artifact("organizer-waveform-samples.png") });

    // Panning leaves the playhead behind; a seek brings the view back to it.
    await canvas.focus();
    await page.keyboard.press("Shift+ArrowRight");
    await page.keyboard.press("End");
    assert.equal(await canvas.getAttribute("aria-valuenow"), "100");
    const rulerOk = await page.evaluate(() => document.querySelector(".mix-waveform__ruler") !== null);
    assert.ok(rulerOk);

    await page.keyboard.press("0");
    assert.equal(await length.textContent(), "1.7 s");
    assert.equal(await view.locator(".mix-waveform__minimap").count(), 0);
  } finally {
    await context.close();
  }
});

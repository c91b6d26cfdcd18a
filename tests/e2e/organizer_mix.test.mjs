// One real mix through door 2 on the organizer harness: read with read_organizer_audio, decoded and
// measured by Chromium (within 0.1 LU of ffmpeg's ebur128), and drawn by the waveform view.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { artifact, launch_browser, make_home, start_program } from "./support.mjs";
import { buildHarness, routeHarness } from "./organizer_harness.mjs";
import { ffmpegLoudness, hasFfmpeg, MIX_FILES, real } from "./loudness_reference.mjs";
import { skip_without_real } from "./real_testdata.mjs";

const FILES = MIX_FILES;
const storedImages = join(dirname(fileURLToPath(import.meta.url)), "images");
const BD_BOOM = join(real, FILES[2]);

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

// Compares a canvas screenshot (kept as an artifact) with its stored image: the same size, and at
// most 0.5 % of the pixels differing by more than 24 in a channel. TAVRIN_UPDATE_IMAGES=1 stores
// the new picture instead, after a change meant to alter the drawing.
async function compareWithStored(page, locator, name) {
  const shot = artifact(`organizer-${name}`);
  await locator.screenshot({ path: shot });
  const stored = join(storedImages, name);
  if (process.env.TAVRIN_UPDATE_IMAGES === "1") {
    mkdirSync(storedImages, { recursive: true });
    copyFileSync(shot, stored);
    return;
  }
  assert.ok(existsSync(stored), `no stored image ${stored} (TAVRIN_UPDATE_IMAGES=1 stores one)`);
  const dataUrl = (file) => `data:image/png;base64,${readFileSync(file).toString("base64")}`;
  const result = await page.evaluate(
    async ([a, b]) => {
      const pixels = async (url) => {
        const image = await createImageBitmap(await (await fetch(url)).blob());
        const canvas = new OffscreenCanvas(image.width, image.height);
        const ctx = canvas.getContext("2d");
        ctx.drawImage(image, 0, 0);
        return { width: image.width, height: image.height, data: ctx.getImageData(0, 0, image.width, image.height).data };
      };
      const [x, y] = [await pixels(a), await pixels(b)];
      if (x.width !== y.width || x.height !== y.height) return { size: `${x.width}x${x.height} vs ${y.width}x${y.height}` };
      let differing = 0;
      for (let i = 0; i < x.data.length; i += 4) {
        for (let c = 0; c < 4; c++) {
          if (Math.abs(x.data[i + c] - y.data[i + c]) > 24) {
            differing++;
            break;
          }
        }
      }
      return { fraction: differing / (x.width * x.height) };
    },
    [dataUrl(shot), dataUrl(stored)],
  );
  assert.equal(result.size, undefined, `${name}: size differs from the stored image (${result.size})`);
  assert.ok(result.fraction <= 0.005, `${name}: ${(result.fraction * 100).toFixed(2)} % of the pixels differ from ${stored}`);
}

async function openMix(path, viewport = { width: 1280, height: 720 }) {
  const context = await browser.newContext({ viewport });
  const origin = `http://127.0.0.1:${program.port}`;
  await routeHarness(context, origin);
  const page = await context.newPage();
  await page.goto(`${origin}/harness/index.html?part=mix&path=${encodeURIComponent(path)}#token=${program.token}`);
  await page.waitForFunction(() => window.harnessMeasurement || document.querySelector("[role=alert]"));
  return { context, page, measured: await page.evaluate(() => window.harnessMeasurement ?? null) };
}

test("Chromium's decoding measures real files like ffmpeg", { skip: skip_without_real(...FILES) || (!hasFfmpeg && "needs ffmpeg") }, async () => {
  const rows = [];
  for (const file of FILES) {
    const path = join(real, file);
    const { context, measured } = await openMix(path);
    await context.close();
    assert.ok(measured, file);
    const reference = (await ffmpegLoudness(path)).integrated;
    rows.push(`${file.split("/").pop()}: ${measured.integratedLufs.toFixed(3)} vs ${reference.toFixed(3)} (measured in ${measured.measureMs.toFixed(0)} ms)`);
    assert.ok(Math.abs(measured.integratedLufs - reference) < 0.1, rows.at(-1));
  }
  console.log(`Integrated loudness in Chromium against ffmpeg:\n  ${rows.join("\n  ")}`);
});

test("the waveform zooms to samples, seeks and pans on a real mix", { skip: skip_without_real(BD_BOOM) }, async () => {
  const { context, page } = await openMix(BD_BOOM);
  try {
    const view = page.locator(".mix-waveform--envelope");
    const canvas = view.locator("canvas.mix-waveform__canvas");
    const length = view.locator(".mix-waveform__length");
    await compareWithStored(page, canvas, "waveform-stored.png");
    await compareWithStored(page, page.locator(".mix-waveform--bars canvas"), "waveform-bars.png");
    assert.equal(await length.textContent(), "1.7 s");

    await canvas.focus();
    await page.keyboard.press("End");
    assert.equal(await canvas.getAttribute("aria-valuenow"), "100");
    await page.keyboard.press("Home");
    assert.equal(await canvas.getAttribute("aria-valuenow"), "0");
    assert.match(await canvas.getAttribute("aria-label"), /^Playback position, 1\.7 s on screen$/);

    // The read is held until the status has been seen: a quick read came and went before a loaded
    // machine's test process looked.
    let release_read;
    const read_held = new Promise((done) => (release_read = done));
    await page.route("**/ipc/read_organizer_audio", async (route) => (await read_held, route.continue()));
    await page.keyboard.press("+");
    await page.getByRole("status").filter({ hasText: "Reading samples" }).waitFor();
    release_read();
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
    await compareWithStored(page, canvas, "waveform-samples.png");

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

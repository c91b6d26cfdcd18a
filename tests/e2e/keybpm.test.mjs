// Key & BPM through door 2: generated WAVs dropped through the picker are read in order, a file the
// decoder rejects fails its row, and the list survives leaving the surface.
// Screenshots in both modes at 900×600 and 1920×1080: BUILD/test-artifacts/keybpm-*.png.
import { test } from "node:test";
import assert from "node:assert/strict";
import { artifact, enter_frame, mono_wav as wav, open_page, shared_program } from "./support.mjs";

const shared = shared_program();
const sine = (hz) => (t) => 0.5 * Math.sin(2 * Math.PI * hz * t);

test("reads dropped files in order and keeps the list", async () => {
  const context = await shared.browser.newContext({ viewport: { width: 900, height: 600 } });
  const { page, errors } = await open_page(context, shared.program.url);
  await enter_frame(page);
  await page.keyboard.press("Alt+8");
  await page.getByText("Drop a sample to read its key and tempo").waitFor();
  for (const mode of ["dark", "light"]) {
    await page.evaluate((m) => document.documentElement.setAttribute("data-tavrin-mode", m), mode);
    await page.screenshot({ path: artifact(`keybpm-empty-${mode}.png`) });
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.screenshot({ path: artifact(`keybpm-empty-${mode}-large.png`) });
    await page.setViewportSize({ width: 900, height: 600 });
  }
  await page.evaluate(() => document.documentElement.setAttribute("data-tavrin-mode", "dark"));

  await page.getByTestId("keybpm-picker").setInputFiles([
    { name: "Tone A 128 BPM.wav", mimeType: "audio/wav", buffer: wav(2, sine(220)) },
    { name: "sub_bass.wav", mimeType: "audio/wav", buffer: wav(0.8, sine(110)) },
    { name: "broken.wav", mimeType: "audio/wav", buffer: Buffer.from("not really a wave file") },
  ]);
  const rows = page.locator(".keybpm-row");
  await page.locator(".keybpm-row.keybpm-done").nth(1).waitFor();
  await page.locator(".keybpm-row.keybpm-failed").waitFor();
  assert.deepEqual(await rows.locator(".keybpm-name").allTextContents(), ["Tone A 128 BPM.wav", "sub_bass.wav", "broken.wav"]);
  const first = await rows.nth(0).innerText();
  assert.match(first, /128\s*BPM/);
  assert.match(first, /from file name/);
  assert.match(first, /root note · detected/);
  assert.match(await rows.nth(1).innerText(), /None · one-shot[\s\S]*\bA\b[\s\S]*root note/);
  assert.match(await rows.nth(2).innerText(), /Couldn't read this file\./);
  await page.getByText("3 files").waitFor();

  await rows.nth(0).getByRole("button", { name: "Double time" }).click();
  assert.match(await rows.nth(0).innerText(), /256[\s\S]*doubled/);

  await page.keyboard.press("Alt+9");
  await page.keyboard.press("Alt+8");
  await page.locator(".keybpm-row").nth(2).waitFor();
  for (const mode of ["dark", "light"]) {
    await page.evaluate((m) => document.documentElement.setAttribute("data-tavrin-mode", m), mode);
    await page.setViewportSize({ width: 900, height: 600 });
    await page.screenshot({ path: artifact(`keybpm-rows-${mode}.png`) });
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.screenshot({ path: artifact(`keybpm-rows-${mode}-large.png`) });
  }
  await page.getByRole("button", { name: "Remove broken.wav" }).click();
  await page.getByText("2 files").waitFor();
  await page.getByRole("button", { name: "Clear list" }).click();
  await page.getByText("Drop a sample to read its key and tempo").waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});

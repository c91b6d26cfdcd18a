// The Calculator through door 2: typing, tapping, and a click that puts a value on the clipboard.
// Screenshots in both modes at 900×600: BUILD/test-artifacts/calculator-*.png.
import { test } from "node:test";
import assert from "node:assert/strict";
import { artifact, enter_frame, open_page, shared_program } from "./support.mjs";

const shared = shared_program();

test("types a tempo, taps one, and copies a tile", async () => {
  const context = await shared.browser.newContext({ viewport: { width: 900, height: 600 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  // The page's own clock, so that taps land exactly 500 ms apart however busy the machine is.
  await context.clock.install();
  const { page, errors } = await open_page(context, shared.program.url);
  await enter_frame(page);
  await page.keyboard.press("Alt+9");
  const tempo = page.getByLabel("Tempo (BPM)");
  await tempo.fill("128,5");
  await page.getByRole("list", { name: "Straight note lengths at 128.5 BPM" }).waitFor();
  await tempo.fill("12a");
  await page.getByText("Use numbers only, like 120 or 128.5.").waitFor();
  await page.getByRole("list", { name: "Straight note lengths at 128.5 BPM" }).waitFor();

  const tap = page.getByRole("button", { name: "Tap tempo" });
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  for (let i = 0; i < 4; i++) {
    await tap.click();
    if (i < 3) await page.clock.runFor(500);
  }
  assert.equal(await tempo.inputValue(), "120.0");
  await page.getByRole("list", { name: "Straight note lengths at 120 BPM" }).waitFor();
  // A pause of 2 s starts a new series: one tap alone changes nothing.
  await page.clock.runFor(2000);
  await tap.click();
  assert.equal(await tempo.inputValue(), "120.0");
  await page.clock.resume();

  await tempo.fill("120");
  await page.getByRole("radio", { name: "Dotted" }).click();
  await page.getByRole("button", { name: "Copy Dotted 1/8 note, 375 milliseconds" }).click();
  await page.getByText("Copied 375 ms").waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "375");
  await page.getByLabel("Note", { exact: true }).fill("60");
  await page.getByRole("button", { name: "Copy C3, 261.63 hertz" }).click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "261.63");

  await page.getByLabel("Note", { exact: true }).fill("A3");
  await page.getByText("Copied 261.63 Hz").waitFor({ state: "detached" });
  await page.evaluate(() => window.scrollTo(0, 0));
  for (const mode of ["dark", "light"]) {
    await page.evaluate((m) => document.documentElement.setAttribute("data-tavrin-mode", m), mode);
    await page.setViewportSize({ width: 900, height: 600 });
    await page.screenshot({ path: artifact(`calculator-${mode}.png`) });
    await page.setViewportSize({ width: 1600, height: 1000 });
    await page.screenshot({ path: artifact(`calculator-${mode}-large.png`) });
  }
  assert.deepEqual(errors, []);
  await context.close();
});

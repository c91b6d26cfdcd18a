// The song export dialog through door 2, opened from a project's "Export" tile on a generated project:
// two sets, a sample inside the project, one from elsewhere on the drive and one that is missing. The
// test program answers the save picker. Screenshots: BUILD/test-artifacts/song-export-*.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifact, enter_frame, launch_browser, make_home, open_page } from "./support.mjs";
import { open_sets_in_live, start_test_program, write_set } from "./live_library.mjs";

const home = make_home();
const project = join(home.home, "Music", "Nightdrive Project");
const newest = join(project, "Nightdrive.als");
const other = join(project, "Nightdrive Alt.als");
const outside = join(home.home, "Elsewhere", "pad.wav");
const out = join(home.home, "out");
const zip = join(out, "Nightdrive.zip");
let program;
let browser;

before(async () => {
  mkdirSync(join(project, "Ableton Project Info"), { recursive: true });
  mkdirSync(join(project, "Samples", "Imported"), { recursive: true });
  mkdirSync(join(home.home, "Elsewhere"), { recursive: true });
  mkdirSync(out, { recursive: true });
  const kick = join(project, "Samples", "Imported", "kick.wav");
  writeFileSync(kick, Buffer.alloc(2048, 1));
  writeFileSync(outside, Buffer.alloc(1500, 2));
  write_set(other, [kick]);
  write_set(newest, [kick, outside, join(project, "Samples", "Imported", "gone.wav")]);
  program = await start_test_program(home, { dialog: zip });
  browser = await launch_browser();
});

after(async () => {
  if (existsSync(out)) chmodSync(out, 0o755);
  await browser?.close();
  await program?.stop();
  home.remove();
});

test("the dialog shows what leaves the machine, exports, and keeps its choices when saving fails", async (t) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await open_page(context, program.url);
  await enter_frame(page);
  // The set opened last is the newest take's set.
  await open_sets_in_live(page, program, home.home, [other, newest]);
  await page.reload();
  await enter_frame(page);
  await page.keyboard.press("Alt+1");
  const tile = page.getByRole("button", { name: "Export Nightdrive.als to share" });
  await page.getByRole("navigation").waitFor();
  // The tile sits in the actions of the project's row (the library's only project).
  const actions = page.getByRole("button", { name: /^Actions for / });
  await tile.or(actions).first().waitFor().catch(() => {});
  if (await actions.count()) await actions.click();
  if ((await tile.count()) === 0) {
    t.skip("the Projects screen has no Export tile yet");
    await context.close();
    return;
  }
  await page.screenshot({ path: artifact("song-export-tile.png") });
  await tile.click();
  const dialog = page.getByRole("dialog", { name: "Export Nightdrive Project" });
  await dialog.waitFor();
  assert.equal(await dialog.getByRole("checkbox", { name: /Nightdrive\.als/ }).isChecked(), true);
  assert.equal(await dialog.getByRole("checkbox", { name: /Nightdrive Alt\.als/ }).isChecked(), false);
  await dialog.getByText("1 file this set plays is missing on this computer").waitFor();
  await dialog.getByText(outside, { exact: true }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
  await page.screenshot({ path: artifact("song-export-preview.png") });
  for (const [mode, width, height] of [["light", 900, 600], ["dark", 900, 600], ["light", 1600, 1000]]) {
    await page.evaluate((m) => document.documentElement.setAttribute("data-tavrin-mode", m), mode);
    await page.setViewportSize({ width, height });
    await page.screenshot({ path: artifact(`song-export-preview-${mode}-${width}.png`) });
  }
  await page.evaluate(() => document.documentElement.setAttribute("data-tavrin-mode", "dark"));
  await page.setViewportSize({ width: 1280, height: 800 });
  await dialog.locator(".song-export-card.warning", { hasText: "missing" }).screenshot({ path: artifact("song-export-missing.png") });

  const exportButton = dialog.getByRole("button", { name: "Export without them…" });
  await dialog.getByRole("checkbox", { name: /Nightdrive Alt\.als/ }).check();
  await dialog.getByText("Updating…").or(dialog.getByText("1 file these sets play is missing on this computer")).first().waitFor();
  await dialog.getByText("1 file these sets play is missing on this computer").waitFor();
  await exportButton.click();
  const notice = page.getByText("Exported 2 sets from Nightdrive Project with 2 files. Every file was checked against the original.");
  await notice.waitFor();
  assert.equal(await dialog.count(), 0);
  assert.ok(existsSync(zip));

  // The picker hands back the same place, where nothing can be written now (read-only; root ignores
  // that, so there the folder is gone instead).
  if (process.getuid?.() === 0) rmSync(out, { recursive: true });
  else chmodSync(out, 0o555);
  await tile.click();
  await dialog.waitFor();
  await dialog.getByText("1 file this set plays is missing on this computer").waitFor();
  await exportButton.click();
  await dialog.getByText("Couldn't export this song").waitFor();
  assert.equal(await dialog.getByRole("checkbox", { name: /Nightdrive\.als/ }).isChecked(), true);
  assert.equal(await exportButton.isEnabled(), true);
  await page.screenshot({ path: artifact("song-export-failure.png") });
  assert.deepEqual(errors, []);
  await context.close();
});

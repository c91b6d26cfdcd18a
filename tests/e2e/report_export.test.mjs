// The Report's export through door 2 on the test program (its own capture port; the save dialog
// answered by its test hook): a CSV written with the shown report id, the history reopening it as it
// stood, and the printable document handed to the print dialog. Screenshots: BUILD/test-artifacts/report-export-*.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { artifact, build, call, enter_frame, launch_browser, make_home, open_page } from "./support.mjs";
import { start_test_program } from "./live_library.mjs";
import { capture_take, mixing_session } from "./report_support.mjs";

const SET = "/home/producer/Music/Export Project/Export Night.als";
const MINUTE = 60_000;

let browser;
before(async () => {
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
});

test("an export writes the CSV it previewed, is listed, reopens as it stood, and prints its document", async (t) => {
  if (!existsSync(join(build, "tavrin_studio_testhooks"))) return t.skip(`the test program is not built in ${build}`);
  const home = make_home();
  const saved = join(home.home, "chosen.csv");
  const program = await start_test_program(home, { dialog: saved });
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  await context.addInitScript(() => {
    window.print = () => {
      window.__printed = document.querySelector(".print-only .doc-top")?.textContent ?? null;
      window.dispatchEvent(new Event("afterprint"));
    };
  });
  try {
    const { page, errors } = await open_page(context, program.url);
    await enter_frame(page);
    const core = (name, args) => call(page, name, args);
    await capture_take(core, home, "mix", mixing_session(SET, "Export Night", Date.now() - 40 * MINUTE), { creative: 10, port: program.capture });
    await page.reload();
    await enter_frame(page);
    await page.keyboard.press("Alt+3");

    await page.getByRole("button", { name: "Export…" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "Choose what to export" }).waitFor();
    await page.screenshot({ path: artifact("report-export-settings.png") });
    await dialog.getByRole("radio", { name: "CSV" }).check();
    await dialog.getByRole("button", { name: "Preview export" }).click();
    const preview = await dialog.locator(".export-text").textContent();
    const id = /TVR-[0-9A-Z]{4}-[0-9A-Z]{4}/.exec(preview)[0];
    await page.screenshot({ path: artifact("report-export-csv.png") });
    await dialog.getByRole("button", { name: "Save CSV" }).click();
    await dialog.getByRole("button", { name: "Back to settings" }).click();
    await dialog.getByText(new RegExp(`^${id} · CSV`)).waitFor();

    const written = readFileSync(saved, "utf8");
    const lines = written.split("\r\n");
    assert.equal(lines[0], "When,Version,Track,Device,Parameter,Kind,Processing,Subject,Detail,Moves,Source IDs,Report ID,Prepared by");
    assert.ok(!/[^\r]\n/.test(written), "every line ends CRLF");
    assert.ok(lines.length > 5);
    for (const line of lines.slice(1)) assert.ok(line.includes(`"${id}"`), line);
    assert.ok(written.includes('"Vox <b>Lead</b>"'));

    // Reopened, the record stands as it did at the export: a later move is not in it.
    const later = mixing_session(SET, "Export Night", Date.now() + 10_000).slice(3, 4);
    await capture_take(core, home, "later", [...mixing_session(SET, "Export Night", Date.now() - 39 * MINUTE).slice(0, 3), ...later], {
      creative: 1,
      port: program.capture,
    });
    // A fresh page reads the library with the later take.
    await page.reload();
    await enter_frame(page);
    await page.keyboard.press("Alt+3");
    await page.getByRole("button", { name: "Export…" }).click();
    await dialog.getByRole("button", { name: "Open again" }).click();
    await dialog.getByText(new RegExp(`· Reopened ${id}, the record as it stood on `)).waitFor();
    const reopened = await dialog.locator(".export-text").textContent();
    assert.equal(reopened.split("\r\n").length, lines.length);

    // A new export (new id, no time limit) holds the later move.
    await dialog.getByRole("button", { name: "Back to settings" }).click();
    await dialog.getByRole("button", { name: "Preview export" }).click();
    const fresh = await dialog.locator(".export-text").textContent();
    assert.equal(fresh.split("\r\n").length, lines.length + 1);
    assert.ok(!fresh.includes(id));

    await dialog.getByRole("button", { name: "Back to settings" }).click();
    await dialog.getByRole("radio", { name: "PDF" }).check();
    for (const section of ["Device chains", "My reflections", "Sound summary", "Time and timestamps"]) await dialog.getByRole("checkbox", { name: section }).check();
    // Narrowed to one session and one device, kept under a name.
    await dialog.getByRole("radio", { name: "Chosen sessions" }).check();
    assert.ok((await dialog.locator(".export-checklist").first().getByRole("checkbox").count()) >= 1);
    const device = dialog.getByLabel("Device", { exact: true });
    const devices = (await device.locator("option").allTextContents()).slice(1);
    assert.ok(devices.length >= 1, "the device list holds the devices in scope");
    await device.selectOption(devices[0]);
    await dialog.getByLabel("Name these settings").fill("For the engineer");
    await dialog.getByRole("button", { name: "Save", exact: true }).click();
    await dialog.getByRole("button", { name: /^For the engineer PDF · \d+ sessions? · /, pressed: true }).waitFor();
    await page.screenshot({ path: artifact("report-export-settings-focused.png") });
    await dialog.getByRole("button", { name: "Preview export" }).click();
    await dialog.getByText("TAVRIN / REPORT").waitFor();
    for (const heading of ["Device chains", "My reflections", "Sound summary", "Time and timestamps", "Captured evidence"])
      await dialog.getByRole("heading", { name: heading }).waitFor();
    await dialog.getByText(`${devices[0]} · `, { exact: false }).first().waitFor();
    await dialog.getByText("Time logged", { exact: true }).waitFor();
    await page.screenshot({ path: artifact("report-export-pdf.png") });
    await dialog.getByRole("button", { name: "Print or save PDF" }).click();
    await page.waitForFunction(() => window.__printed !== undefined);
    assert.equal(await page.evaluate(() => window.__printed), "TAVRIN / REPORT");
    assert.equal(await page.locator(".print-only").count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await program.stop();
    home.remove();
  }
});

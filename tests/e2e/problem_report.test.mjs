// Report a problem through door 2 with the test program: a failure reported from its notice, the
// latest take attached as the session capture, the report saved through the save-dialog hook and
// sent to the fake inbox (tests/fakes/report_inbox.py). Door 2 has no window, so no screenshot.
// Screenshots: BUILD/test-artifacts/problem-report-*.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifact, launch_browser, make_home, open_page, start_program } from "./support.mjs";
import { free_port, open_sets_in_live } from "./live_library.mjs";
import { start_inbox } from "./report_inbox.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
});

test("a reported failure is saved as shown and sent with the session capture", async () => {
  const home = make_home();
  const inbox_folder = join(home.home, "inbox");
  const saves = join(home.home, "saves") + "/";
  mkdirSync(inbox_folder);
  mkdirSync(saves);
  // A folder with none of Live's library folders: first-run setup refuses to install there, for real.
  const not_a_library = join(home.home, "Not a library");
  mkdirSync(not_a_library);
  const inbox = await start_inbox(inbox_folder);
  const capture = await free_port();
  const program = await start_program(home, {
    program: "tavrin_studio_testhooks",
    first_run: true,
    env: {
      TAVRIN_TEST_CAPTURE_PORT: String(capture),
      TAVRIN_TEST_DIALOG: saves,
      TAVRIN_TEST_REPORT_INBOX: `https://127.0.0.1:${inbox.port}/api/webhooks/7/SECRET-e2e/next`,
      TAVRIN_TEST_REPORT_CA: join(inbox_folder, "ca.pem"),
    },
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const { page, errors } = await open_page(context, program.url);
    const field = page.locator(".setup-screen").getByLabel("Ableton User Library");
    await field.waitFor();
    await open_sets_in_live(page, { capture }, home.home, ["/music/Night Drive Project/Night Drive.als"]);

    await field.fill(not_a_library);
    await page.locator(".setup-screen").getByRole("button", { name: "Install Control Surface" }).click();
    const notice = page.getByRole("alert");
    await notice.waitFor();
    await notice.getByRole("button", { name: "Report this" }).click();
    const dialog = page.getByRole("dialog", { name: "Report a problem" });
    await dialog.waitFor();
    assert.equal(await dialog.locator(".problem-sub").textContent(), "Reporting: Couldn't install the control surface");
    const sentence = dialog.getByText(/^What Tavrin recorded in your latest session: \d+ events?,/);
    await sentence.waitFor();
    assert.ok(Number((await sentence.textContent()).match(/: (\d+) event/)[1]) > 0);
    assert.equal(await dialog.getByRole("img").count(), 0, "door 2 has no window to take a picture of");
    await dialog.getByRole("textbox").fill("I pressed Install and a red message appeared.");
    await dialog.getByText(/^OS: /).or(dialog.getByLabel("Report contents")).first().waitFor();
    await page.waitForFunction(() => document.querySelector('[aria-label="Report contents"]')?.textContent.includes("BACKEND LOG"));

    for (const [width, height] of [[900, 600], [1600, 1000]])
      for (const scheme of ["dark", "light"]) {
        await page.setViewportSize({ width, height });
        await page.evaluate((mode) => document.documentElement.setAttribute("data-tavrin-mode", mode), scheme);
        await page.screenshot({ path: artifact(`problem-report-before-${scheme}-${width}x${height}.png`) });
      }
    await page.evaluate(() => document.documentElement.setAttribute("data-tavrin-mode", "dark"));

    // In the smallest window the contents are a readable box that nothing is drawn over, once
    // scrolled to, with the buttons still in view.
    await page.setViewportSize({ width: 900, height: 600 });
    const box = dialog.getByLabel("Report contents");
    await box.scrollIntoViewIfNeeded();
    const seen = await box.evaluate((pre) => {
      const r = pre.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height - 8);
      return { height: r.height, on_top: pre.contains(hit) };
    });
    assert.ok(seen.height >= 160, `the contents box is ${seen.height} px tall`);
    assert.ok(seen.on_top, "something covers the report's contents");
    assert.ok(await dialog.getByRole("button", { name: "Send report" }).isVisible());
    await page.setViewportSize({ width: 1280, height: 800 });

    // The contents follow the connection live (the fake Live's heartbeats stop meanwhile): the file
    // holds them as shown when Save was pressed, before or after a change that lands at that moment.
    const contents = dialog.getByLabel("Report contents");
    const shown_before = await contents.textContent();
    await dialog.getByRole("button", { name: "Save as file…" }).click();
    await dialog.getByText("Report saved.").waitFor();
    const [saved] = readdirSync(saves);
    assert.match(saved, /^tavrin-studio-report-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}\.txt$/);
    const written = readFileSync(join(saves, saved), "utf8");
    assert.ok([shown_before, await contents.textContent()].includes(written), written);

    writeFileSync(join(inbox_folder, "answer"), "502");
    await dialog.getByRole("button", { name: "Send report" }).click();
    await dialog
      .getByText("The report inbox is having trouble (HTTP 502). Try again in a few minutes. Your report is still here.")
      .waitFor();
    writeFileSync(join(inbox_folder, "answer"), "204");
    await dialog.getByRole("button", { name: "Send report" }).click();
    await dialog.getByText("Report sent. Thank you — it's with the Tavrin team now.").waitFor();
    assert.equal(inbox.requests.length, 2);
    const sent = inbox.requests[1];
    assert.deepEqual(sent.parts.map((p) => p.name), ["payload_json", "files[0]", "files[2]"]);
    assert.equal(sent.parts[1].filename, saved);
    assert.equal(sent.parts[2].type, "application/x-ndjson");
    const message = JSON.parse(sent.parts[0].text);
    assert.equal(message.embeds[0].title, "Couldn't install the control surface");
    assert.equal(message.embeds[0].description, "I pressed Install and a red message appeared.");
    for (const [width, height] of [[900, 600], [1600, 1000]])
      for (const scheme of ["dark", "light"]) {
        await page.setViewportSize({ width, height });
        await page.evaluate((mode) => document.documentElement.setAttribute("data-tavrin-mode", mode), scheme);
        await page.screenshot({ path: artifact(`problem-report-sent-${scheme}-${width}x${height}.png`) });
      }
    assert.ok(!program.output().includes("SECRET-e2e"), "the inbox address reached the program's output");
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await program.stop();
    inbox.stop();
    home.remove();
  }
});

// A copy without a report inbox (the test program's default): the head promises nothing it can't do,
// and in the smallest window the report's contents start in view, at full height, before any scroll.
test("without an inbox the dialog says what it can do, and its contents start in view at 900×600", async () => {
  const home = make_home();
  const program = await start_program(home);
  const context = await browser.newContext({ viewport: { width: 900, height: 600 } });
  try {
    const { page, errors } = await open_page(context, program.url);
    await page.getByRole("navigation").waitFor();
    await open_sets_in_live(page, program, home.home, ["/music/Night Drive Project/Night Drive.als"]);
    await page.getByRole("navigation").getByRole("button", { name: "Report a problem" }).click();
    const dialog = page.getByRole("dialog", { name: "Report a problem" });
    await dialog.getByText(/^What Tavrin recorded in your latest session: \d+ events?,/).waitFor();
    await dialog.getByText("This copy of Tavrin can't send reports: it has no report inbox.").waitFor();
    assert.equal(
      await dialog.locator(".problem-sub").textContent(),
      "Nothing has gone wrong since Tavrin opened, but you can still write a report to copy or save.",
    );
    assert.equal(await dialog.getByText(/send a report/).count(), 0);
    assert.equal(await dialog.getByRole("button", { name: "Send report" }).count(), 0);

    for (const [width, height] of [[900, 600], [1920, 1080]])
      for (const scheme of ["dark", "light"]) {
        await page.setViewportSize({ width, height });
        await page.evaluate((mode) => document.documentElement.setAttribute("data-tavrin-mode", mode), scheme);
        await page.screenshot({ path: artifact(`problem-report-no-inbox-${scheme}-${width}x${height}.png`) });
      }
    await page.evaluate(() => document.documentElement.setAttribute("data-tavrin-mode", "dark"));
    await page.setViewportSize({ width: 900, height: 600 });
    const seen = await dialog.getByLabel("Report contents").evaluate((pre) => {
      const r = pre.getBoundingClientRect();
      const body = pre.closest(".problem-body").getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + 8);
      return { top: r.top, height: r.height, body_bottom: body.bottom, on_top: pre.contains(hit), scrolled: pre.closest(".problem-body").scrollTop };
    });
    assert.equal(seen.scrolled, 0);
    assert.ok(seen.top + 40 <= seen.body_bottom, `the contents start at ${seen.top} px, below the fold at ${seen.body_bottom} px`);
    assert.ok(seen.on_top, "something covers the start of the report's contents");
    assert.ok(seen.height >= 160, `the contents box is ${seen.height} px tall`);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await program.stop();
    home.remove();
  }
});

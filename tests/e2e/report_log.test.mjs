// The Report's Log through door 2: an evening in two takes on one set, replayed by live-sim at its
// own times. Screenshots: BUILD/test-artifacts/report-log-*.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { artifact, enter_frame, launch_browser } from "./support.mjs";
import { capture_take, mixing_session, with_capture, writing_session } from "./report_support.mjs";

const SET = "/home/producer/Music/Evening Project/Evening.als";
const MINUTE = 60_000;

let browser;
before(async () => {
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
});

test("the Log separates recorded work, quiet time and time Tavrin was not running", async (t) => {
  await with_capture(t, browser, { width: 1280, height: 900 }, async ({ home, page, errors, core, port }) => {
    // Thirty minutes of mixing, an hour away, then twenty minutes of writing ending quietly.
    const evening = Date.now() - 4 * 60 * MINUTE;
    const first = await capture_take(core, home, "mix", mixing_session(SET, "Evening", evening), { creative: 10, port });
    await capture_take(core, home, "write", writing_session(SET, "Evening", evening + 90 * MINUTE), { creative: 4, like: first.id, endMs: evening + 110 * MINUTE, port });
    await page.reload();
    await enter_frame(page);

    await page.keyboard.press("Alt+3");
    const log = page.locator(".log-tab");
    await log.waitFor();
    await log.locator(".log-table").getByText(/^Worked · \d+ edits$/).first().waitFor();
    assert.equal(await log.locator(".log-table").getByText(/^Worked · \d+ edits$/).count(), 2);
    await log.locator(".log-table").getByText("Tavrin not running", { exact: true }).waitFor();
    await log.getByRole("figure").first().waitFor();
    await page.screenshot({ path: artifact("report-log-combined.png"), fullPage: true });

    await log.getByRole("button", { name: "Show full record (1 quiet span)" }).click();
    await log.locator(".log-table").getByText("Tavrin saw nothing here", { exact: true }).waitFor();
    await log.getByRole("button", { name: "Focus on work" }).click();

    await log.getByRole("button", { name: /^Review \d+ edits?$/ }).first().click();
    const panel = page.getByRole("dialog");
    await panel.getByRole("heading", { name: /^Work recorded / }).waitFor();
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });

    await log.getByRole("searchbox", { name: "Find recorded work" }).fill("vox");
    await log.getByText("1 of 2 recorded stretches match. Clear filters to return to the full log.").waitFor();
    await page.screenshot({ path: artifact("report-log-filtered.png"), fullPage: true });
    await log.getByRole("button", { name: "Clear filters" }).click();

    // One take's line chart.
    await log.locator(".session-table").getByRole("button").first().click();
    await log.getByRole("button", { name: "All sessions" }).waitFor();
    await page.screenshot({ path: artifact("report-log-one-take.png"), fullPage: true });

    await log.getByRole("button", { name: "Newest first" }).click();
    await page.reload();
    await enter_frame(page);
    await page.keyboard.press("Alt+3");
    await page.locator(".log-tab").getByRole("button", { name: "Newest first" }).waitFor();
    assert.equal(await page.locator(".log-tab").getByRole("button", { name: "Newest first" }).getAttribute("aria-pressed"), "true");
    assert.deepEqual(errors, []);
  });
});

// The Report through door 2 with live-sim on the test program's capture port: a mostly-mixing take read back as a
// session, its Overview and Device chains, the supporting record, quiet updates, keyboard tabs, and
// load failures forced in the test library. Screenshots: BUILD/test-artifacts/report-*.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { join } from "node:path";
import { artifact, build, call, enter_frame, launch_browser, LONG_WAIT_MS } from "./support.mjs";
import { base, capture_take, library_file, mixing_session, play, until, with_capture, write_lines } from "./report_support.mjs";

const SET = "/home/producer/Music/Mix Night Project/Mix Night.als";
const MINUTE = 60_000;

let browser;
before(async () => {
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
});

// The program opens the library per call, so a table renamed between calls fails the next read.
// The derived-data worker may be writing that file at the moment: wait for it rather than fail.
const sql = (file, statement) => execFileSync("sqlite3", ["-cmd", `.timeout ${LONG_WAIT_MS}`, file, statement]);

// Live stays there while the page is looked at: a heartbeat a second on a connection of its own.
// The page counts a take as being captured only while the last heartbeat is under five seconds old,
// so one heartbeat sent before a slow reload would have gone stale on a loaded machine. The
// capture port takes one connection at a time: stop this before playing anything else.
function keep_live(dir, port) {
  const beat = { ...base(SET, "Mix Night"), event_type: "heartbeat", timestamp_ms: Date.now(), payload: { bridge_version: "2.4.0" } };
  const file = write_lines(dir, "heartbeats.jsonl", [beat, { __sim: { sleep_ms: 1000 } }]);
  const sim = spawn(join(build, "live-sim"), [file, "--port", String(port), "--seconds", String(LONG_WAIT_MS / 1000 * 5)], { stdio: "ignore" });
  const ended = new Promise((done) => sim.on("exit", done));
  return async () => {
    if (sim.exitCode === null && sim.signalCode === null) sim.kill();
    await ended;
  };
}

test("the Report reads a captured mixing take back, and says so plainly when a load fails", async (t) => {
  await with_capture(t, browser, { width: 1280, height: 800 }, async ({ home, page, errors, core, port }) => {

    const take = await capture_take(core, home, "mix", mixing_session(SET, "Mix Night", Date.now() - 40 * MINUTE), {
      creative: 10,
      open: true,
      port,
    });
    // The take's records brought to a multiple of 25 before the page reads them, so the new
    // records added below always fit under the next multiple (where the page reloads by itself).
    const records = async () => (await core("list_saved_sessions")).find((s) => s.id === take.id).event_count;
    const top_up = (25 - ((await records()) % 25)) % 25;
    if (top_up > 0) {
      const b = base(SET, "Mix Night");
      const volumes = Array.from({ length: top_up }, (_, i) => ({
        ...b,
        event_type: "volume_changed",
        timestamp_ms: Date.now() - 90_000 + i * 100,
        track_name: "1-Drums",
        track_id: "11",
        device_name: "Mixer",
        parameter_name: "Track Volume",
        parameter_value: 0.85 + i / 1000,
        previous_parameter_value: 0.85 + (i - 1) / 1000,
      }));
      await play(write_lines(home.home, "top-up.jsonl", volumes), ["--keep-times"], port);
      await until("the topped-up take", async () => (await records()) % 25 === 0);
    }
    const stop_live = keep_live(home.home, port);
    t.after(() => stop_live());
    // A fresh page reads the library now rather than at the next poll.
    await page.reload();
    await enter_frame(page);
    await page.keyboard.press("Alt+3");
    await page.getByRole("radio", { name: /One session/ }).check();
    const screen = page.locator(".report-screen");
    await screen.getByText("Report · One session").waitFor();
    await screen.locator(".report-set").getByText("Mix Night", { exact: true }).waitFor();
    await screen.getByText("Capture open").waitFor();
    await page.getByRole("tab", { name: "Log" }).waitFor();
    await page.screenshot({ path: artifact("report-log.png") });

    // Right and Left move between tabs and wrap around.
    const tabs = page.getByRole("tablist", { name: "Report views" });
    await tabs.getByRole("tab", { name: "Log" }).focus();
    await page.keyboard.press("ArrowLeft");
    assert.equal(await tabs.getByRole("tab", { name: "Overview" }).getAttribute("aria-selected"), "true");
    await page.keyboard.press("ArrowRight");
    assert.equal(await tabs.getByRole("tab", { name: "Log" }).getAttribute("aria-selected"), "true");
    await page.keyboard.press("End");
    await page.keyboard.press("ArrowRight");
    assert.equal(await tabs.getByRole("tab", { name: "Log" }).getAttribute("aria-selected"), "true");

    // The Overview names the main kind of work and opens its evidence.
    await tabs.getByRole("tab", { name: "Overview" }).click();
    await page.getByRole("heading", { name: "Primarily mixing" }).waitFor();
    await page.screenshot({ path: artifact("report-overview.png") });
    const opener = page.getByRole("button", { name: /See supporting edits/ });
    await opener.click();
    const panel = page.getByRole("dialog");
    await panel.getByText(/^\d+ supporting records · Oldest first · Values as recorded · Positions are observed$/).waitFor();
    await page.screenshot({ path: artifact("report-supporting-record.png") });
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    assert.equal(await opener.evaluate((el) => el === document.activeElement), true);

    // Device chains: the snapshot's tracks and devices, names as text.
    await tabs.getByRole("tab", { name: "Device chains" }).click();
    const chains = page.locator(".device-chains");
    await chains.getByText("2-Bass", { exact: true }).waitFor();
    for (const name of ["Operator", "EQ Eight", "Compressor", "A-Reverb", "Limiter", "Vox <b>Lead</b>"]) await chains.getByText(name, { exact: true }).first().waitFor();
    assert.equal(await chains.locator("b").count(), 0);
    await page.screenshot({ path: artifact("report-device-chains.png") });

    // New events show a notice; "Update report" reloads without the loading state. Checked with Live
    // gone quiet: while a take is captured the view moves on to "now" every 30 s and whenever Live comes
    // or goes, a quiet reload that takes new records in at once, so a notice could be gone before a
    // busy machine's browser was asked whether it showed.
    await stop_live();
    await screen.getByText("Capture open").waitFor({ state: "detached" });
    const listed = (await call(page, "list_saved_sessions")).find((s) => s.id === take.id);
    // Stays below the next multiple of 25, so no quiet reload happens by itself.
    const room = 24 - (listed.event_count % 25) - 1;
    assert.ok(room >= 1, `no room for new records below the next reload at ${listed.event_count} records`);
    {
      const b = base(SET, "Mix Night");
      const more = Array.from({ length: room }, (_, i) => ({
        ...b,
        event_type: "parameter_changed",
        timestamp_ms: Date.now() - 60_000 + i * 100,
        track_name: "Keys",
        track_id: "13",
        device_name: "Electric",
        parameter_name: "Decay",
        parameter_value: 0.4 + i / 100,
        previous_parameter_value: 0.4 + (i - 1) / 100,
      }));
      await play(write_lines(home.home, "more.jsonl", more), ["--keep-times"], port);
      await page.getByText(/\d+ new capture records available\./).waitFor();
      await page.evaluate(() => {
        window.__sawLoading = false;
        new MutationObserver(() => {
          if (document.body.textContent.includes("Loading the record…")) window.__sawLoading = true;
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      await page.getByRole("button", { name: "Update report" }).click();
      await page.getByText(/new capture records available/).waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => window.__sawLoading), false);
    }

    // A failing quiet reload keeps the report; a failing first load says it could not be loaded.
    // Moments are derived data, kept in the file beside the library.
    const derived = `${library_file(home.data)}-derived`;
    sql(derived, "ALTER TABLE creative_moments RENAME TO creative_moments_away");
    await page.getByRole("button", { name: "Refresh report" }).click();
    await page.getByText("The last refresh failed; the previous report is still shown.").waitFor();
    await page.getByRole("tab", { name: "Device chains" }).waitFor();
    await page.getByRole("radio", { name: /One version/ }).check();
    const failure = page.locator(".report-failure");
    await failure.getByText("This report could not be loaded.").waitFor();
    await failure.getByText(/^Code: MOMENTS_LIST/).waitFor();
    await failure.getByText("Nothing was changed. Retry the report.").waitFor();
    await page.screenshot({ path: artifact("report-load-failure.png") });
    sql(derived, "ALTER TABLE creative_moments_away RENAME TO creative_moments");
    await failure.getByRole("button", { name: "Retry report" }).click();
    await page.getByRole("tab", { name: "Overview" }).waitFor();
    assert.equal(await page.locator(".report-failure").count(), 0);
    assert.deepEqual(errors, []);
  });
});

// The interface frame through door 2: first-run failure, keyboard, and the capture readout and
// library fed by live-sim over the capture port. Screenshots: BUILD/test-artifacts/frame-*.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifact, build, call, enter_frame, launch_browser, listening, make_home, open_page, start_program, text_contrast } from "./support.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
});

async function with_program(home, run, options = {}) {
  const program = await start_program(home, options);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    await run(program, context);
  } finally {
    await context.close();
    await program.stop();
    home.remove();
  }
}

const readout = (page) => page.getByRole("navigation").locator(".capture-readout");

test("a failing command shows one failure notice and one error-log entry", async () => {
  const home = make_home();
  // A folder with none of Live's library folders: first-run setup refuses to install there, for real.
  const folder = join(home.home, "Not a library");
  mkdirSync(folder, { recursive: true });
  await with_program(
    home,
    async (program, context) => {
      const { page, errors } = await open_page(context, program.url);
      await page.getByLabel("Ableton User Library").fill(folder);
      const proceed = page.getByRole("button", { name: "Install Control Surface" });
      await proceed.click();
      const notice = page.getByRole("alert");
      await notice.waitFor();
      const again = page.waitForResponse((reply) => reply.url().endsWith("/ipc/install_bridge"));
      await proceed.click(); // the same failure again within 2 s
      await again;
      // The button comes back only after the screen has handled that failure.
      await page.waitForFunction(() => document.querySelector(".setup-screen button.primary")?.disabled === false);
      assert.equal(await notice.count(), 1);
      assert.equal(await notice.locator(".failure-title").textContent(), "Couldn't install the control surface");
      assert.match(await notice.locator(".failure-detail").textContent(), /does not look like an Ableton User Library/);

      // The pointer still rests on the button: its label must stay readable under hover.
      assert.ok((await text_contrast(proceed)) >= 4.5, "Install is unreadable under the pointer");
      await page.screenshot({ path: artifact("frame-failure.png") });
      await notice.getByRole("button", { name: "Report this" }).click();
      const dialog = page.getByRole("dialog", { name: "Report a problem" });
      await dialog.waitFor();
      assert.equal(await dialog.locator(".problem-sub").textContent(), "Reporting: Couldn't install the control surface");
      const report = await dialog.getByLabel("Report contents").textContent();
      assert.match(report, /THE PROBLEM BEING REPORTED\n\[[^\]]+\] Setup: Couldn't install the control surface\n/);
      assert.match(report, /PROBLEMS RECORDED \(1\)/);
      await page.keyboard.press("Escape");

      // Once the folder holds one of Live's library folders, the same button installs there.
      mkdirSync(join(folder, "Presets"));
      await notice.getByRole("button", { name: "Dismiss" }).click();
      await proceed.click();
      await page.getByText(`Installed at ${join(folder, "Remote Scripts", "Tavrin")}`).waitFor();
      assert.equal(await page.getByRole("alert").count(), 0);
      assert.deepEqual(errors, []);
    },
    { first_run: true },
  );
});

// A control surface that says hello, stays without a set for a few seconds, then opens a set,
// edits it and keeps sending heartbeats; live-sim plays it in real time (--timed). It reports the
// set's path only, never its name, as some Live versions do: the set's file names it.
function scenario(path, version) {
  const base = { protocol: "tavrin.v2", source: "control_surface" };
  const set = { project_path: "/home/producer/Music/Night Drive Project/Night Drive.als" };
  const lines = [{ ...base, event_type: "bridge_started", timestamp_ms: 0, payload: { bridge_version: version } }];
  const beat = (at, extra = {}) => ({ ...base, event_type: "heartbeat", timestamp_ms: at, ...extra, payload: { bridge_version: version } });
  for (let at = 500; at < SET_AT_MS; at += 1000) lines.push(beat(at));
  lines.push(beat(SET_AT_MS, set));
  lines.push({ ...base, event_type: "track_created", timestamp_ms: SET_AT_MS + 50, track_name: "3-Pad", track_id: "ptr-104", track_type: "midi", ...set });
  lines.push({
    ...base,
    event_type: "parameter_changed",
    timestamp_ms: SET_AT_MS + 100,
    track_name: "3-Pad",
    device_name: "Wavetable",
    parameter_name: "Filter Freq",
    parameter_value: 0.3,
    previous_parameter_value: 0.2,
    ...set,
  });
  for (let at = SET_AT_MS + 1000; at < SCENARIO_MS; at += 1000) lines.push(beat(at, set));
  writeFileSync(path, lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
}
const SET_AT_MS = 7000;
const SCENARIO_MS = 30_000;
const LIBRARY_POLL_LIVE_MS = 5000;

test("Alt+digit and Ctrl+, move around the frame; the readout says Live is not connected", async () => {
  await with_program(make_home(), async (program, context) => {
    const { page, errors } = await open_page(context, program.url);
    await enter_frame(page);
    await readout(page).getByText("Ableton not connected").waitFor();
    assert.equal(await readout(page).getAttribute("data-stage"), "unavailable");
    await page.screenshot({ path: artifact("frame-disconnected.png") });

    // Alt+2 opens the Changelog; Ctrl+, opens Settings; Escape closes it.
    await page.keyboard.press("Alt+Digit2");
    await page.getByRole("heading", { level: 1, name: "Changelog" }).waitFor();
    assert.equal(await page.getByRole("button", { current: "page" }).getByText("Changelog").count(), 1);
    await page.keyboard.press("Control+Comma");
    await page.getByRole("dialog").getByRole("heading", { level: 1, name: "Settings" }).waitFor();
    await page.keyboard.press("Escape");
    assert.equal(await page.getByRole("dialog").count(), 0);
    await page.keyboard.press("Alt+Digit1");
    await page.getByRole("heading", { level: 1, name: "Projects" }).waitFor();
    assert.deepEqual(errors, []);
  });
});

test("live-sim on the capture port: the readout listens, then captures, and the take reaches the library", async (t) => {
  const sim = join(build, "live-sim");
  assert.ok(existsSync(sim), `live-sim is not built in ${build}`);
  const home = make_home();
  await with_program(home, async (program, context) => {
    const { page, errors } = await open_page(context, program.url);
    await enter_frame(page);

    // The program captures on a port of its own, so nothing else on this machine can hold it.
    assert.ok(await listening(program.capture), `the program does not listen on 127.0.0.1:${program.capture}:\n${program.output()}`);
    assert.equal((await call(page, "get_bridge_metrics")).capture_port_conflict, false);

    // Live runs the script this build ships, so no setup notice competes with the readout.
    const { script_version } = await call(page, "detect_bridge_install_targets");
    const file = join(home.home, "frame.jsonl");
    scenario(file, script_version ?? "1.0.0");
    // Every stage the readout shows, with its words, recorded by the page as it changes: "Listening"
    // lasts only until the timed scenario opens its set, which a loaded machine can pass before a
    // wait from here begins.
    await page.evaluate(() => {
      window.readoutStages = [];
      const note = () => {
        const readout = document.querySelector("nav .capture-readout");
        const seen = readout && `${readout.dataset.stage} ${readout.textContent}`;
        if (seen && window.readoutStages.at(-1) !== seen) window.readoutStages.push(seen);
      };
      note();
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const started = Date.now();
    const player = spawn(sim, [file, "--timed", "--port", String(program.capture)], { stdio: ["ignore", "pipe", "pipe"] });
    let simOutput = "";
    player.stdout.on("data", (c) => (simOutput += c));
    player.stderr.on("data", (c) => (simOutput += c));
    const simEnded = new Promise((done) => player.on("exit", done));
    try {

      // Once the set is open and edited, the take shows in the library by itself, through the polling
      // (one period, LIBRARY_POLL_LIVE_MS, on a quiet machine). A take of the bare connection may be
      // listed earlier: bridge_started is more than a heartbeat.
      const take = page.locator(".project-row", { hasText: "Night Drive" });
      await take.waitFor();
      const seenAfter = Date.now() - started - SET_AT_MS;
      t.diagnostic(`take shown ${seenAfter} ms after the edit was sent (polling every ${LIBRARY_POLL_LIVE_MS} ms)`);
      assert.ok(seenAfter >= 0, `the set's take was listed ${-seenAfter} ms before its set was sent`);
      await readout(page).getByText("Capturing · Night Drive").waitFor();
      const stages = await page.evaluate(() => window.readoutStages);
      const listening = stages.findIndex((s) => s.startsWith("bridge ") && s.includes("Listening to Ableton"));
      assert.ok(listening >= 0 && listening < stages.findIndex((s) => s.startsWith("capturing ")), `the readout listened before it captured: ${JSON.stringify(stages)}`);
      await take.locator(".files-cell.recording").waitFor();
      assert.equal(await page.locator(".setup-notice").count(), 0);
      await page.screenshot({ path: artifact("frame-connected.png") });
    } finally {
      player.kill("SIGTERM");
      await simEnded;
    }
    // When the control surface goes quiet, the readout says so within its 5 s heartbeat limit.
    await readout(page).getByText("Ableton not connected").waitFor();
    // The take may stay open in the core for a while, but nothing is being captured any more.
    await page.locator(".files-cell.recording").waitFor({ state: "detached" });
    assert.deepEqual(errors, [], simOutput);
  });
});

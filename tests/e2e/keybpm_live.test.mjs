// Key & BPM against the set open in Live, through door 2. live-sim reports a set at 120 BPM in A minor
// with Scale Mode on and keeps the link alive; dropped WAVs are compared with it. Then a real set from
// the shared test files (skipped when they are absent) is opened in Live and its samples are read
// through the set chooser. Screenshots: BUILD/test-artifacts/keybpm-live-*.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
import { artifact, build, call, enter_frame, launch_browser, make_home, mono_wav, open_page, until } from "./support.mjs";
import { play_connection, start_test_program } from "./live_library.mjs";
import { real, skip_without_real } from "./real_testdata.mjs";

const home = make_home();
let program;
let browser;
let link = null;

before(async () => {
  program = await start_test_program(home);
  browser = await launch_browser();
});

after(async () => {
  link?.stop();
  await browser?.close();
  await program?.stop();
  home.remove();
});

const line = (event_type, set_path, payload) =>
  JSON.stringify({
    protocol: "tavrin.v2", source: "control_surface", event_type, timestamp_ms: Date.now(),
    project_path: set_path, project_name: basename(set_path, ".als"), payload,
  });

// Live opens `set_path` and reports `snapshot`; a heartbeat every second keeps the link connected
// until stop() (the capture port listens to one connection at a time, so one link at a time: a test
// that failed before stopping its own leaves it to the next, and the heartbeats wait until the
// core has let the snapshot's connection go).
async function open_in_live(set_path, snapshot) {
  link?.stop();
  const setup = join(home.home, "setup.jsonl");
  writeFileSync(setup, [
    line("bridge_started", set_path, { bridge_version: "2.4.0" }),
    line("heartbeat", set_path, { bridge_version: "2.4.0" }),
    line("live_set_snapshot", set_path, snapshot),
  ].join("\n") + "\n");
  await play_connection(program, setup);
  const beats = join(home.home, "heartbeats.jsonl");
  writeFileSync(beats, line("heartbeat", set_path, { bridge_version: "2.4.0" }) + '\n{"__sim":{"sleep_ms":1000}}\n');
  const sim = spawn(join(build, "live-sim"), [beats, "--port", String(program.capture), "--seconds", "600"], { stdio: "ignore" });
  return { stop: () => sim.exitCode === null && sim.kill() };
}

const NIGHT_SET = {
  project_name: "Night Set", tempo: 120.0, tempo_automated: false,
  root_note: 9, scale_name: "Minor", scale_intervals: [0, 2, 3, 5, 7, 8, 10], scale_mode: true,
};

test("dropped samples are compared with the tempo and scale of the set open in Live", async () => {
  const set_path = join(home.home, "Music", "Night Set Project", "Night Set.als");
  link = await open_in_live(set_path, NIGHT_SET);
  const context = await browser.newContext({ viewport: { width: 900, height: 600 } });
  const { page, errors } = await open_page(context, program.url);
  await enter_frame(page);
  await until("the open set's music reaches the core", async () => (await call(page, "get_open_set_music")).scale_mode === true);
  assert.deepEqual(await call(page, "get_open_set_music"), {
    connected: true, set_path, set_name: "Night Set", tempo: 120, tempo_automated: false, root_note: 9,
    scale_name: "Minor", scale_intervals: [0, 2, 3, 5, 7, 8, 10], scale_mode: true, scale_set_by_producer: false,
  });

  await page.keyboard.press("Alt+8");
  await page.getByText("Night Set · 120 BPM · A minor").waitFor();
  const tone = (hz) => (t) => 0.4 * Math.sin(2 * Math.PI * hz * t);
  await page.getByTestId("keybpm-picker").setInputFiles([
    { name: "Pad C major 60 BPM.wav", mimeType: "audio/wav", buffer: mono_wav(4, tone(261.63)) },
    { name: "Lead E minor 124 BPM.wav", mimeType: "audio/wav", buffer: mono_wav(2, tone(329.63)) },
  ]);
  const rows = page.locator(".keybpm-row");
  await page.locator(".keybpm-row.keybpm-done").nth(1).waitFor();
  assert.deepEqual(await rows.locator(".keybpm-name").allTextContents(), ["Pad C major 60 BPM.wav", "Lead E minor 124 BPM.wav"]);
  const compared = (i) => rows.nth(i).locator(".keybpm-compare span").allTextContents();
  assert.deepEqual(await compared(0), ["60 → 120 · 100% warp · ×2 is closer", "Relative major of A minor: same notes"]);
  assert.deepEqual(await compared(1), ["124 → 120 · 3.2% warp", "A fifth away: 6 of 7 notes shared · shift +5 to match"]);
  for (const mode of ["dark", "light"]) {
    await page.evaluate((m) => document.documentElement.setAttribute("data-tavrin-mode", m), mode);
    await page.setViewportSize({ width: 900, height: 600 });
    await page.screenshot({ path: artifact(`keybpm-live-${mode}.png`) });
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.screenshot({ path: artifact(`keybpm-live-${mode}-large.png`) });
  }

  await rows.nth(0).getByRole("button", { name: "Double time" }).click();
  assert.deepEqual(await compared(0), ["Same tempo as Night Set", "Relative major of A minor: same notes"]);

  // Live goes quiet: within a few polls the rows stand alone again.
  link.stop();
  await page.getByText("No set open in Ableton. Open one to compare samples to its tempo and key.").waitFor();
  assert.equal(await page.locator(".keybpm-compare").count(), 0);
  await page.getByRole("button", { name: "Clear list" }).click();
  assert.deepEqual(errors, []);
  await context.close();
});

// haptic_dance2.als plays ../../../../../Downloads/hapticmusic.aif from its folder; a real AIFF
// from the test files stands at that place in the throw-away home.
test("the samples of a real set are read through the set chooser", { skip: skip_without_real("REI1213__haptic_dance/haptic_dance2.als", "debian__libpython3.11-testsuite/usr/lib/python3.11/test/audiodata/pluck-pcm16.aiff") }, async () => {
  const folder = join(home.home, "a", "b", "c", "d", "haptic Project");
  mkdirSync(folder, { recursive: true });
  const set_path = join(folder, "haptic_dance2.als");
  copyFileSync(join(real, "REI1213__haptic_dance", "haptic_dance2.als"), set_path);
  const sample = resolve(folder, "../../../../../Downloads/hapticmusic.aif");
  mkdirSync(dirname(sample), { recursive: true });
  copyFileSync(join(real, "debian__libpython3.11-testsuite/usr/lib/python3.11/test/audiodata/pluck-pcm16.aiff"), sample);

  link = await open_in_live(set_path, { project_name: "haptic_dance2", tempo: 128.0, root_note: 0, scale_name: "Major", scale_mode: false });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await open_page(context, program.url);
  await enter_frame(page);
  await until("a project for the set's folder", async () =>
    (await call(page, "list_projects")).some((p) => p.ableton_path && set_path.startsWith(p.ableton_path)));
  await page.reload();
  await enter_frame(page);
  await page.keyboard.press("Alt+8");
  await page.getByText("haptic_dance2 · 128 BPM · no scale set (C major is Live's default)").waitFor();
  const chooser = page.getByRole("region", { name: "Samples in a set" });
  await chooser.getByRole("button", { name: "Read samples" }).click();
  await page.getByText("Samples in haptic_dance2").waitFor();
  const row = page.locator(".keybpm-row");
  await page.locator(".keybpm-row.keybpm-done, .keybpm-row.keybpm-failed").first().waitFor();
  assert.deepEqual(await row.locator(".keybpm-name").allTextContents(), ["hapticmusic.aif"]);
  assert.equal(await row.locator(".keybpm-name").getAttribute("title"), sample);
  // The core found the file beside the set and sent its bytes; Chromium has no AIFF decoder, so the
  // row ends with the decoder's own words (tests/shell/keybpm_window.sh reads AIFF in the window).
  assert.match(await row.innerText(), /Couldn't read this file\. Unable to decode audio data/);
  await page.screenshot({ path: artifact("keybpm-live-real-set.png") });
  link.stop();
  assert.deepEqual(errors, []);
  await context.close();
});

// First-run setup through door 2 with the test program: a home whose Live 12 preferences name a User
// Library, Browse through the folder-picker hook, Install, live-sim's heartbeats reporting the shipped
// script, Enter Tavrin, and the next start without setup. Screenshots of the four stages (dark and
// light, 900×600 and 1600×1000): BUILD/test-artifacts/setup-*.png, and also under $TAVRIN_SHOTS_DIR.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { both_looks, build, call, launch_browser, make_home, open_page, start_program } from "./support.mjs";
import { free_port } from "./live_library.mjs";

const cleanups = [];
after(async () => {
  for (const done of cleanups.reverse()) await done();
});

const shots = (page, stage) => both_looks(page, (mode, width, height) => `setup-${stage}-${mode}-${width}x${height}.png`);

// Live's preferences as Live 12 keeps them, naming `library` as the User Library.
function live12_preferences(home, library) {
  const folder = join(home, "Library", "Preferences", "Ableton", "Live 12.1", "Preferences");
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, "Library.cfg"),
    `<?xml version="1.0" encoding="UTF-8"?>\n<Ableton><ContentLibrary><UserLibrary><Data><ProjectPath Value="${library}" /></Data></UserLibrary></ContentLibrary></Ableton>\n`,
  );
}

// A control surface that keeps saying it runs `version`, once a second, until stopped.
function heartbeats(folder, port, version) {
  const file = join(folder, "heartbeats.jsonl");
  const beat = { protocol: "tavrin.v2", source: "control_surface", event_type: "heartbeat", timestamp_ms: 1, payload: { bridge_version: version } };
  writeFileSync(file, `${JSON.stringify(beat)}\n{"__sim":{"sleep_ms":1000}}\n`);
  const sim = spawn(join(build, "live-sim"), [file, "--port", String(port), "--seconds", "120"], { stdio: "ignore" });
  const ended = new Promise((done) => sim.once("exit", done));
  return () => (sim.kill("SIGTERM"), ended);
}

const journey = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("tavrin-studio.beta-journey.v1") ?? "[]").filter((e) => e.name.startsWith("setup_")));

test("a first run finds Live's library, installs the control surface, waits for Live and enters", async () => {
  const home = make_home();
  cleanups.push(() => home.remove());
  // Long enough that the field can't show it whole, at 900 px wide or at 1920.
  const library = join(home.home, "Music Production", "Ableton Live 12 Suite — Studio Library and Backups", "User Library");
  const elsewhere = join(home.home, "Elsewhere", "User Library");
  for (const lib of [library, elsewhere]) mkdirSync(join(lib, "Presets"), { recursive: true });
  live12_preferences(home.home, library);

  const capture = await free_port();
  const env = { TAVRIN_TEST_CAPTURE_PORT: String(capture), TAVRIN_TEST_FOLDER_DIALOG: elsewhere };
  let program = await start_program(home, { program: "tavrin_studio_testhooks", first_run: true, env });
  cleanups.push(() => program.stop());
  const browser = await launch_browser();
  cleanups.push(() => browser.close());
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });

  // The detection is held back for a moment, so the preparing stage can be seen.
  let release;
  const held = new Promise((done) => (release = done));
  await context.route("**/ipc/detect_bridge_install_targets", async (route) => {
    await held;
    await route.continue();
  });
  const { page, errors } = await open_page(context, program.url);
  const screen = page.locator(".setup-screen");
  await screen.getByText("SETUP · PREPARING").waitFor();
  await shots(page, "checking");
  release();

  await screen.getByText("SETUP · 02").waitFor();
  const field = screen.getByLabel("Ableton User Library");
  assert.equal(await field.inputValue(), library);
  // Which folder it is can be read: the end of the path is in view, at both sizes.
  for (const [width, height] of [[900, 600], [1920, 1080]]) {
    await page.setViewportSize({ width, height });
    const seen = await field.evaluate((input) => ({ start: input.scrollLeft, end: input.scrollLeft + input.clientWidth, width: input.scrollWidth }));
    assert.ok(seen.width > seen.end - seen.start, `at ${width} px the field shows the whole path; this checks nothing`);
    assert.ok(seen.end >= seen.width - 1, `at ${width} px the field shows ${seen.start}–${seen.end} of ${seen.width} px`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await shots(page, "install");

  await screen.getByRole("button", { name: "Browse…" }).click();
  await page.waitForFunction((path) => document.querySelector(".setup-screen input")?.value === path, elsewhere);
  await field.fill(library);

  await screen.getByRole("button", { name: "Install Control Surface" }).click();
  const installed = join(library, "Remote Scripts", "Tavrin");
  await screen.getByText(`Installed at ${installed}`).waitFor();
  assert.ok(existsSync(join(installed, "__init__.py")));
  await screen.getByText("SETUP · 03").waitFor();
  await screen.getByText("Waiting for Ableton to connect").waitFor();
  await shots(page, "connect");

  const { script_version } = await call(page, "detect_bridge_install_targets");
  assert.match(script_version, /^\d+\.\d+\.\d+$/);
  const stop_live = heartbeats(home.home, capture, script_version);
  cleanups.push(stop_live);
  await screen.getByText("SETUP · READY", { exact: true }).waitFor();
  await screen.getByRole("heading", { name: "Tavrin is listening to Ableton." }).waitFor();
  await screen.getByLabel(/^Producer name/).fill("Ann");
  await shots(page, "ready");

  await screen.getByRole("button", { name: "Enter Tavrin" }).click();
  await page.getByRole("navigation").waitFor();
  assert.equal(await page.locator(".setup-screen").count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem("tavrin-studio.producer-name")), "Ann");

  const steps = await journey(page);
  assert.deepEqual(
    steps.map((e) => e.name),
    [
      "setup_opened",
      "setup_library_detected",
      "setup_library_browsed",
      "setup_install_started",
      "setup_install_succeeded",
      "setup_waiting_for_live",
      "setup_live_connected",
      "setup_completed",
    ],
  );
  assert.deepEqual(steps[1].details, { candidates: 1, existing_script: false, recommended_kind: "custom_folder" });
  assert.deepEqual(steps[4].details, { version: script_version, library_kind: "custom_folder" });
  assert.ok(!JSON.stringify(steps).includes(home.home), "a path reached the journey");
  await stop_live();

  // The next start opens the main interface without setup.
  await program.stop();
  program = await start_program(home, { program: "tavrin_studio_testhooks", first_run: true, env, args: [`--serve=${program.port}`] });
  await page.goto(program.url);
  await page.getByRole("navigation").waitFor();
  assert.equal(await page.locator(".setup-screen").count(), 0);
  assert.deepEqual(errors, []);
});

test("before Live ever ran, setup says its default library is not there yet and installing makes it", async () => {
  const home = make_home();
  cleanups.push(() => home.remove());
  const program = await start_program(home, { program: "tavrin_studio_testhooks", first_run: true });
  cleanups.push(() => program.stop());
  const browser = await launch_browser();
  cleanups.push(() => browser.close());
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await open_page(context, program.url);
  const screen = page.locator(".setup-screen");
  await screen.getByText("SETUP · 02").waitFor();
  const library = join(home.home, "Music", "Ableton", "User Library");
  assert.equal(await screen.getByLabel("Ableton User Library").inputValue(), library);
  await screen.getByText("This is where Ableton keeps its User Library. It isn't there yet: installing makes it.").waitFor();
  assert.equal(await screen.getByText("Library located").count(), 0);
  await screen.getByText("New User Library").waitFor();
  await shots(page, "new-library");

  await screen.getByRole("button", { name: "Install Control Surface" }).click();
  await screen.getByText(`Installed at ${join(library, "Remote Scripts", "Tavrin")}`).waitFor();
  assert.ok(existsSync(join(library, "Remote Scripts", "Tavrin", "__init__.py")));
  await screen.getByText("Library located").waitFor();
  assert.deepEqual(errors, []);
});

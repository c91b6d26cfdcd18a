// Settings › What's running through door 2 with the test program: the control surface in Live's
// default User Library (which no preference file names) as the start-up leaves it, an older
// and a newer copy both rewritten with the shipped one (the newer one named on screen), an older copy
// the start-up may not write (no promise that a restart rewrites it), and the update row of a copy
// without an update feed. Screenshots (dark and light, 900×600 and 1600×1000):
// BUILD/test-artifacts/whats-running-*.png, and also under $TAVRIN_SHOTS_DIR.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { both_looks, build, enter_frame, launch_browser, make_home, open_page, start_program } from "./support.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
});

// A home whose Live has its User Library at the default place, holding script `version`.
function home_with_script(version) {
  const home = make_home();
  const library = join(home.home, "Music", "Ableton", "User Library");
  const script = join(library, "Remote Scripts", "Tavrin");
  mkdirSync(join(library, "Presets"), { recursive: true });
  mkdirSync(script, { recursive: true });
  writeFileSync(join(script, "__init__.py"), `SCRIPT_VERSION = "${version}"\n`);
  return { home, script };
}

async function whats_running(page) {
  await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("tab", { name: "What's running" }).click();
  await dialog.getByText("Installed at").waitFor();
  return dialog;
}

for (const [installed, shot] of [
  ["1.0.0", "rewritten"],
  ["2.4.0", "newer-replaced"],
]) {
  test(`a ${installed} script in Live's default library is ${shot} at start-up, and Settings tells the truth`, async () => {
    const { home, script } = home_with_script(installed);
    const program = await start_program(home);
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      // Any other version is rewritten with the shipped one, a newer one too.
      assert.match(readFileSync(join(script, "__init__.py"), "utf8"), /"1\.1\.1"/);
      assert.match(program.output(), /control surface updated to 1\.1\.1/);
      const { page, errors } = await open_page(context, program.url);
      await enter_frame(page);
      const dialog = await whats_running(page);
      await dialog.getByText(script, { exact: true }).waitFor();
      const replaced = dialog.getByText(
        `Tavrin replaced v2.4.0 in ${script} with v1.1.1, the version this build ships. Update Tavrin to use the newer script.`,
        { exact: true },
      );
      assert.equal(await replaced.count(), installed === "2.4.0" ? 1 : 0);

      // A copy without an update feed says so before anyone clicks, never that it checks at start-up,
      // and after the click says what it can do instead of "try again later".
      await dialog.getByText("This copy of Tavrin doesn't update itself", { exact: false }).waitFor();
      assert.equal(await dialog.getByText("Tavrin also checks each time it starts.").count(), 0);
      await dialog.getByRole("button", { name: "Check for updates" }).click();
      await dialog.getByText("This copy of Tavrin doesn't update itself", { exact: false }).waitFor();
      assert.equal(await dialog.getByText(/try again later/).count(), 0);
      await both_looks(page, (mode, width, height) => `whats-running-${shot}-${mode}-${width}x${height}.png`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await program.stop();
      home.remove();
    }
  });
}

// Makes the installed copy unwritable, and returns how to undo it: read-only modes, or for root
// (whom modes don't stop) the immutable attribute; null where neither holds on this file system.
function lock_script(script) {
  const file = join(script, "__init__.py");
  if (process.getuid?.() !== 0) {
    chmodSync(file, 0o444);
    chmodSync(script, 0o555);
    return () => (chmodSync(script, 0o755), chmodSync(file, 0o644));
  }
  if (spawnSync("chattr", ["+i", file]).status !== 0) return null;
  return () => spawnSync("chattr", ["-i", file]);
}

// Live keeps saying hello, running script `version`, until stopped.
function live_running(home, port, version) {
  const line = JSON.stringify({ protocol: "tavrin.v2", source: "control_surface", event_type: "heartbeat", timestamp_ms: 1, payload: { bridge_version: version } });
  const file = join(home.home, `live-${version}.jsonl`);
  writeFileSync(file, `${line}\n{"__sim":{"sleep_ms":500}}\n`);
  const sim = spawn(join(build, "live-sim"), [file, "--port", String(port), "--seconds", "120"], { stdio: "ignore" });
  const ended = new Promise((done) => sim.once("exit", done));
  return () => (sim.kill("SIGTERM"), ended);
}

test("an old script the start-up may not rewrite is named as such, before and after a restart", async (t) => {
  const { home, script } = home_with_script("1.0.0");
  const unlock = lock_script(script);
  if (!unlock) return t.skip("this file system keeps no immutable attribute, and root ignores read-only modes");
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  let program;
  let stop_live;
  try {
    for (const round of ["first start", "restart"]) {
      program = await start_program(home);
      assert.match(program.output(), /control surface auto-repair skipped: \[INSTALL_SCRIPT_COPY\/PERMISSION_DENIED\]/, round);
      assert.match(readFileSync(join(script, "__init__.py"), "utf8"), /"1\.0\.0"/, round);
      stop_live = live_running(home, program.capture, "1.0.0");
      const { page, errors } = await open_page(context, program.url);
      await enter_frame(page);
      const dialog = await whats_running(page);
      await dialog.getByText("Tavrin can't rewrite the script in Live's folder").waitFor();
      await dialog.getByText(/^What stopped it: \[INSTALL_SCRIPT_COPY\/PERMISSION_DENIED\]/).waitFor();
      // Nothing promises that quitting and opening Tavrin rewrites it; installing from here is offered.
      assert.equal(await dialog.getByText(/so it can rewrite the script/).count(), 0, round);
      assert.equal(await dialog.getByRole("button", { name: "Install", exact: true }).count(), 1, round);
      if (round === "restart") await both_looks(page, (mode, width, height) => `whats-running-unwritable-${mode}-${width}x${height}.png`);
      assert.deepEqual(errors, []);
      await page.close();
      await stop_live();
      await program.stop();
    }
  } finally {
    await context.close();
    await stop_live?.();
    await program?.stop();
    unlock();
    home.remove();
  }
});

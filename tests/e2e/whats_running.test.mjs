// Settings › What's running through door 2 with the test program: the control surface in Live's
// default User Library (which no preference file names) as the start-up leaves it, and the update
// row of a copy without an update feed. Screenshots (dark and light, 900×600 and 1600×1000):
// BUILD/test-artifacts/whats-running-*.png, and also under $TAVRIN_SHOTS_DIR.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { both_looks, enter_frame, launch_browser, make_home, open_page, start_program } from "./support.mjs";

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

for (const [installed, expected, shot] of [
  ["1.0.0", "1.1.1", "rewritten"],
  ["2.4.0", "2.4.0", "newer-kept"],
]) {
  test(`a ${installed} script in Live's default library is ${shot} at start-up, and Settings tells the truth`, async () => {
    const { home, script } = home_with_script(installed);
    const program = await start_program(home);
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      assert.match(readFileSync(join(script, "__init__.py"), "utf8"), new RegExp(`"${expected.replace(/\./g, "\\.")}"`));
      assert.doesNotMatch(program.output(), /no control surface installed yet/);
      const { page, errors } = await open_page(context, program.url);
      await enter_frame(page);
      const dialog = await whats_running(page);
      await dialog.getByText(script, { exact: true }).waitFor();
      const newer = dialog.getByText(`The script in ${script} is v2.4.0, newer than v1.1.1 that this build ships.`, { exact: false });
      assert.equal(await newer.count(), installed === "2.4.0" ? 1 : 0);

      // A copy without an update feed says what it can do instead of "try again later".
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

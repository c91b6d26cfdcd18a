// Settings › What's running through door 2 with the test program: the control surface in Live's
// default User Library (which no preference file names) as the start-up leaves it, an older
// and a newer copy both rewritten with the shipped one (the newer one named on screen), and the update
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

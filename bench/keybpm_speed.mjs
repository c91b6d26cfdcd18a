// Key & BPM reading speed in Chromium through door 2: the worker reads a generated 90 s excerpt
// (bench/keybpm_speed_page.js). Run: TAVRIN_BUILD_DIR=build node bench/keybpm_speed.mjs
// (bench/keybpm_speed.sh measures the same in the WebKitGTK window).
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { enter_frame, launch_browser, make_home, open_page, start_program } from "../tests/e2e/support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const worker = readdirSync(join(here, "..", "ui", "dist", "assets")).find((f) => /^analysis\.worker-.*\.js$/.test(f));
const body = readFileSync(join(here, "keybpm_speed_page.js"), "utf8");
const home = make_home();
const program = await start_program(home);
const browser = await launch_browser();
try {
  const { page } = await open_page(await browser.newContext(), program.url);
  await enter_frame(page);
  const result = await page.evaluate(
    ([body, arg]) => new (Object.getPrototypeOf(async () => {}).constructor)("arg", body)(arg),
    [body, `assets/${worker}`],
  );
  console.log(`Chromium: ${result}`);
} finally {
  await browser.close();
  await program.stop();
  home.remove();
}

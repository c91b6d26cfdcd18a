// Most Used through door 2 on real sets made by other people: live-sim opens the gzip sets of the
// real test data, one plain-XML set (which Live never writes, so it can't be read) and one set that
// was deleted. Screenshots: BUILD/test-artifacts/most-used-*.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { artifact, enter_frame, launch_browser, make_home, open_page } from "./support.mjs";
import { open_sets_in_live, start_test_program } from "./live_library.mjs";
import { real, skip_without_real } from "./real_testdata.mjs";

const home = make_home();
const gzip_sets = [
  "Spijkervet__ableton_test_project/ableton_test_project.als",
  "SanjoSolutions__song/Song3.als",
  "REI1213__haptic_dance/haptic_dance2.als",
  "twobob__als2mid/dev/max4liveDev Project/max4liveDev.als",
  "Coestaris__alsparse/tests/als/composite.als",
].map((p) => join(real, p));
const plain_xml = join(real, "levivoelz__ableton-test", "test.als");
const deleted = join(home.home, "Music", "Gone Project", "Gone.als");
let program;
let browser;

before(async () => {
  if (!existsSync(real)) return;
  program = await start_test_program(home);
  browser = await launch_browser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  home.remove();
});

test("Alt+4 ranks the readable sets and lists the others as projects to open", { skip: skip_without_real() }, async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await open_page(context, program.url);
  await enter_frame(page);
  await open_sets_in_live(page, program, home.home, [...gzip_sets, plain_xml, deleted]);
  await page.keyboard.press("Alt+4");
  await page.getByRole("heading", { name: "Your most used sounds across projects" }).waitFor();
  const gaps = page.getByRole("region", { name: "Projects Tavrin couldn't count" });
  await gaps.waitFor();
  await page.getByRole("region", { name: "Most common" }).waitFor();
  assert.equal(await page.getByText(/set aside because/).count(), 0);
  await gaps.getByText("1 project couldn't be read").waitFor();
  await gaps.getByText("1 project with no set on disk").waitFor();
  assert.equal(await gaps.getByRole("list", { name: "Projects that couldn't be read" }).getByRole("button").count(), 1);
  assert.equal(await gaps.getByRole("list", { name: "Projects with no set on disk" }).getByRole("button").count(), 1);
  for (const mode of ["dark", "light"]) {
    await page.evaluate((m) => document.documentElement.setAttribute("data-tavrin-mode", m), mode);
    await page.setViewportSize({ width: 900, height: 600 });
    await page.screenshot({ path: artifact(`most-used-${mode}.png`) });
    await page.setViewportSize({ width: 1600, height: 1000 });
    await page.screenshot({ path: artifact(`most-used-${mode}-large.png`) });
  }
  await page.screenshot({ path: artifact("most-used-whole.png"), fullPage: true });
  await page.evaluate(() => document.documentElement.setAttribute("data-tavrin-mode", "dark"));

  await page.getByRole("button", { name: "Read again" }).click();
  await page.getByText("Reading your projects again…").or(page.getByRole("button", { name: "Read again", disabled: false })).first().waitFor();
  await page.getByRole("region", { name: "Most common" }).waitFor();

  // A project button opens that project in the Changelog.
  await gaps.getByRole("list", { name: "Projects with no set on disk" }).getByRole("button").click();
  await page.locator('.surface-button[aria-current="page"]', { hasText: "Changelog" }).waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});

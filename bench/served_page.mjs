// The surroundings of a page benchmark through door 2: a fresh home, the program serving it, and one
// Chromium page at 1280×800 past first-run setup, with `init` run in every document the page loads.
// All of it ends after `body(page, program)`, whatever happens there.
import { enter_frame, launch_browser, make_home, start_program } from "../tests/e2e/support.mjs";

export async function with_served_page(init, body) {
  const home = make_home("tavrin-bench-");
  const program = await start_program(home);
  const browser = await launch_browser();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(init);
    const page = await context.newPage();
    await page.goto(program.url);
    await enter_frame(page);
    await body(page, program);
  } finally {
    await browser.close();
    await program.stop();
    home.remove();
  }
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

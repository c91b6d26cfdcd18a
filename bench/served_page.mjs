// The surroundings of a page benchmark through door 2: a fresh home, the program serving it, and one
// Chromium page at 1280×800 past first-run setup, with `init` run in every document the page loads.
// All of it ends after `body(page, program, home)`, whatever happens there. `prepare(home)` runs
// before the program starts (e.g. `put_library`).
import { closeSync, copyFileSync, fsyncSync, mkdirSync, openSync } from "node:fs";
import { join } from "node:path";
import { enter_frame, launch_browser, make_home, start_program } from "../tests/e2e/support.mjs";

export async function with_served_page(init, body, { prepare } = {}) {
  const home = make_home("tavrin-bench-");
  prepare?.(home);
  const program = await start_program(home);
  const browser = await launch_browser();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(init);
    const page = await context.newPage();
    await page.goto(program.url);
    await enter_frame(page);
    await body(page, program, home);
  } finally {
    await browser.close();
    await program.stop();
    home.remove();
  }
}

// A copy of `library` as the home's library, at rest on disk as a producer's library is: otherwise
// the program's first flushed write waits for the file system to write the copy out.
export function put_library(home, library) {
  mkdirSync(home.data, { recursive: true });
  const copy = join(home.data, "tavrin-studio.sqlite");
  copyFileSync(library, copy);
  const file = openSync(copy, "r+");
  fsyncSync(file);
  closeSync(file);
  return copy;
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The Changelog through door 2 on a project connected to a folder of three numbered sets: the bar,
// the inspector's connection and origin, the history order kept over a reload, the folder check,
// and the empty states. Screenshots (dark and light, 900×600 and 1600×1000): BUILD/test-artifacts/changelog-*.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifact, call, enter_frame, launch_browser, make_home, open_page, start_program } from "./support.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
});

const DAY_S = 86_400;

function write_set(folder, name, days_ago) {
  const path = join(folder, name);
  writeFileSync(path, "set");
  const when = Date.now() / 1000 - days_ago * DAY_S;
  utimesSync(path, when, when);
}

async function changelog(page) {
  await page.keyboard.press("Alt+2");
  await page.locator(".changelog").waitFor();
}

test("a folder of numbered sets reads as a history of versions", async () => {
  const home = make_home();
  const folder = join(home.home, "Music", "Song Project");
  mkdirSync(folder, { recursive: true });
  write_set(folder, "Song.als", 30);
  write_set(folder, "Song v2.als", 20);
  write_set(folder, "Song v3.als", 10);
  const program = await start_program(home);
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  try {
    const { page, errors } = await open_page(context, program.url);
    await enter_frame(page);
    await changelog(page);
    await page.getByText("No projects yet.").waitFor();
    await page.screenshot({ path: artifact("changelog-no-projects.png") });

    const empty = await call(page, "create_project", { displayName: "Empty" });
    assert.ok(empty);
    await page.reload();
    await enter_frame(page);
    await changelog(page);
    await page.getByText("No versions captured yet.").waitFor();
    assert.equal(await page.getByRole("combobox", { name: "Version" }).textContent(), "No versions yet");
    await page.screenshot({ path: artifact("changelog-no-versions.png") });
    await call(page, "archive_project", { projectId: empty });

    assert.equal(await call(page, "connect_project_folder", { path: join(home.home, "Music") }), 1);
    await page.reload();
    await enter_frame(page);
    await changelog(page);
    await page.getByText("3 versions").waitFor();
    await page.getByText("Version 3 of 3").waitFor();
    const inspector = page.getByRole("complementary", { name: "Selected version" });
    await inspector.getByText("Suggested by file names; not observed").waitFor();
    await inspector.getByText("Song v3 follows Song v2 — read from the file names, not observed.").waitFor();
    await page.getByRole("button", { name: "First", exact: true }).click();
    await inspector.getByText("Found on disk; Tavrin hasn't captured work in it yet").waitFor();
    await inspector.getByText("First known version").waitFor();
    await page.getByText("Version 1 of 3").waitFor();

    // Keyboard: End goes to the newest row.
    await page.getByRole("listbox", { name: "Versions" }).focus();
    await page.keyboard.press("End");
    await page.getByText("Version 3 of 3").waitFor();

    for (const mode of ["dark", "light"]) {
      await page.evaluate((m) => localStorage.setItem("tavrin-studio.mode", m), mode);
      for (const [w, h] of [[1600, 1000], [900, 600]]) {
        await page.setViewportSize({ width: w, height: h });
        await page.reload();
        await enter_frame(page);
        await changelog(page);
        await page.getByText("3 versions").waitFor();
        await page.screenshot({ path: artifact(`changelog-oldest-${mode}-${w}.png`), fullPage: true });
      }
    }
    await page.setViewportSize({ width: 1600, height: 1000 });

    await page.getByRole("button", { name: "Latest at top" }).click();
    await page.reload();
    await enter_frame(page);
    await changelog(page);
    assert.equal(await page.getByRole("button", { name: "Latest at top" }).getAttribute("aria-pressed"), "true");
    const names = await page.locator(".changelog-name").allTextContents();
    assert.deepEqual(names, ["Song v3.als", "Song v2.als", "Song.als"]);
    await page.screenshot({ path: artifact("changelog-latest-at-top.png"), fullPage: true });

    write_set(folder, "Song v4.als", 1);
    await page.getByRole("button", { name: "Check for new versions" }).click();
    await page.getByText("Found 1 new version in the project folder.").waitFor();
    await page.getByText("4 versions").waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await program.stop();
    home.remove();
  }
});

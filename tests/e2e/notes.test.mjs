// The Notes screen and the resume notice through door 2: writing, exporting and deleting a page,
// carrying in an old notebook with damaged entries, and greeting a set of a known project.
// Screenshots: BUILD/test-artifacts/notes-*.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifact, build, call, enter_frame, launch_browser, make_home, open_page, until } from "./support.mjs";
import { open_sets_in_live, start_test_program } from "./live_library.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
});

async function open_notes(page) {
  await enter_frame(page);
  await page.getByRole("navigation").getByRole("button", { name: /^Notes/ }).click();
  await page.getByRole("button", { name: "New note" }).waitFor();
}

// The next connection status the page itself reads that passes `test`.
const page_reads_connection = (page, test) =>
  page.waitForResponse(async (r) => r.url().endsWith("/ipc/get_connection_status") && test(await r.json()));

// Resolves once the page has drawn two more frames: state set before it is on screen.
const rendered = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

const wait_until = (check, what) => until(what, check);

test("a new note saves as it is typed, exports and deletes", async () => {
  const home = make_home();
  const exported = join(home.home, "Ideas.md");
  const program = await start_test_program(home, { dialog: exported });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const { page, errors } = await open_page(context, program.url);
    await open_notes(page);
    await page.getByText("Your notebook is empty.").waitFor();
    await page.screenshot({ path: artifact("notes-empty.png") });

    await page.getByRole("button", { name: "New note" }).click();
    await page.getByLabel("Note title").fill("Ideas");
    await page.getByLabel("Note body").fill("Hook in the second verse");
    await page.getByRole("status").filter({ hasText: "Saving…" }).waitFor();
    await page.getByRole("status").filter({ hasText: "Saved" }).waitFor();
    const [saved] = await call(page, "list_producer_notes");
    assert.equal(saved.title, "Ideas");

    await page.reload();
    await open_notes(page);
    assert.equal(await page.getByLabel("Note title").inputValue(), "Ideas");
    await page.screenshot({ path: artifact("notes-notebook.png") });

    // The file appears when the write opens it, so its text is read after the write's reply.
    const written = page.waitForResponse((r) => r.url().endsWith("/ipc/write_text_file"));
    await page.getByRole("button", { name: "Export…" }).click();
    assert.equal((await written).status(), 200);
    assert.equal(readFileSync(exported, "utf8"), "# Ideas\n\nHook in the second verse");

    await page.getByRole("button", { name: "Delete…" }).click();
    await page.getByRole("heading", { name: "Delete “Ideas”?" }).waitFor();
    await page.getByRole("button", { name: "Delete note" }).click();
    await page.getByText("Your notebook is empty.").waitFor();
    await wait_until(async () => (await call(page, "list_producer_notes")).length === 0, "the note deleted in the library");
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await program.stop();
    home.remove();
  }
});

test("an old notebook with damaged entries is carried in once", async () => {
  const home = make_home();
  const program = await start_test_program(home);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const { page, errors } = await open_page(context, program.url);
    const entry = (id, extra = {}) => ({ id, title: `Page ${id}`, body: `Body ${id}`, created_at_ms: 10, updated_at_ms: 20, ...extra });
    const old = [entry("a"), entry("b", { body: 5 }), entry("c"), { id: "d" }, entry("e")];
    await page.evaluate((text) => localStorage.setItem("tavrin-studio.notes.v1", text), JSON.stringify(old));
    await page.reload();
    await open_notes(page);
    await page.getByText("Couldn't read 2 saved notes").waitFor();
    assert.equal(await page.locator(".notes-page-button").count(), 3);

    await page.reload();
    await open_notes(page);
    await page.locator(".notes-page-button").first().waitFor();
    assert.equal(await page.getByText("Couldn't read 2 saved notes").count(), 0);
    assert.deepEqual((await call(page, "list_producer_notes")).map((n) => n.id).sort(), ["a", "c", "e"]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await program.stop();
    home.remove();
  }
});

// Live keeps saying hello with this set open until stopped.
function keep_set_open(home, port, set) {
  const line = JSON.stringify({ protocol: "tavrin.v2", source: "control_surface", event_type: "heartbeat", timestamp_ms: 1, project_path: set, payload: { bridge_version: "2.4.0" } });
  const file = join(home.home, `open-${Date.now()}.jsonl`);
  writeFileSync(file, `${line}\n{"__sim":{"sleep_ms":500}}\n`);
  const sim = spawn(join(build, "live-sim"), [file, "--port", String(port), "--seconds", "120"], { stdio: "ignore" });
  return () => new Promise((done) => (sim.exitCode !== null ? done() : (sim.once("exit", done), sim.kill("SIGTERM"))));
}

test("a set of a known project is greeted with where the producer left off", async () => {
  const home = make_home();
  const program = await start_test_program(home);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const stops = [];
  try {
    const { page, errors } = await open_page(context, program.url);
    const folder = join(home.home, "Music", "Song");
    mkdirSync(folder, { recursive: true });
    const first = join(folder, "Song.als");
    const second = join(folder, "Song v2.als");
    let takes = await open_sets_in_live(page, program, home.home, [first]);
    // The take is named by its set before it is filed under the set's project (two steps): wait for both.
    await until("the take filed under its set's project", async () => {
      takes = await call(page, "list_saved_sessions");
      return takes.find((t) => t.als_path === first).project_id;
    });
    const project_id = takes.find((t) => t.als_path === first).project_id;
    assert.ok(project_id);
    await call(page, "add_report_reflection", {
      id: "r1",
      scopeKey: `next-session:${project_id}`,
      scopeLabel: "Next session",
      context: "",
      text: "Record the bridge vocal",
      captureIds: "[]",
      evidenceIds: "[]",
      createdAtMs: Date.now() - 86_400_000,
    });
    await call(page, "save_producer_note", {
      note: { id: "note-1", title: "Mix ideas", body: "Less reverb on the snare", project_id, created_at_ms: 1, updated_at_ms: 2 },
    });
    await page.reload();
    await enter_frame(page);

    stops.push(keep_set_open(home, program.capture, first));
    const notice = page.getByRole("region", { name: "Recognized Ableton project" });
    await notice.getByText("Project recognized").waitFor();
    // The set's take was captured moments ago, so the session goes on.
    await notice.getByText(/^Continuing the session from \d/).waitFor();
    await page.screenshot({ path: artifact("notes-resume-notice.png") });

    const open = notice.getByRole("button", { name: /See where you left off/ });
    await open.click();
    const dialog = page.getByRole("dialog", { name: "Where you left off" });
    await dialog.getByRole("heading", { name: "Next session" }).waitFor();
    await dialog.getByText("Record the bridge vocal").waitFor();
    await dialog.getByRole("heading", { name: "Project notes" }).waitFor();
    await dialog.getByText("Less reverb on the snare").waitFor();
    await page.screenshot({ path: artifact("notes-resume-dialog.png") });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), "See where you left off →");

    await notice.getByRole("button", { name: "Dismiss project recognition" }).click();
    await notice.waitFor({ state: "detached" });

    // Losing Live and getting it back on the same set says nothing new: the page's own status
    // reads show Live gone and back on that set, and a notice would come with the frames after.
    const gone = page_reads_connection(page, (s) => s.connected === false);
    await stops.pop()();
    await gone;
    const back = page_reads_connection(page, (s) => s.connected === true && s.open_als_path === first);
    stops.push(keep_set_open(home, program.capture, first));
    await back;
    await rendered(page);
    assert.equal(await notice.count(), 0);

    // Another set of the same project is a new request.
    await stops.pop()();
    stops.push(keep_set_open(home, program.capture, second));
    await notice.getByText("Your next edit starts this version's first session.").waitFor();
    // The greeting belongs to the surface it appeared on: moving on puts it away.
    await page.locator(".sidebar [data-surface=recap]").click();
    await notice.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  } finally {
    for (const stop of stops) await stop();
    await context.close();
    await program.stop();
    home.remove();
  }
});

// The Planner through door 2: planning, completing and removing a task, a crowded day, the agenda's
// past tasks, a blank title, and a planner table that disappears while the program runs.
// Screenshots: BUILD/test-artifacts/planner-*.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { artifact, call, enter_frame, launch_browser, make_home, open_page } from "./support.mjs";
import { play, start_test_program } from "./live_library.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
});

const pad = (n) => String(n).padStart(2, "0");
const key = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
function day(offset, from = new Date()) {
  const d = new Date(from);
  d.setDate(d.getDate() + offset);
  return key(d);
}

// Two sessions of one set today, so the calendar has captured work to show.
async function capture_today(home, program) {
  const folder = join(home.home, "Music", "Night Drive");
  mkdirSync(folder, { recursive: true });
  const set = join(folder, "Night Drive.als");
  const base = { protocol: "tavrin.v2", source: "control_surface", project_path: set, project_name: "Night Drive" };
  const start = Date.now() - 60 * 60_000;
  const lines = [{ ...base, event_type: "bridge_started", timestamp_ms: start, payload: { bridge_version: "2.4.0" } }];
  for (let i = 0; i < 3; i++) lines.push({ ...base, event_type: "tempo_changed", timestamp_ms: start + i * 60_000, payload: { tempo: 120 + i, previous_tempo: 120 } });
  const file = join(home.home, "capture.jsonl");
  writeFileSync(file, lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
  await play(file, program.capture);
}

async function open_planner(page) {
  await enter_frame(page);
  await page.getByRole("navigation").getByRole("button", { name: /^Planner/ }).click();
  await page.getByRole("button", { name: "Plan a task", exact: true }).waitFor();
}

const cell = (page, date) => page.locator(".planner-cell").filter({ has: page.locator(`[data-date="${date}"]`) });

async function plan(page, { title, type, project, date }) {
  await page.getByRole("button", { name: "Plan a task", exact: true }).click();
  const form = page.getByRole("dialog");
  await form.getByPlaceholder("Finish the vocal mix").fill(title);
  if (date) await form.getByLabel("Date").fill(date);
  if (type) await form.getByLabel(/Work type/).selectOption({ label: type });
  if (project) await form.getByLabel(/^Project/).selectOption({ label: project });
  await form.getByRole("button", { name: "Add to plan" }).click();
  await form.waitFor({ state: "detached" });
}

test("plan, complete and remove a task; crowded days and the agenda", async () => {
  const home = make_home();
  const program = await start_test_program(home);
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  try {
    const { page, errors } = await open_page(context, program.url);
    await call(page, "create_project", { displayName: "Vocal Song" });
    await page.evaluate(() => localStorage.setItem("tavrin-studio.planner.intro-seen", "1"));
    await page.reload();
    await open_planner(page);
    const today = day(0);

    // A blank title is refused in the form and nothing is sent.
    await page.getByRole("button", { name: "Plan a task", exact: true }).click();
    await page.getByRole("dialog").getByPlaceholder("Finish the vocal mix").fill("   ");
    await page.getByRole("dialog").getByRole("button", { name: "Add to plan" }).click();
    await page.getByText("Give this task a short name so it is easy to find later.").waitFor();
    await page.screenshot({ path: artifact("planner-form.png") });
    assert.deepEqual(await call(page, "list_planner_tasks"), []);
    await page.keyboard.press("Escape");

    await plan(page, { title: "Finish the vocal mix", type: "Mixing", project: "Vocal Song" });
    const entry = cell(page, today).getByRole("button", { name: "Planned: Finish the vocal mix. Mixing." });
    await entry.waitFor();
    const [stored] = await call(page, "list_planner_tasks");
    assert.equal(stored.task_type, "mix");
    assert.equal(stored.due_date, today);
    await page.screenshot({ path: artifact("planner-month.png") });

    // Completing strikes it through; the detail shows where it belongs.
    await entry.click();
    const detail = page.getByRole("dialog");
    await detail.getByText("Vocal Song").waitFor();
    await page.screenshot({ path: artifact("planner-detail.png") });
    await detail.getByRole("button", { name: "Mark complete" }).click();
    await detail.getByRole("button", { name: "Mark incomplete" }).waitFor();
    await page.keyboard.press("Escape");
    const done = cell(page, today).getByRole("button", { name: "Completed: Finish the vocal mix. Mixing." });
    assert.equal(await done.locator(".entry-title").evaluate((el) => getComputedStyle(el).textDecorationLine), "line-through");

    // Removing asks first.
    await done.click();
    await page.getByRole("button", { name: "Remove task…" }).click();
    await page.getByRole("heading", { name: "Remove “Finish the vocal mix” from your plan?" }).waitFor();
    await page.getByRole("button", { name: "Remove task", exact: true }).click();
    await done.waitFor({ state: "detached" });
    assert.deepEqual(await call(page, "list_planner_tasks"), []);

    // A task in another month takes the calendar there.
    const later = day(0, new Date(new Date().getFullYear(), new Date().getMonth() + 2, 10));
    await plan(page, { title: "Master the EP", type: "Mastering", date: later });
    await cell(page, later).getByRole("button", { name: /Master the EP/ }).waitFor();
    assert.equal(await cell(page, later).getAttribute("class").then((c) => c.includes("is-selected")), true);
    await page.getByRole("button", { name: "Today", exact: true }).click();

    // A day with four entries shows two and the rest behind a button; three show whole.
    const crowded = day(1);
    for (const title of ["One", "Two", "Three", "Four"])
      await call(page, "create_planner_task", { id: `c-${title}`, title, dueDate: crowded, taskType: "artist" });
    for (const title of ["A", "B", "C"]) await call(page, "create_planner_task", { id: `d-${title}`, title, dueDate: day(2), taskType: "admin" });
    for (const title of ["Old one", "Old two"]) await call(page, "create_planner_task", { id: `p-${title}`, title, dueDate: day(-40), taskType: "mix" });
    await page.reload();
    await open_planner(page);
    if (month_of(crowded) !== month_of(today)) await page.getByRole("button", { name: "Next month" }).click();
    const more = cell(page, crowded).getByRole("button", { name: /^Show all 4 items on / });
    await more.waitFor();
    assert.equal(await more.textContent(), "+2 more");
    assert.equal(await cell(page, crowded).locator(".planner-entry").count(), 2);
    if (month_of(day(2)) === month_of(crowded)) assert.equal(await cell(page, day(2)).locator(".planner-entry").count(), 3);

    // The agenda gathers past tasks and marks them done together.
    await page.getByRole("button", { name: "Agenda", exact: true }).click();
    await page.getByText("Before today").waitFor();
    await page.getByText("2 unfinished · 0 done").waitFor();
    await page.screenshot({ path: artifact("planner-agenda.png") });
    await page.getByRole("button", { name: "Mark 2 done" }).click();
    await page.getByText("0 unfinished · 2 done").waitFor();
    const past = (await call(page, "list_planner_tasks")).filter((t) => t.id.startsWith("p-"));
    assert.deepEqual(past.map((t) => t.completed), [true, true]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await program.stop();
    home.remove();
  }
});

const month_of = (k) => k.slice(0, 7);

test("tasks that can't be loaded leave captured work on the calendar", async () => {
  const home = make_home();
  const program = await start_test_program(home);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const { page, errors } = await open_page(context, program.url);
    await capture_today(home, program);
    await page.evaluate(() => localStorage.setItem("tavrin-studio.planner.intro-seen", "1"));
    await page.reload();
    await open_planner(page);
    await cell(page, day(0)).getByRole("button", { name: /^Captured in Ableton: Night Drive\./ }).waitFor();

    const db = readdirSync(home.data).find((f) => f.endsWith(".db") || f.endsWith(".sqlite"));
    execFileSync("sqlite3", [join(home.data, db), "ALTER TABLE planner_tasks RENAME TO planner_tasks_away;"]);
    await page.getByRole("navigation").getByRole("button", { name: /^Projects/ }).click();
    await page.getByRole("navigation").getByRole("button", { name: /^Planner/ }).click();
    await page.getByText("Couldn't load your planned tasks").waitFor();
    await page.getByRole("button", { name: "Try again" }).waitFor();
    await cell(page, day(0)).getByRole("button", { name: /^Captured in Ableton: Night Drive\./ }).waitFor();
    await page.screenshot({ path: artifact("planner-failure.png") });

    execFileSync("sqlite3", [join(home.data, db), "ALTER TABLE planner_tasks_away RENAME TO planner_tasks;"]);
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("Couldn't load your planned tasks").waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await program.stop();
    home.remove();
  }
});

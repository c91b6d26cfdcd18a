// The Changelog with captured work through door 2: a project on a folder of Song.als, Song v2.als
// and Song v3.als, with two sittings captured by live-sim on Song v3 (parameter moves, a track
// rename, a clip resize, a note edit and a save). The history, the captures of a version with relink
// and delete, the project switcher, and the reader's modes, search and memory.
// Screenshots (BUILD/test-artifacts/changelog-*.png): inspector, switcher, reader modes, open card.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { base, capture_take, snapshot, until, with_capture } from "./report_support.mjs";
import { artifact, build, enter_frame, launch_browser } from "./support.mjs";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY_S = 86_400;

let browser;
before(async () => {
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
});

function write_set(folder, name, days_ago) {
  const path = join(folder, name);
  writeFileSync(path, "set");
  const when = Date.now() / 1000 - days_ago * DAY_S;
  utimesSync(path, when, when);
  return path;
}

function move(b, at, track, track_id, device, parameter, before, after, display) {
  return {
    ...b,
    event_type: "parameter_changed",
    timestamp_ms: at,
    track_name: track,
    track_id: String(track_id),
    device_name: device,
    parameter_name: parameter,
    parameter_value: after,
    previous_parameter_value: before,
    parameter_display_value: display[1],
    previous_parameter_display_value: display[0],
  };
}

// Live says hello and sends the set as it stands.
function opening(b, start) {
  return [
    { ...b, event_type: "bridge_started", timestamp_ms: start, payload: { bridge_version: "2.4.0", script_version: "2.4.0" } },
    { ...b, event_type: "heartbeat", timestamp_ms: start + 500, payload: { bridge_version: "2.4.0" } },
    snapshot(b, start + 1000),
  ];
}

// The first evening: sound design on the bass, the keys renamed, a clip made shorter.
function first_sitting(set, start) {
  const b = base(set, "Song v3");
  const at = (minute) => start + minute * MINUTE;
  return [
    ...opening(b, start),
    move(b, at(1), "2-Bass", 12, "Operator", "Filter Freq", 0.3, 0.4, ["300 Hz", "400 Hz"]),
    move(b, at(8), "2-Bass", 12, "EQ Eight", "1 Gain A", 0.5, 0.6, ["0.0 dB", "2.0 dB"]),
    { ...b, event_type: "track_name_changed", timestamp_ms: at(12), track_name: "Keys Lead", track_id: "13", payload: { previous_name: "Keys" } },
    { ...b, event_type: "clip_resized", timestamp_ms: at(15), track_name: "1-Drums", track_id: "11", clip_name: "Beat", payload: { previous_length: "2 bars", length: "1 bar" } },
    { ...b, event_type: "heartbeat", timestamp_ms: at(16), payload: { bridge_version: "2.4.0" } },
  ];
}

// Six hours later: more mixing, a note edit, then a save.
function second_sitting(set, start) {
  const b = base(set, "Song v3");
  const at = (minute) => start + minute * MINUTE;
  return [
    ...opening(b, start),
    move(b, at(1), "1-Drums", 11, "Drum Rack", "Macro 1", 0, 0.5, ["0", "64"]),
    { ...b, event_type: "clip_notes_changed", timestamp_ms: at(4), track_name: "Keys Lead", track_id: "13", clip_name: "Chords", payload: { note_count: 12, previous_note_count: 8 } },
    move(b, at(9), "2-Bass", 12, "EQ Eight", "1 Gain A", 0.6, 0.7, ["2.0 dB", "4.0 dB"]),
    { ...b, event_type: "project_saved", timestamp_ms: at(10) },
    { ...b, event_type: "heartbeat", timestamp_ms: at(11), payload: { bridge_version: "2.4.0" } },
  ];
}

// Plays one take's telemetry, ends it, and places it at its telemetry's times (the library may be
// busy with the take's own work for a moment, so the placing waits for it).
async function changelog(page) {
  await page.keyboard.press("Alt+2");
  await page.locator(".changelog").waitFor();
}

async function shots(page, name, sizes = [[1600, 1000], [900, 600]]) {
  for (const mode of ["dark", "light"]) {
    // The frame shows a look through one attribute on the page's root.
    await page.evaluate((m) => document.documentElement.setAttribute("data-tavrin-mode", m), mode);
    for (const [w, h] of sizes) {
      await page.setViewportSize({ width: w, height: h });
      await page.screenshot({ path: artifact(`changelog-${name}-${mode}-${w}.png`) });
    }
  }
  await page.setViewportSize({ width: 1600, height: 1000 });
}

test("captured work on a version: history, captures, switcher and the reader", async (t) => {
  await with_capture(t, browser, { width: 1600, height: 1000 }, async ({ home, page, errors, core, port }) => {
    const folder = join(home.home, "Music", "Song Project");
    mkdirSync(folder, { recursive: true });
    write_set(folder, "Song.als", 30);
    write_set(folder, "Song v2.als", 20);
    const v3 = write_set(folder, "Song v3.als", 10);
    assert.equal(await core("connect_project_folder", { path: join(home.home, "Music") }), 1);
    const other = await core("create_project", { displayName: "Other Tune" });
    assert.ok(other);

    const start = Date.now() - 2 * DAY_S * 1000;
    const first = await capture_take(core, home, "first", first_sitting(v3, start), { creative: 3, port });
    const second = await capture_take(core, home, "second", second_sitting(v3, start + 6 * HOUR), { creative: 3, port, like: first.id });
    const project = await until("both takes filed on one project", async () =>
      (await core("list_projects")).find((p) => [first.id, second.id].every((id) => p.captures.some((c) => c.id === id))),
    );

    await page.reload();
    await enter_frame(page);
    await changelog(page);
    // The frame opens on the project of the newest take; pick the set's project by name all the same.
    await page.getByRole("button", { name: "Switch project" }).click();
    await page.getByRole("searchbox", { name: "Search projects…" }).fill(project.display_name);
    await page.getByRole("dialog", { name: "Switch project" }).getByRole("button", { name: new RegExp(project.display_name) }).first().click();
    await page.getByText("3 versions").waitFor();
    await page.getByText("Version 3 of 3").waitFor();
    const inspector = page.getByRole("complementary", { name: "Selected version" });
    await inspector.getByText("Suggested by file names; not observed").waitFor();
    const captures = page.getByRole("region", { name: "Captures in this version" });
    await captures.getByText(/part of a longer session|edits?|Counting edits/).first().waitFor();
    await page.screenshot({ path: artifact("changelog-inspector.png"), fullPage: true });

    // The selected version survives switching projects and back.
    await page.getByRole("button", { name: "First", exact: true }).click();
    await page.getByText("Version 1 of 3").waitFor();
    await inspector.getByText("Found on disk; Tavrin hasn't captured work in it yet").waitFor();
    await page.getByRole("button", { name: "Switch project" }).click();
    const switcher = page.getByRole("dialog", { name: "Switch project" });
    await page.getByRole("searchbox", { name: "Search projects…" }).fill("other");
    await switcher.getByRole("button", { name: /Other Tune/ }).waitFor();
    assert.equal(await switcher.getByRole("button", { name: /Song/ }).count(), 0);
    await shots(page, "switcher");
    await switcher.getByRole("button", { name: /Other Tune/ }).click();
    await page.getByText("No versions captured yet.").waitFor();
    await page.getByRole("button", { name: "Switch project" }).click();
    await page.getByRole("searchbox", { name: "Search projects…" }).fill("song");
    await page.getByRole("dialog", { name: "Switch project" }).getByRole("button", { name: /Song/ }).click();
    await page.getByText("Version 1 of 3").waitFor();

    // Relink marks the take's own set as current; delete asks first.
    await page.getByRole("button", { name: "Latest", exact: true }).click();
    await captures.getByRole("button", { name: "Relink…" }).first().click();
    const relink = page.getByRole("dialog", { name: "Relink this session to a version file" });
    await relink.getByRole("button", { name: /^Song v3\s*current$/ }).waitFor();
    assert.equal(await relink.getByRole("button", { name: /^Song v3/ }).isDisabled(), true);
    await relink.getByRole("button", { name: "Cancel" }).click();
    await captures.getByRole("button", { name: "Delete…" }).first().click();
    const confirm = page.getByRole("dialog", { name: /^Delete the capture from .+\?$/ });
    await confirm.getByRole("button", { name: "Delete capture" }).waitFor();
    await shots(page, "delete");
    await confirm.getByRole("button", { name: "Cancel" }).click();

    // The reader.
    await inspector.getByRole("button", { name: "Explore this version's changelog" }).click();
    await page.getByRole("button", { name: /^Latest session/ }).waitFor();
    const sittings = page.locator(".reader-sitting");
    assert.equal(await sittings.count(), 2);
    await page.getByText("Sound at last save").count();
    for (const [mode, group] of [["By track", /Bass/], ["By type", /Turned|Renamed|Notes/], ["In order", /Capture started|Saved/], ["Final", /changed/]]) {
      await page.getByRole("button", { name: mode, exact: true }).click();
      await page.locator(".reader").getByText(group).first().waitFor();
      await page.screenshot({ path: artifact(`changelog-reader-${mode.toLowerCase().replace(" ", "-")}.png`), fullPage: true });
    }
    await shots(page, "reader-final", [[1920, 1080], [900, 600]]);

    // Newest first lists the latest session first; oldest first puts it last.
    await page.getByRole("button", { name: "In order", exact: true }).click();
    await page.getByRole("button", { name: "Oldest first" }).click();
    assert.match(await sittings.last().locator(".reader-sitting-head").textContent(), /^Latest session/);
    await page.getByRole("button", { name: "Newest first" }).click();
    assert.match(await sittings.first().locator(".reader-sitting-head").textContent(), /^Latest session/);

    // Search: Ctrl+F, a query, Enter; matches only hides the sitting without a match.
    await page.getByRole("button", { name: "By track", exact: true }).click();
    await page.keyboard.press("Control+f");
    const search = page.getByRole("searchbox", { name: "Search captured edits" });
    await search.waitFor();
    await search.fill("macro");
    await search.press("Enter");
    await page.getByText(/Match 1 of \d+/).waitFor();
    await page.getByRole("button", { name: "Show matches only" }).click();
    await until("one sitting left", async () => (await sittings.count()) === 1);
    await page.getByRole("button", { name: "Show full record" }).click();
    await page.getByRole("button", { name: "Clear search" }).click();

    // An open card.
    await page.getByRole("button", { name: /^Latest session/ }).waitFor();
    await page.locator(".reader-row").first().click();
    await page.locator(".reader-card").first().waitFor();
    await shots(page, "reader-card");

    // Closing and reopening keeps the mode and the scroll position.
    await page.getByRole("button", { name: "By type", exact: true }).click();
    await page.setViewportSize({ width: 900, height: 600 });
    // Leave only once the page has heard the scroll (its listener keeps the position).
    const scrolled = await page.evaluate(
      () =>
        new Promise((resolve) => {
          if (window.scrollY === 240) return resolve(window.scrollY);
          window.addEventListener("scroll", () => requestAnimationFrame(() => resolve(window.scrollY)), { once: true });
          window.scrollTo(0, 240);
        }),
    );
    // Pressed where it is: a Playwright click first scrolls the button into view, and the reader
    // rightly keeps that new position instead.
    await page.getByRole("button", { name: "Back to version history" }).dispatchEvent("click");
    // The reader tries the position again after each layout for five seconds of the page's clock,
    // which a loaded machine can spend before the page is tall enough: here that clock moves one
    // frame per look.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await inspector.getByRole("button", { name: "Explore this version's changelog" }).click();
    assert.equal(await page.getByRole("button", { name: "By type", exact: true }).getAttribute("aria-pressed"), "true");
    await page.locator(".reader-sitting").first().waitFor();
    await until("the scroll position back", async () => {
      await page.clock.runFor(16);
      return Math.abs((await page.evaluate(() => window.scrollY)) - scrolled) < 2;
    });
    await page.clock.resume();
    assert.deepEqual(errors, []);
  }, { clock: true });
});

// Live has just opened a set and no edit has arrived: the version is being captured, so the history
// row, the inspector and its note say so instead of "no work" and "no session". Once Live has gone
// (the core may still hold the take open for a while) none of them says a capture is live.
test("a set Live has just opened, no edit yet: the Changelog says a capture is live, and stops once Live has gone", async (t) => {
  await with_capture(t, browser, { width: 1600, height: 1000 }, async ({ home, page, errors, core, port }) => {
    const folder = join(home.home, "Music", "Fresh Project");
    mkdirSync(folder, { recursive: true });
    const set = write_set(folder, "Fresh.als", 1);
    assert.equal(await core("connect_project_folder", { path: join(home.home, "Music") }), 1);
    // Live with the set open and no edit: the opening, then a heartbeat every half second until stopped.
    const scenario = join(home.home, "fresh.jsonl");
    const lines = [...opening(base(set, "Fresh"), 1), { __sim: { sleep_ms: 500 } }];
    writeFileSync(scenario, lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
    const sim = spawn(join(build, "live-sim"), [scenario, "--port", String(port), "--seconds", "300"], { stdio: "ignore" });
    const ended = new Promise((done) => sim.once("exit", done));
    const stop = () => (sim.kill("SIGTERM"), ended);
    t.after(stop);
    const project = await until("the open take filed on its project", async () => {
      const take = (await core("list_saved_sessions")).find((x) => x.als_path?.endsWith("Fresh.als") && x.ended_at_ms === null);
      return take && (await core("list_projects")).find((p) => p.captures.some((c) => c.id === take.id));
    });

    await page.reload();
    await enter_frame(page);
    await changelog(page);
    await page.getByRole("button", { name: "Switch project" }).click();
    await page.getByRole("searchbox", { name: "Search projects…" }).fill(project.display_name);
    await page.getByRole("dialog", { name: "Switch project" }).getByRole("button", { name: new RegExp(project.display_name) }).first().click();
    const row = page.locator(".changelog-row.selected");
    await row.getByText("Capturing now · no edits yet").waitFor();
    const inspector = page.getByRole("complementary", { name: "Selected version" });
    await inspector.getByText("Tavrin is capturing this file now. No edits have arrived yet.").waitFor();
    await inspector.getByText("There is no report for this version yet — no edits have arrived in the live capture.").waitFor();
    await page.getByRole("region", { name: "Captures in this version" }).getByText(/In progress/).waitFor();
    const screen = page.locator(".changelog");
    for (const untrue of ["Tavrin didn't see any work in this file", "Tavrin didn’t see any work in this file.", "Tavrin captured no session inside it"])
      assert.equal(await screen.getByText(untrue).count(), 0, `"${untrue}" beside a live capture`);
    await shots(page, "live-no-edits", [[1920, 1080], [900, 600]]);

    // Live quits; the readout says so, and the Changelog no longer calls the capture live.
    await stop();
    await page.getByLabel(/^Ableton not connected\./).first().waitFor({ timeout: 60_000 });
    await row.getByText("Tavrin didn't see any work in this file").waitFor();
    for (const untrue of ["Capturing now", "Tavrin is capturing this file now", "no edits have arrived in the live capture"])
      assert.equal(await screen.getByText(untrue, { exact: false }).count(), 0, `"${untrue}" after Live has gone`);
    await shots(page, "live-gone-no-edits", [[900, 600]]);
    assert.deepEqual(errors, []);
  });
});

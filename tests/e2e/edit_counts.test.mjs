// Edit counts through door 2 with live-sim on the capture port: the core counts a sitting in the background and
// stores the count, counts the open sitting again when it grows (the new moves included), and the away toast
// reads it.
// Screenshot: BUILD/test-artifacts/edit-counts-toast.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { artifact, build, call, enter_frame, hold_toasts, launch_browser, make_home, open_page, start_program, until } from "./support.mjs";

const SCENARIO = join(dirname(fileURLToPath(import.meta.url)), "..", "fixtures", "scenarios", "edit_counts.jsonl");
const SET = "/home/producer/Music/Edit Counts Project/Edit Counts.als";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
});


function play(file, port) {
  const player = spawn(join(build, "live-sim"), [file, "--port", String(port)], { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  player.stdout.on("data", (c) => (output += c));
  player.stderr.on("data", (c) => (output += c));
  return new Promise((done, failed) => player.on("exit", (code) => (code === 0 ? done() : failed(new Error(`live-sim: ${output}`)))));
}

const stored = async (page, id) => (await call(page, "get_session_change_counts")).find((c) => c.session_id === id);

test("a sitting's edits are counted, stored, recounted as it grows, and shown in the away toast", async (t) => {
  assert.ok(existsSync(join(build, "live-sim")), `live-sim is not built in ${build}`);
  const home = make_home();
  const program = await start_program(home);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // Door 2 has no window to hide, so the test sends the window's "shown again" event through the page's own event stream.
  await context.addInitScript(() => {
    const Real = window.EventSource;
    window.__sources = [];
    window.EventSource = class extends Real {
      constructor(...args) {
        super(...args);
        window.__sources.push(this);
      }
    };
  });
  try {
    const { page, errors } = await open_page(context, program.url);
    const paged = [];
    page.on("request", (r) => {
      if (/\/ipc\/(load_take_page|load_version_bundle)$/.test(new URL(r.url()).pathname)) paged.push(new URL(r.url()).pathname);
    });
    await enter_frame(page);
    // The program captures on a port of its own, so nothing else on this machine can hold it.
    assert.equal((await call(page, "get_bridge_metrics")).capture_port_conflict, false, "another program took the capture port");

    // Ten moves of one control within two minutes, one more three minutes later, a note edit and a track.
    await play(SCENARIO, program.capture);
    const take = await until("the take of the set", async () => (await call(page, "list_saved_sessions")).find((s) => s.als_path === SET && s.creative_event_count > 0));
    let listed = null;
    const first = await until("a current stored count", async () => {
      listed = (await call(page, "list_saved_sessions")).find((s) => s.id === take.id);
      const c = await stored(page, take.id);
      return c && c.stamp === `r1:${take.id}:${listed.event_count}` ? c : null;
    });
    assert.deepEqual(first, { session_id: take.id, stamp: `r1:${take.id}:${listed.event_count}`, change_count: 4 });
    // The page counts nothing: it pages no take's events.
    assert.deepEqual(paged, []);

    // Thirty more moves of another control, in three bursts more than two minutes apart, while the take is still
    // open: the stamp changes, and the core counts the open sitting again with the three new decisions.
    const base = { protocol: "tavrin.v2", source: "control_surface", project_path: SET };
    const lines = Array.from({ length: 30 }, (_, i) => ({
      ...base,
      event_type: "parameter_changed",
      timestamp_ms: 1_700_000_600_000 + Math.floor(i / 10) * 200_000 + (i % 10) * 1000,
      track_name: "Lead",
      device_name: "Operator",
      parameter_name: "Resonance",
      parameter_value: (i % 10) / 10,
      previous_parameter_value: i % 10 === 0 ? 0.5 : ((i % 10) - 1) / 10,
    }));
    const more = join(home.home, "more.jsonl");
    writeFileSync(more, lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
    await play(more, program.capture);
    const grown = await until("thirty more events in the take", async () => (await call(page, "list_saved_sessions")).find((s) => s.id === take.id && s.event_count >= listed.event_count + 30));
    const stopped_at = Date.now();
    const second = await until("a recount", async () => {
      const c = await stored(page, take.id);
      return c && c.stamp === `r1:${take.id}:${grown.event_count}` ? c : null;
    });
    const waited = Date.now() - stopped_at;
    assert.deepEqual(second, { session_id: take.id, stamp: `r1:${take.id}:${grown.event_count}`, change_count: 7 });
    t.diagnostic(`counted ${waited} ms after capture stopped`);

    // The take ends; the producer comes back to the window after an hour away.
    await call(page, "start_new_session");
    await until("the take's end in the library", async () => (await call(page, "list_saved_sessions")).find((s) => s.id === take.id && s.ended_at_ms !== null));
    await page.keyboard.press("Alt+2");
    // The toast shows "Counting edits" until the count is read: held, it is still there for it.
    await hold_toasts(page);
    await page.evaluate(() => {
      localStorage.setItem("tavrin-studio.last-seen-ms", String(Date.now() - 3_600_000));
      for (const s of window.__sources) s.dispatchEvent(new MessageEvent("tavrin://window-visibility", { data: "true" }));
    });
    // The toast waits for the frame's next library read (every 30 s once Live is quiet) to see the ended take.
    await page.getByText(/Tavrin saved 1 session/).waitFor();
    await page.getByText(/· 7 edits\./).waitFor();
    await page.screenshot({ path: artifact("edit-counts-toast.png") });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await program.stop();
    home.remove();
  }
});

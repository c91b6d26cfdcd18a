// The Report's Project history through door 2: three takes on one set with fifteen tracks and a
// save in each, replayed by live-sim at their own times. Screenshots:
// BUILD/test-artifacts/report-history-*.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { artifact, enter_frame, launch_browser } from "./support.mjs";
import { base, capture_take, until, with_capture } from "./report_support.mjs";

const SET = "/home/producer/Music/Long Night Project/Long Night.als";
const MINUTE = 60_000;
const TRACKS = Array.from({ length: 15 }, (_, k) => ({ id: 100 + k, name: `Track ${k + 1}` }));

let browser;
before(async () => {
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
});

// One take: a snapshot of the fifteen tracks, then runs of four moves on one track, busiest tracks
// first, with a save halfway. Runs of neighbouring moves on one lane are what the map groups.
function take(start, runs) {
  const b = base(SET, "Long Night");
  const lines = [
    { ...b, event_type: "bridge_started", timestamp_ms: start, payload: { bridge_version: "2.4.0", script_version: "2.4.0" } },
    { ...b, event_type: "heartbeat", timestamp_ms: start + 500, payload: { bridge_version: "2.4.0" } },
    {
      ...b,
      event_type: "live_set_snapshot",
      timestamp_ms: start + 1000,
      payload: {
        tracks: TRACKS.map((t, index) => ({
          id: t.id, name: t.name, index, has_midi_input: true,
          devices: [{ id: t.id + 100, name: "EQ Eight", class_name: "Eq8", parameters: [] }],
        })),
        return_tracks: [],
        master_track: { id: 99, devices: [] },
        tempo: 120.0,
        signature_numerator: 4,
        signature_denominator: 4,
      },
    },
  ];
  let minute = 1;
  runs.forEach((track, r) => {
    if (r === Math.floor(runs.length / 2)) lines.push({ ...b, event_type: "project_saved", timestamp_ms: start + (minute - 0.5) * MINUTE });
    for (let j = 0; j < 4; j++, minute += 0.5) {
      lines.push({
        ...b,
        event_type: "parameter_changed",
        timestamp_ms: start + minute * MINUTE,
        track_name: TRACKS[track].name,
        track_id: String(TRACKS[track].id),
        device_name: "EQ Eight",
        parameter_name: `${j + 1} Gain A`,
        parameter_value: 0.55 + j / 20,
        previous_parameter_value: 0.5,
      });
    }
  });
  lines.push({ ...b, event_type: "heartbeat", timestamp_ms: start + (minute + 1) * MINUTE, payload: { bridge_version: "2.4.0" } });
  return { lines, moves: runs.length * 4 };
}

// Track k (0-based) gets 15 - k runs spread over the three takes, so the lanes' order is clear.
function evening_runs() {
  const runs = [];
  for (let k = 0; k < TRACKS.length; k++) for (let r = 0; r < TRACKS.length - k; r++) runs.push(k);
  // Interleave so every take touches many tracks.
  const takes = [[], [], []];
  runs.forEach((track, i) => takes[i % 3].push(track));
  return takes;
}

test("Project history maps a long evening, groups nearby moves and steps through them to the Changelog", async (t) => {
  await with_capture(t, browser, { width: 1280, height: 900 }, async ({ home, page, errors, core, port }) => {
    const evening = Date.now() - 10 * 60 * MINUTE;
    let first = null;
    for (const [k, runs] of evening_runs().entries()) {
      const { lines, moves } = take(evening + k * 150 * MINUTE, runs);
      const captured = await capture_take(core, home, `take${k}`, lines, { creative: moves, like: first?.id ?? null, port });
      first ??= captured;
    }
    await page.reload();
    await enter_frame(page);

    await page.keyboard.press("Alt+3");
    await page.getByRole("radio", { name: /Whole project/ }).check();
    await page.getByRole("tab", { name: "Project history" }).click();
    const history = page.locator(".project-history");
    await history.getByText(/^3 captures · oldest to newest$/).waitFor();
    await history.getByText("Each step is a captured edit, not elapsed time. Larger marks group nearby moves.").waitFor();
    const legend = history.locator(".history-legend");
    for (const label of ["Track activity", "Capture begins", "Save near move", "Control"]) await legend.getByText(label, { exact: true }).waitFor();

    // Fifteen track lanes: the ten busiest and "Other tracks", then all of them; the saves and
    // snapshots belong to the set as a whole.
    const chart = history.getByRole("group", { name: "Captured moves by track" });
    const lane_labels = () => chart.locator(".lane-label").allTextContents();
    assert.deepEqual(await lane_labels(), [...TRACKS.slice(0, 10).map((x) => x.name), "Other tracks", "Set-wide"]);
    assert.equal(await chart.locator(".save-mark").count(), 3, "each take's save shows its diamond");
    await page.screenshot({ path: artifact("report-history-map.png"), fullPage: true });
    await history.getByRole("button", { name: "Show all 15 tracks" }).click();
    assert.deepEqual(await lane_labels(), [...TRACKS.map((x) => x.name), "Set-wide"]);
    await history.getByRole("button", { name: "Show key tracks" }).click();

    // A grouped mark opens the step-by-step view on its middle move.
    const total = (await history.locator(".history-inspector .eyebrow").textContent()).match(/^MOVE \d+ OF (\d+)/)[1];
    await chart.getByRole("button", { name: /^\d+ moves around / }).first().click();
    await history.getByRole("button", { name: "Explore moves" }).and(page.locator("[aria-pressed=true]")).waitFor();
    const inspector = history.locator(".history-inspector");
    const at = async () => Number((await inspector.locator(".eyebrow").textContent()).match(new RegExp(`^MOVE (\\d+) OF ${total} · `))[1]);
    const opened = await at();
    assert.ok(opened > 1, "the middle move of a group is not the first of the project");
    await page.screenshot({ path: artifact("report-history-explore.png"), fullPage: true });

    // Right and Left on the selected node step through moves in order; the slider follows.
    const selected = chart.locator(".flow-node.selected");
    await selected.focus();
    await page.keyboard.press("ArrowRight");
    assert.equal(await at(), opened + 1);
    await chart.locator(".flow-node.selected").focus();
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await at(), opened - 1);
    assert.equal(await history.getByRole("slider", { name: "Navigate all project moves" }).inputValue(), String(opened - 1));
    await history.getByRole("button", { name: "Next move" }).click();
    assert.equal(await at(), opened);
    await inspector.getByText(/^Track \d+ · /).waitFor();
    await page.screenshot({ path: artifact("report-history-inspector.png"), fullPage: true });

    await history.getByRole("button", { name: "View in Changelog ↗" }).click();
    // The Changelog opens the reader of the version the move was captured in, on the move itself.
    await page.locator(".changelog").getByRole("heading", { name: "Long Night.als" }).waitFor();
    await until("the move focused", () => page.evaluate(() => document.activeElement?.id?.startsWith("vt-log-") ?? false));
    await page.getByRole("button", { name: "Back to version history" }).click();
    await page.locator(".changelog").getByRole("complementary", { name: "Selected version" }).getByRole("heading", { name: /^Long Night\.als/ }).waitFor();
    await page.screenshot({ path: artifact("report-history-changelog.png"), fullPage: true });
    assert.deepEqual(errors, []);
  });
});

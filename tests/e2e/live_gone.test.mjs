// After Live goes away, with its take still open in the core until the silence watchdog closes it:
// Projects no longer offers a "Live" report and the Report no longer calls the take open or running
// until now. Screenshots (dark and light, 900×600 and 1600×1000): BUILD/test-artifacts/live-gone-*.png.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { with_capture, until } from "./report_support.mjs";
import { both_looks, build, launch_browser } from "./support.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
});

// Live with `set` open: one tempo change, then a heartbeat every half second until stopped.
function live_with_set(home, port, set) {
  const b = { protocol: "tavrin.v2", source: "control_surface", timestamp_ms: 1, project_path: set, project_name: "Dusk" };
  const lines = [
    { ...b, event_type: "bridge_started", payload: { bridge_version: "1.1.1" } },
    { ...b, event_type: "tempo_changed", payload: { tempo: 124, previous_tempo: 120 } },
    { __sim: { sleep_ms: 0 } },
    { ...b, event_type: "heartbeat", payload: { bridge_version: "1.1.1" } },
    { __sim: { sleep_ms: 500 } },
  ];
  const file = join(home.home, "live.jsonl");
  writeFileSync(file, lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
  const sim = spawn(join(build, "live-sim"), [file, "--port", String(port), "--seconds", "120"], { stdio: "ignore" });
  const ended = new Promise((done) => sim.once("exit", done));
  return () => (sim.kill("SIGTERM"), ended);
}

test("once Live is gone, an open take is offered and shown as ended, not live", async (t) => {
  await with_capture(t, browser, { width: 1280, height: 800 }, async ({ home, page, errors, port, core }) => {
    const folder = join(home.home, "Music", "Dusk Project");
    mkdirSync(folder, { recursive: true });
    const stop = live_with_set(home, port, join(folder, "Dusk.als"));
    try {
      await until("the take of Dusk.als with its edit", async () =>
        (await core("list_saved_sessions")).some((x) => x.als_path?.endsWith("Dusk.als") && x.event_count > 0 && x.project_id),
      );
      await page.getByRole("navigation").getByRole("button", { name: "Projects" }).click();
      await page.getByRole("button", { name: "Open Live Report" }).waitFor();
    } finally {
      await stop();
    }
    // The take stays open in the core (the watchdog allows Live a silence), but Live is gone.
    await page.getByRole("button", { name: "Open Report", exact: true }).waitFor();
    assert.ok((await core("list_saved_sessions")).some((x) => x.als_path?.endsWith("Dusk.als") && x.ended_at_ms === null));
    assert.equal(await page.getByRole("button", { name: "Open Live Report" }).count(), 0);

    await page.getByRole("button", { name: "Open Report", exact: true }).click();
    await page.locator(".report-screen").getByRole("heading", { level: 1 }).waitFor();
    await page.getByRole("tab", { name: "Log" }).waitFor();
    await page.getByText("Sessions", { exact: true }).first().waitFor();
    for (const untrue of ["Capture open", "Open now", "(open)"])
      assert.equal(await page.getByText(untrue, { exact: false }).count(), 0, `the Report still says "${untrue}"`);
    assert.equal(await page.getByText("No captured activity yet").count(), 0);
    await both_looks(page, (mode, width, height) => `live-gone-report-${mode}-${width}x${height}.png`);
    assert.deepEqual(errors, []);
  });
});

// The Report through the real page (door 2, Chromium): time to its first view, the page's heap and
// the core's memory, cold (a program just started) and warm (the Report opened again), for a year of
// history (500 takes / 2,000,000 events), a typical project (20 takes / 80,000) and one take of
// 200,000 knob turns. Beside each: the bare baseline of the same takes' records fetched over the
// same door and parsed in the same page, with no model and no screen. Then the program is started
// again over the same library and the Report opened at once (its takes unchanged since its first view
// was made).
// For "big-take-reload", after the warm open the take grows (rows written beside the program, as capture
// writes them) and each quiet reload is timed from its read to the report shown, with the reply's size,
// beside the grown take's records fetched whole and parsed bare (what each quiet reload read before).
// For "typical-count", no Report is opened: the frame's edit counter counts the typical project from the start,
// timed to its count stored, with what it cost the page's main thread meanwhile (the JavaScript it ran and its
// tasks over 50 ms), the time any screen opened then would wait behind.
// Each library is the program's own after its takes were captured: their projections built (see library_for).
// Run: node bench/report_page/bench.mjs [--prepare] [cases…]   (cases: year typical big-take big-take-reload typical-count; default all)
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { execFileSync } from "node:child_process";
import { loadavg } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { derived_file, evict, FIGURE_TRIGGERS, kept_library, library_file } from "../kept_library.mjs";
import { EDIT_COUNTER_OFF, refuse_edit_counter_reads } from "../edit_counter_off.mjs";
import { artifacts, build, command_text, enter_frame, launch_browser, make_home, open_page, start_program } from "../../tests/e2e/support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const CASES = {
  year: { takes: 500, perTake: 4_000, scope: "Whole project" },
  typical: { takes: 20, perTake: 4_000, scope: "Whole project" },
  "big-take": { takes: 1, perTake: 200_000, scope: "One session" },
  // The same take open while it grows: each quiet reload after 25, 250 and 1,000 new events.
  "big-take-reload": { takes: 1, perTake: 200_000, scope: "One session", library: "big-take", grow: [25, 250, 1_000] },
  "typical-count": { takes: 20, perTake: 4_000, library: "typical", count: true },
};
const PROJECT = "project-bench";

// The payload types the page asks for, from the model itself.
const ui = join(here, "../../ui");
const esbuild = await import(pathToFileURL(createRequire(join(ui, "package.json")).resolve("esbuild")).href);
const bundled = join(tmpdir(), `report-page-bench-${process.pid}.mjs`);
await esbuild.build({ entryPoints: [join(ui, "src/lib/report-model/memoryEvents.ts")], bundle: true, format: "esm", outfile: bundled, logLevel: "silent" });
const { PAYLOAD_TYPES } = await import(pathToFileURL(bundled).href);
rmSync(bundled, { force: true });

// The big test library's rows (tests/support/big_library.hpp), sized for the case.
function library_sql({ takes, perTake }) {
  const header = readFileSync(join(here, "../../tests/support/big_library.hpp"), "utf8");
  let sql = /R"sql\(([\s\S]*?)\)sql"/.exec(header)[1];
  const total = takes * perTake;
  sql = sql
    .replace("n < 499", `n < ${takes - 1}`)
    .replace("n < 1999999", `n < ${total - 1}`)
    .replaceAll("/ 4000", `/ ${perTake}`)
    .replaceAll("% 4000", `% ${perTake}`)
    .replace("+ 400000,", `+ ${perTake * 100},`);
  return sql;
}

// A library of the case's size, made once beside the build and copied for each run: the program
// creates an empty one, the rows go in without the figure triggers, and the next start counts them.
async function prepared_library(name, c) {
  return kept_library(join(artifacts, `report-bench-${name}`), async (home) => {
    let program = await start_program(home);
    await program.stop();
    const file = library_file(home.data);
    const setup = [
      "PRAGMA journal_mode = DELETE;",
      "PRAGMA synchronous = OFF;",
      ...FIGURE_TRIGGERS.map((t) => `DROP TRIGGER IF EXISTS ${t};`),
      "BEGIN;",
      library_sql(c),
      `INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES ('${PROJECT}', 'Bench Song', 1600000000000, 1600000000000);`,
      `UPDATE sessions SET project_id = '${PROJECT}', als_path = '/home/p/Music/Bench Song Project/Bench Song.als';`,
      "COMMIT;",
      "PRAGMA journal_mode = WAL;",
    ].join("\n");
    execFileSync("sqlite3", [file], { input: setup, maxBuffer: 1 << 24 });
    program = await start_program(home);
    await program.stop();
  });
}


// The worker, after the projections, counts the edits and keeps each take's view part: waits until every
// take has its part (read beside the running program, as the log allows), 20 min at most.
async function derived_kept(home, takes) {
  const kept = () => {
    try {
      return Number(execFileSync("sqlite3", ["-readonly", "-cmd", ".timeout 5000", derived_file(home.data), "SELECT COUNT(*) FROM report_view_parts"],
        { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim());
    } catch {
      return 0;
    }
  };
  for (const t0 = Date.now(); kept() < takes; await new Promise((done) => setTimeout(done, 1000)))
    if (Date.now() - t0 > 1_200_000) throw new Error(`the worker kept ${kept()} of ${takes} view parts in 20 min`);
}

// The same library as the program leaves it once its takes were captured: every take's projection
// built (by the program's own command, as they are built while takes are captured), its edits counted
// and every take's view part kept by the worker, where the rows above went in behind its back with none
// of them. REPORT_BENCH_UNBUILT=1: the rows as they went in (the worker then makes them beside the first
// open).
const UNBUILT = process.env.REPORT_BENCH_UNBUILT === "1";
async function library_for(name, c) {
  const rows = await prepared_library(name, c);
  if (UNBUILT) return rows;
  return kept_library(join(artifacts, `report-bench-${name}-built`), async (home) => {
    mkdirSync(home.data, { recursive: true });
    for (const f of readdirSync(rows)) if (f !== "done") copyFileSync(join(rows, f), join(home.data, f));
    const program = await start_program(home);
    try {
      const takes = JSON.parse(await command_text(program, "list_saved_sessions", {}));
      const ids = takes.filter((s) => s.project_id === PROJECT).map((s) => s.id);
      // Two at a time: the program builds two takes' projections side by side.
      for (let i = 0; i < ids.length; i += 2)
        await Promise.all(ids.slice(i, i + 2).map((id) => command_text(program, "materialize_session_schema", { sessionId: id })));
      // Takes with events only: the program's own take of its start (empty, in the same project) has no part.
      await derived_kept(home, takes.filter((s) => s.project_id === PROJECT && s.event_count > 0).length);
    } finally {
      await program.stop();
    }
  });
}

const rss_mib = (pid) => {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
  return { now: kb("VmRSS") / 1024, peak: kb("VmHWM") / 1024 };
};

async function heap_mib(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  return usedSize / 2 ** 20;
}

// Opens the Report of the newest take at the case's scope and waits for its first view (the Log's
// figures); the time runs from the key press.
async function open_report(page, scope) {
  const started = Date.now();
  await page.keyboard.press("Alt+3");
  const screen = page.locator(".report-screen");
  await screen.waitFor({ timeout: 600_000 });
  const radio = page.getByRole("radio", { name: new RegExp(scope) });
  if (!(await radio.isChecked())) await radio.check();
  await screen.getByText(`Report · ${scope}`).waitFor({ timeout: 600_000 });
  // The program opens a take of its own at start: one session means the library's take.
  if (scope === "One session") {
    const select = page.getByRole("combobox", { name: "Session" });
    const wanted = (await select.locator("option").allTextContents()).find((o) => o.includes("2020"));
    if (wanted) await select.selectOption({ label: wanted });
  }
  // A scope or session picked starts its load within the click, so from here the first view is the
  // Log's figures with no load under way. (Waiting for the loading notice to show first cost a warm
  // open, which never shows it, the whole wait.)
  await page.waitForFunction(
    () =>
      document.querySelector(".log-tab .counts-band") !== null &&
      ![...document.querySelectorAll("p[role=status]")].some((p) => p.textContent?.includes("Loading the record")),
    null,
    { polling: "raf", timeout: 900_000 },
  );
  return Date.now() - started;
}

// The same takes' records over the same door, parsed, with nothing built from them.
async function bare_baseline(page, ids) {
  return page.evaluate(async ([ids, PAYLOAD_TYPES]) => {
    const token = new URLSearchParams(location.hash.slice(1)).get("token");
    const started = performance.now();
    let bytes = 0;
    const one = async (sessionId) => {
      const reply = await fetch(`/ipc/load_report_take`, {
        method: "POST",
        headers: { "X-Tavrin-Token": token, "Content-Type": "application/json" },
        body: JSON.stringify({ sessionId, payloadTypes: PAYLOAD_TYPES }),
      });
      const text = await reply.text();
      if (!reply.ok) throw new Error(`load_report_take ${sessionId}: ${text}`);
      bytes += text.length;
      JSON.parse(text);
    };
    for (let i = 0; i < ids.length; i += 6) await Promise.all(ids.slice(i, i + 6).map(one));
    return { ms: performance.now() - started, mib: bytes / 2 ** 20 };
  }, [ids, PAYLOAD_TYPES]);
}

// `count` knob turns stored after the take's last event, as capture stores them.
function growth_sql(take, count) {
  return `.timeout 10000
WITH RECURSIVE i(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM i WHERE n < ${count}),
  last(at) AS (SELECT MAX(timestamp_ms) FROM events WHERE session_id = '${take}')
INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, track_name,
                    device_name, parameter_name, parameter_value, previous_parameter_value, created_at_ms,
                    value_unreadable)
  SELECT '${take}', 'tavrin.v2', 'control_surface', 'parameter_changed', last.at + n * 100, 'Parameter Changed',
         'Filter Freq on Operator in Lead changed', '{"track":"Lead","device":"Operator","parameter":"Filter Freq"}',
         'Lead ' || (n % 8), 'Operator', 'Filter Freq', (n % 100) / 100.0, ((n + 99) % 100) / 100.0, last.at + n * 100, 0
  FROM i, last;`;
}

// What a quiet reload asks the core for: the take's records, or the view the core builds from them.
const RELOAD_READ = /\/ipc\/load_report_(take|view)\b/;

// Grows the take and times the quiet reload the next library poll brings: from its read to the
// notice of new records gone (the report rebuilt and shown).
async function quiet_reload(page, file, take, count) {
  const replies = [];
  const kept = (response) => {
    if (RELOAD_READ.test(response.url())) response.body().then((b) => replies.push(b.length), () => undefined);
  };
  page.on("response", kept);
  try {
    execFileSync("sqlite3", [file], { input: growth_sql(take, count) });
    await page.waitForRequest((r) => RELOAD_READ.test(r.url()), { timeout: 120_000 });
    const started = Date.now();
    await page.locator(".report-fresh").waitFor({ state: "detached", timeout: 600_000 });
    const ms = Date.now() - started;
    await page.waitForTimeout(200);
    return { ms, bytes: replies.reduce((a, b) => a + b, 0), reads: replies.length };
  } finally {
    page.off("response", kept);
  }
}

// The edit counter's first count of the library (it starts as the frame reads the take list): from the page's
// start to the count stored, and the page's main thread meanwhile, profiled.
async function first_count(page, cdp, counted) {
  await page.evaluate(() => {
    window.__long_tasks = [];
    new PerformanceObserver((list) => window.__long_tasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: "longtask" });
  });
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.start");
  const ms = await counted;
  const { profile } = await cdp.send("Profiler.stop");
  const long = await page.evaluate(() => window.__long_tasks);
  const names = new Map(profile.nodes.map((n) => [n.id, n.callFrame.functionName]));
  let script = 0;
  // Samples of the page's own code: neither idle, nor the engine's unattributed native work, nor collection.
  for (const [i, id] of profile.samples.entries())
    if (!["(idle)", "(program)", "(garbage collector)"].includes(names.get(id))) script += profile.timeDeltas[i] ?? 0;
  return { ms, script_ms: script / 1000, long };
}

// A program started again over the same library, and its Report opened at once: its first view saved
// at the last build of the same takes.
async function open_after_restart(home, scope, browser) {
  const program = await start_program(home);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  if (EDIT_COUNTER_OFF) await context.addInitScript(refuse_edit_counter_reads);
  try {
    const { page } = await open_page(context, program.url);
    await enter_frame(page);
    const ms = await open_report(page, scope);
    return { ms, rss: rss_mib(program.pid) };
  } finally {
    await context.close();
    await program.stop();
  }
}

async function run_case(name, c, browser) {
  const folder = await library_for(c.library ?? name, c);
  const home = make_home("tavrin-report-bench-");
  mkdirSync(home.data, { recursive: true });
  for (const f of readdirSync(folder)) if (f !== "done") copyFileSync(join(folder, f), join(home.data, f));
  // Cold: the copied files (the derived one too) dropped from the page cache before the program starts.
  evict(home.data);
  const program = await start_program(home);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  if (EDIT_COUNTER_OFF) await context.addInitScript(refuse_edit_counter_reads);
  try {
    const { page } = await open_page(context, program.url);
    const cdp = await context.newCDPSession(page);
    const started = Date.now();
    const counted = page
      .waitForResponse((r) => r.url().includes("/ipc/save_session_change_counts"), { timeout: 600_000 })
      .then(() => Date.now() - started);
    counted.catch(() => undefined);
    await enter_frame(page);
    if (c.count) {
      const { ms, script_ms, long } = await first_count(page, cdp, counted);
      console.log(`-- ${name}: ${c.takes} takes / ${(c.takes * c.perTake).toLocaleString("en")} events, no screen open; load ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
      console.log(
        `first edit count stored ${(ms / 1000).toFixed(2)} s after the page's start; the page's main thread meanwhile ran ${(script_ms / 1000).toFixed(2)} s of script, ` +
          `${long.length} tasks over 50 ms (${long.reduce((a, b) => a + b, 0).toFixed(0)} ms in all, longest ${Math.max(0, ...long).toFixed(0)} ms)`,
      );
      return;
    }
    const heapBefore = await heap_mib(cdp);
    // TAVRIN_BENCH_PROFILE=<folder>: the page's CPU profiles of the cold and warm opens, for DevTools.
    const profile = process.env.TAVRIN_BENCH_PROFILE;
    if (profile) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.start");
    }
    const cold = await open_report(page, c.scope);
    if (profile) {
      mkdirSync(profile, { recursive: true });
      const { profile: taken } = await cdp.send("Profiler.stop");
      writeFileSync(join(profile, `report-page-${name}.cpuprofile`), JSON.stringify(taken));
    }
    if (process.env.TAVRIN_BENCH_SHOT) await page.screenshot({ path: process.env.TAVRIN_BENCH_SHOT });
    const heapCold = await heap_mib(cdp);
    const rssCold = rss_mib(program.pid);
    // Away and back: the screen is mounted afresh, the core keeps what it read.
    await page.keyboard.press("Alt+1");
    await page.locator(".report-screen").waitFor({ state: "detached", timeout: 60_000 });
    if (profile) await cdp.send("Profiler.start");
    const warm = await open_report(page, c.scope);
    if (profile) {
      const { profile: taken } = await cdp.send("Profiler.stop");
      writeFileSync(join(profile, `report-page-${name}-warm.cpuprofile`), JSON.stringify(taken));
    }
    const heapWarm = await heap_mib(cdp);
    const rssWarm = rss_mib(program.pid);
    // The library's takes, not the one the program opened at its start (no saved record of its own yet).
    const ids = await page.evaluate(async (project) => {
      const token = new URLSearchParams(location.hash.slice(1)).get("token");
      const reply = await fetch(`/ipc/list_saved_sessions`, { method: "POST", headers: { "X-Tavrin-Token": token }, body: "{}" });
      return (await reply.json()).filter((s) => s.project_id === project).map((s) => s.id);
    }, PROJECT);
    const bare = await bare_baseline(page, ids);
    const events = c.takes * c.perTake;
    console.log(`-- ${name}: ${c.takes} takes / ${events.toLocaleString("en")} events (${c.scope})${UNBUILT ? ", no projections built" : ""}${EDIT_COUNTER_OFF ? ", edit counter off" : ""}; load ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
    console.log(`first view cold ${(cold / 1000).toFixed(2)} s, warm ${(warm / 1000).toFixed(2)} s`);
    console.log(`page heap ${(heapCold - heapBefore).toFixed(0)} MiB over the frame after cold (${heapCold.toFixed(0)} MiB in all), ${heapWarm.toFixed(0)} MiB after warm`);
    console.log(`core RSS ${rssCold.now.toFixed(0)} MiB after cold, ${rssWarm.now.toFixed(0)} MiB after warm, peak ${rssWarm.peak.toFixed(0)} MiB`);
    console.log(`baseline: the same records fetched and parsed bare ${(bare.ms / 1000).toFixed(2)} s (${bare.mib.toFixed(0)} MiB of text); cold view ${(cold / bare.ms).toFixed(2)}× it`);
    const file = library_file(home.data);
    for (const count of c.grow ?? []) {
      // The library's first take (the program opened one of its own at start, empty).
      const reload = await quiet_reload(page, file, "session-1600000000000", count);
      const whole = await bare_baseline(page, ids);
      console.log(
        `quiet reload of ${count} new events ${(reload.ms / 1000).toFixed(2)} s through the page, ${reload.reads} read of ${(reload.bytes / 1024).toFixed(0)} KiB; ` +
          `baseline: the grown take fetched whole and parsed bare ${(whole.ms / 1000).toFixed(2)} s (${whole.mib.toFixed(0)} MiB); load ${loadavg()[0].toFixed(1)}`,
      );
    }
    if (!c.grow) {
      await context.close();
      await program.stop();
      const again = await open_after_restart(home, c.scope, browser);
      console.log(
        `first view cold after a restart ${(again.ms / 1000).toFixed(2)} s (the takes unchanged since the view was made), ` +
          `core RSS ${again.rss.now.toFixed(0)} MiB; load ${loadavg()[0].toFixed(1)}`,
      );
    }
  } finally {
    await context.close();
    await program.stop();
    home.remove();
  }
}

if (!existsSync(join(build, "tavrin_studio"))) throw new Error(`tavrin_studio is not built in ${build}`);
const browser = await launch_browser();
try {
  const args = process.argv.slice(2).filter((a) => a !== "--prepare");
  const names = args.length ? args : Object.keys(CASES);
  // --prepare: only make the cases' libraries (long for the year), for a later run.
  if (process.argv.includes("--prepare")) {
    for (const name of names) await library_for(CASES[name].library ?? name, CASES[name]);
  } else {
    console.log("== report_page_bench (through door 2 in Chromium)");
    for (const name of names) await run_case(name, CASES[name], browser);
  }
} finally {
  await browser.close();
}

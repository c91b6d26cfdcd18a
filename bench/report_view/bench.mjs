// The Report's first view from the core (door 2, no page): `load_report_view` over a library's takes
// from a program just started (cold) and asked again (warm, twice), then a page of the items behind its
// busiest period (its first and its last), with the core's memory (peak and now). Beside it, in a program of its own, what the page had to
// fetch before it could build anything: every take's `load_report_take`, six at a time.
// The libraries are those the Report page bench makes (`node bench/report_page/bench.mjs typical`,
// or big-take, once), projections built (REPORT_BENCH_UNBUILT=1: the rows without them): REPORT_LIBRARIES=<folder holding report-bench-*> to take them from elsewhere.
// Run: TAVRIN_BUILD_DIR=<build-bench> node bench/report_view/bench.mjs [--records|--view] [--grow] [typical|big-take|year …]
// (--records: only the records, for a build without the view commands; --view: only the view; --grow: then the
// library's first take grown by 25, 250 and 1,000 knob turns beside the program, the view asked again after each).
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { artifacts, command_text, make_home, start_program } from "../../tests/e2e/support.mjs";

// The payload types the page asked for with each take, from the model itself.
const ui = join(dirname(fileURLToPath(import.meta.url)), "../../ui");
const esbuild = await import(pathToFileURL(createRequire(join(ui, "package.json")).resolve("esbuild")).href);
const bundled = join(tmpdir(), `report-view-bench-${process.pid}.mjs`);
await esbuild.build({ entryPoints: [join(ui, "src/lib/report-model/memoryEvents.ts")], bundle: true, format: "esm", outfile: bundled, logLevel: "silent" });
const { PAYLOAD_TYPES } = await import(pathToFileURL(bundled).href);
rmSync(bundled, { force: true });

const PROJECT = "project-bench";
const libraries = process.env.REPORT_LIBRARIES ?? artifacts;

const memory_mib = (pid) => {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
  return { now: kb("VmRSS") / 1024, peak: kb("VmHWM") / 1024 };
};
const load = () => loadavg()[0].toFixed(1);
const seconds = (t0) => ((performance.now() - t0) / 1000).toFixed(2);

// A program on a copy of the case's library, with a caller of its commands and its takes' ids.
async function program_on(name) {
  // As the page bench leaves them: projections built, unless REPORT_BENCH_UNBUILT=1.
  const folder = join(libraries, `report-bench-${name}${process.env.REPORT_BENCH_UNBUILT === "1" ? "" : "-built"}`);
  const home = make_home("tavrin-report-view-");
  mkdirSync(home.data, { recursive: true });
  for (const f of readdirSync(folder)) if (f !== "done") copyFileSync(join(folder, f), join(home.data, f));
  const program = await start_program(home);
  const call = (name, args) => command_text(program, name, args);
  const takes = JSON.parse(await call("list_saved_sessions", {}));
  const ids = takes.filter((s) => s.project_id === PROJECT && s.event_count > 0).map((s) => s.id);
  return {
    call,
    ids,
    library: join(home.data, readdirSync(home.data).find((f) => /\.sqlite$/.test(f))),
    pid: program.pid,
    async stop() {
      await program.stop();
      home.remove();
    },
  };
}

// `count` knob turns stored after the take's last event, as capture stores them (the Report page bench's growth).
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

async function view(name) {
  const p = await program_on(name);
  try {
    const args = { sessionIds: p.ids, now: Date.now() };
    // Asked a third time too: a program just started may still be counting its takes' figures
    // through the first call, so the second can find takes changed.
    for (const label of ["cold", "warm", "again"]) {
      const t0 = performance.now();
      const text = await p.call("load_report_view", args);
      const s = seconds(t0);
      const m = memory_mib(p.pid);
      console.log(`${name} view ${label}: ${s} s, ${(text.length / 1024).toFixed(1)} KiB, core ${m.now.toFixed(0)} MiB (peak ${m.peak.toFixed(0)}), load ${load()}`);
      if (label === "again") {
        const periods = JSON.parse(text).periods;
        const busiest = periods.reduce((best, p, i) => (p.items > (periods[best]?.items ?? -1) ? i : best), 0);
        // A page as the supporting record asks it (a page of rows and the item after), first and last.
        const n = periods[busiest]?.items ?? 0;
        for (const [where, offset] of [["first", 0], ["last", Math.max(0, n - 51)]]) {
          const t1 = performance.now();
          const items = await p.call("load_report_items", { ...args, period: busiest, offset, limit: 51 });
          console.log(`${name} items of the busiest period (${n}), its ${where} page: ${seconds(t1)} s, ${(items.length / 1024).toFixed(1)} KiB, load ${load()}`);
        }
      }
    }
    for (const count of process.argv.includes("--grow") ? [25, 250, 1000] : []) {
      execFileSync("sqlite3", [p.library], { input: growth_sql("session-1600000000000", count) });
      const t0 = performance.now();
      const text = await p.call("load_report_view", { ...args, now: Date.now() });
      const m = memory_mib(p.pid);
      console.log(`${name} view after ${count} new events: ${seconds(t0)} s, ${(text.length / 1024).toFixed(1)} KiB, core ${m.now.toFixed(0)} MiB (peak ${m.peak.toFixed(0)}), load ${load()}`);
    }
  } finally {
    await p.stop();
  }
}

async function records(name) {
  const p = await program_on(name);
  try {
    const t0 = performance.now();
    let bytes = 0;
    for (let i = 0; i < p.ids.length; i += 6)
      await Promise.all(p.ids.slice(i, i + 6).map(async (id) => (bytes += (await p.call("load_report_take", { sessionId: id, payloadTypes: PAYLOAD_TYPES })).length)));
    const m = memory_mib(p.pid);
    console.log(`${name} every take's records (before): ${seconds(t0)} s, ${(bytes / 2 ** 20).toFixed(1)} MiB, core peak ${m.peak.toFixed(0)} MiB, load ${load()}`);
  } finally {
    await p.stop();
  }
}

const only_records = process.argv.includes("--records");
const only_view = process.argv.includes("--view");
const names = process.argv.slice(2).filter((a) => !a.startsWith("--"));
for (const name of names.length ? names : ["typical", "big-take"]) {
  if (!only_records) await view(name);
  if (!only_view) await records(name);
}

// The Log's text filter ("Find recorded work") first asked on a kept library, cold, through door 2 with no
// page: the library (default the test artifacts' 500-take / 2,000,000-event big-library-500x4000-v1.sqlite)
// is made once with every take's kept parts (the worker left running until it kept a view and a search part
// of each), then each round copies it into a fresh home, starts the program (pinned with --cores), asks the
// Report's view as the page does first, evicts the library and its derived file from the page cache and
// times `load_report_lines` with a query, with the core's memory and the load. Bare floor beside each round:
// the library's files read whole by `cat` from the same cold cache. `--before` adds one round with the
// kept search parts removed (every take the query touches built, as before they were kept). Beside each
// round, the same scope's lines of one track (no text), told from the view parts alone.
// Run: TAVRIN_BUILD_DIR=build node bench/report_text_filter.mjs [--rounds=N] [--cores=0,1] [--query=TEXT] [--before]
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { cold_read_seconds, derived_file, evict, kept_library, library_file } from "./kept_library.mjs";
import { put_library } from "./served_page.mjs";
import { artifacts, build, command_text as call, make_home, start_program } from "../tests/e2e/support.mjs";

const option = (name, fallback) => process.argv.find((a) => a.startsWith(`--${name}=`))?.split("=")[1] ?? fallback;
const ROUNDS = Number(option("rounds", 3));
const CORES = option("cores", "");
const QUERY = option("query", "lead 3");
const LIBRARY = process.env.TAVRIN_BENCH_LIBRARY ?? join(artifacts, "big-library-500x4000-v1.sqlite");

const load = () => loadavg().map((l) => l.toFixed(1)).join(" ");
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const mib = (pid) => {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
  return { now: kb("VmRSS") / 1024, peak: kb("VmHWM") / 1024 };
};
const count = (home, table) => {
  try {
    return Number(execFileSync("sqlite3", ["-cmd", ".timeout 5000", derived_file(home.data), `SELECT COUNT(*) FROM ${table}`],
      { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim());
  } catch {
    return 0;
  }
};

function program_path() {
  if (!CORES) return "tavrin_studio";
  const wrapper = join(tmpdir(), `report-text-filter-taskset-${process.pid}.sh`);
  writeFileSync(wrapper, `#!/bin/sh\nexec taskset -c ${CORES} ${join(build, "tavrin_studio")} "$@"\n`);
  chmodSync(wrapper, 0o755);
  process.on("exit", () => rmSync(wrapper, { force: true }));
  return wrapper;
}

async function ids_of(program) {
  return JSON.parse(await call(program, "list_saved_sessions")).filter((s) => s.event_count > 0).map((s) => s.id);
}

// The library with every take's parts kept by the worker.
const folder = await kept_library(join(artifacts, "report-text-filter-year"), async (home) => {
  if (!existsSync(LIBRARY)) throw new Error(`no library at ${LIBRARY} (set TAVRIN_BENCH_LIBRARY)`);
  put_library(home, LIBRARY);
  const program = await start_program(home, { program: "tavrin_studio" });
  try {
    const takes = (await ids_of(program)).length;
    const t0 = performance.now();
    while (count(home, "report_view_parts") < takes || count(home, "report_search_parts") < takes) {
      if (performance.now() - t0 > 3_600_000) throw new Error("the worker did not keep every take's parts in an hour");
      await sleep(5_000);
    }
    console.log(`every take's parts kept ${((performance.now() - t0) / 1000).toFixed(0)} s after the start; load ${load()}`);
  } finally {
    await program.stop();
  }
  for (const file of [library_file(home.data), derived_file(home.data)])
    execFileSync("sqlite3", [file], { input: "PRAGMA wal_checkpoint(TRUNCATE);" });
});

async function round(label, { without_kept = false } = {}) {
  const home = make_home("tavrin-text-filter-");
  try {
    mkdirSync(home.data, { recursive: true });
    for (const f of readdirSync(folder)) if (f !== "done") copyFileSync(join(folder, f), join(home.data, f));
    if (without_kept)
      execFileSync("sqlite3", [derived_file(home.data)], { input: "DELETE FROM report_search_parts;" });
    const floor = cold_read_seconds(home.data);
    const program = await start_program(home, { program: program_path() });
    try {
      const ids = await ids_of(program);
      const now = Date.now();
      // As the page asks first; the worker may still look over the takes at the start.
      await call(program, "load_report_view", { sessionIds: ids, now });
      evict(home.data);
      const before = mib(program.pid);
      const load_before = load();
      const t0 = performance.now();
      const text = await call(program, "load_report_lines", { sessionIds: ids, now, query: QUERY, track: "", work: "" });
      const seconds = (performance.now() - t0) / 1000;
      const after = mib(program.pid);
      console.log(`${label}: "${QUERY}" first ask ${seconds.toFixed(2)} s (${ids.length} takes, ${JSON.parse(text).periods.length} lines), ` +
        `core ${before.now.toFixed(0)} MiB before, peak ${after.peak.toFixed(0)}, ${after.now.toFixed(0)} after; ` +
        `bare floor (the files read cold) ${floor.toFixed(2)} s; load ${load_before} → ${load()}`);
      // Beside it, cold again: the same scope's lines by a track alone, told from the view parts' cells
      // (the scope's keys and parts read, no search part): what the text adds over the composed read.
      const view = JSON.parse(await call(program, "load_report_view", { sessionIds: ids, now }));
      const track = view.tracks.find((t) => t.id.startsWith("track:"))?.id ?? "";
      evict(home.data);
      const t1 = performance.now();
      await call(program, "load_report_lines", { sessionIds: ids, now, query: "", track, work: "" });
      console.log(`${label}: beside it, the lines of a track (no text, the parts' cells) ${((performance.now() - t1) / 1000).toFixed(2)} s; load ${load()}`);
      return { seconds, floor, text };
    } finally {
      await program.stop();
    }
  } finally {
    home.remove();
  }
}

console.log(`== report_text_filter${CORES ? `, cores ${CORES}` : ""}; load ${load()}`);
const texts = [];
for (let r = 1; r <= ROUNDS; r++) texts.push((await round(`round ${r}`)).text);
if (process.argv.includes("--before")) {
  const built = await round("kept search parts removed (every take built)", { without_kept: true });
  console.log(`the lines from the kept search parts equal those of every take built: ${texts.every((t) => t === built.text)}`);
}

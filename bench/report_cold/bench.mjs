// The Report's first answers from a cold disk (door 2, no page), in rounds: a program just started,
// the library's files then evicted from the page cache (posix_fadvise DONTNEED after an fsync: no
// root needed), and the command timed, with the core's memory before, its peak, after it, and 30 s
// after the Report was left. Every call opens a connection of its own (one the program closed while
// the files were evicted is never reused). Beside each round, in the same run: the bare floor, the
// library's files read whole from the same cold cache (`cat` to /dev/null).
//
// Cases:
//   year      500 takes / 2,000,000 events of one project over a year: three takes an evening on one of
//             five sets (167 sittings), each take opening with a set snapshot (16 tracks × 4 devices ×
//             12 controls, as capture stores it) and a second one after a ten-minute pause half-way.
//             Each round: the first Report ever (no take's view part kept: every take built alone);
//             the program left running until its worker has kept every part; then, each in a program
//             just started and cold: the first Report after an update that keeps the derivation (another
//             copy of the executable, the saved views removed), after the library moved to another
//             folder, the Log's filter first asked (a track), an evidence page first asked (a period's
//             "Review N edits" and a work type's), the first Report with the last take open, and the
//             first Report after a derivation change (every part stale). Last, whether the view from the
//             kept parts is the one every take built alone gives.
//   take-100k one take of 100,000 events (the same form); take-200k, take-1m likewise. Its part and the
//             saved views are removed before each round, so the timed view reads and builds the take.
//             Beside each, the take's records as the page once read them (`load_report_take`) parsed by
//             JSON.parse here: the ratio is read + build (the cold view) against that parse.
// Run: TAVRIN_BUILD_DIR=<build-bench> node bench/report_cold/bench.mjs [--rounds=N] [--cores=0,1] [--stay] [--opens | --derivation] [cases…]
// (--cores: the program pinned with taskset; --stay: the Report left without telling the core, as before it
// could be told, so what it keeps is what the idle time has not yet given back; --opens: the year's first
// opens with every part kept only (plain, after an update, after a move), the parts made once and kept
// with the library, and beside each round the rows those opens read, read bare; --derivation: the year's
// first open after a derivation change only, with what the program's threads did during it; the
// libraries are made once in <build>/test-artifacts.)
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { cold_read_seconds, derived_file, evict, FIGURE_TRIGGERS, kept_library, library_file } from "../kept_library.mjs";
import { artifacts, build, command_text as call, make_home, start_program } from "../../tests/e2e/support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const PROJECT = "project-bench";
const T0 = 1_600_000_000_000;
const option = (name, fallback) => process.argv.find((a) => a.startsWith(`--${name}=`))?.split("=")[1] ?? fallback;
const ROUNDS = Number(option("rounds", 3));
const CORES = option("cores", "");
const LEFT_MS = 30_000;
const STAY = process.argv.includes("--stay");
const OPENS = process.argv.includes("--opens");
const DERIVATION = process.argv.includes("--derivation");

const load = () => loadavg().map((l) => l.toFixed(1)).join(" ");
const mib = (pid) => {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
  return { now: kb("VmRSS") / 1024, peak: kb("VmHWM") / 1024 };
};
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
// Min / median / max (the median of an even count the mean of its middle two).
const figures = (xs, digits = 2) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length / 2;
  const median = s.length % 2 ? s[Math.floor(m)] : (s[m - 1] + s[m]) / 2;
  return `min ${s[0].toFixed(digits)} / median ${median.toFixed(digits)} / max ${s.at(-1).toFixed(digits)}`;
};

// Each of the program's threads by name: processor seconds, read calls and bytes read from the disk.
const threads = (pid) => {
  const out = new Map();
  for (const tid of ["", ...readdirSync(`/proc/${pid}/task`)]) {
    try {
      const dir = tid ? `/proc/${pid}/task/${tid}` : `/proc/${pid}`;
      // The process's own figures count its ended threads too.
      const name = tid ? readFileSync(`${dir}/comm`, "utf8").trim().replace(/[0-9]+$/, "") : "(all, ended ones too)";
      const stat = readFileSync(`${dir}/stat`, "utf8").slice(readFileSync(`${dir}/stat`, "utf8").lastIndexOf(")") + 2).split(" ");
      const io = readFileSync(`${dir}/io`, "utf8");
      const n = (key) => Number(new RegExp(`${key}: (\\d+)`).exec(io)?.[1] ?? 0);
      const t = out.get(name) ?? { cpu: 0, reads: 0, bytes: 0, count: 0 };
      t.cpu += (Number(stat[11]) + Number(stat[12])) / 100;
      t.reads += n("syscr");
      t.bytes += n("read_bytes");
      t.count += 1;
      out.set(name, t);
    } catch {
      // a thread that ended meanwhile
    }
  }
  return out;
};
// What each kind of thread did between two looks (threads gone meanwhile are not counted).
const threads_since = (before, after) =>
  [...after]
    .map(([name, a]) => {
      const b = before.get(name) ?? { cpu: 0, reads: 0, bytes: 0 };
      return { name, count: a.count, cpu: a.cpu - b.cpu, reads: a.reads - b.reads, mib: (a.bytes - b.bytes) / 2 ** 20 };
    })
    .filter((t) => t.cpu > 0 || t.reads > 0)
    .sort((x, y) => y.cpu - x.cpu)
    .map((t) => `${t.name}×${t.count} ${t.cpu.toFixed(2)} s cpu, ${t.reads} reads, ${t.mib.toFixed(0)} MiB from disk`)
    .join("; ");

// The payload types the page asks for, from the model itself.
const ui = join(here, "../../ui");
const esbuild = await import(pathToFileURL(createRequire(join(ui, "package.json")).resolve("esbuild")).href);
const bundled = join(tmpdir(), `report-cold-bench-${process.pid}.mjs`);
await esbuild.build({ entryPoints: [join(ui, "src/lib/report-model/memoryEvents.ts")], bundle: true, format: "esm", outfile: bundled, logLevel: "silent" });
const { PAYLOAD_TYPES } = await import(pathToFileURL(bundled).href);
rmSync(bundled, { force: true });

// The set snapshot capture stores when a set opens: 16 tracks × 4 devices × 12 controls.
function snapshot() {
  const tracks = [];
  for (let t = 0; t < 16; t++) {
    const devices = [];
    for (let d = 0; d < 4; d++) {
      const parameters = [];
      for (let p = 0; p < 12; p++) parameters.push({ id: 100000 + t * 1000 + d * 100 + p, name: `Parameter ${p}`, value: 0.5 });
      devices.push({ id: 5000 + t * 10 + d, name: `Device ${d}`, parameters });
    }
    tracks.push({ id: 100 + t, name: `Track ${t}`, index: t, devices });
  }
  return JSON.stringify({ tracks, tempo: 124.0, signature_numerator: 4, signature_denominator: 4 });
}

// Takes `first`… of `per` events each. A take's start: three an evening an hour apart, evenings 2.2 days
// apart, on one of five sets; its events 100 ms apart with a ten-minute pause half-way, a set snapshot
// opening each half, knob turns on the snapshot's controls, a clip launch every 50th, a track renamed
// every 97th, actions of three as capture groups them.
function takes_sql(first, count, per) {
  const start = (t) => `(${T0} + (${t} / 3) * 190080000 + (${t} % 3) * 3600000)`;
  const half = Math.floor(per / 2);
  const t = `(${first} + n / ${per})`;
  const k = `(n % ${per})`;
  const base = (first * per) + 1;
  return `
WITH RECURSIVE take(n) AS (SELECT ${first} UNION ALL SELECT n + 1 FROM take WHERE n < ${first + count - 1})
INSERT INTO sessions (id, project_id, capture_status, capture_name, started_at_ms, ended_at_ms, created_at_ms, als_path)
  SELECT 'session-' || ${start("n")}, '${PROJECT}', 'complete', 'Song ' || n, ${start("n")},
         ${start("n")} + ${per} * 100 + 600000, ${start("n")},
         '/home/p/Music/Bench Song Project/Bench Song v' || ((n / 3) % 5) || '.als' FROM take;
WITH RECURSIVE i(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM i WHERE n < ${count * per - 1})
INSERT INTO events (id, session_id, protocol, source, event_type, timestamp_ms, title, description, payload,
                    track_id, track_name, device_id, device_name, parameter_name, parameter_value,
                    previous_parameter_value, parameter_display_value, previous_parameter_display_value, clip_name,
                    created_at_ms, value_unreadable, action_id, action_cause)
  SELECT ${base} + n, 'session-' || ${start(t)}, 'tavrin.v2', 'control_surface',
         CASE WHEN ${k} IN (0, ${half}) THEN 'live_set_snapshot' WHEN n % 50 = 0 THEN 'clip_fired'
              WHEN n % 97 = 0 THEN 'track_name_changed' ELSE 'parameter_changed' END,
         ${start(t)} + ${k} * 100 + CASE WHEN ${k} >= ${half} THEN 600000 ELSE 0 END,
         CASE WHEN ${k} IN (0, ${half}) THEN 'Set Snapshot' ELSE 'Parameter Changed' END, 'Parameter changed',
         CASE WHEN ${k} IN (0, ${half}) THEN '${snapshot()}'
              ELSE '{"track":"Track ' || (n % 16) || '","device":"Device ' || ((n / 16) % 4) || '","parameter":"Parameter ' || (n % 12) || '"}' END,
         CAST(100 + n % 16 AS TEXT), 'Track ' || (n % 16), CAST(5000 + (n % 16) * 10 + (n / 16) % 4 AS TEXT),
         'Device ' || ((n / 16) % 4), 'Parameter ' || (n % 12), (n % 100) / 100.0, ((n + 99) % 100) / 100.0,
         (n % 100) || ' %', ((n + 99) % 100) || ' %', CASE WHEN n % 50 = 0 THEN 'Verse ' || (n % 7) END,
         ${start(t)} + ${k} * 100 + CASE WHEN ${k} >= ${half} THEN 600000 ELSE 0 END, 0,
         CASE WHEN ${k} IN (0, ${half}) THEN NULL WHEN n % 3 = 0 THEN ${base} + n ELSE ${base} + n - n % 3 END,
         CASE WHEN ${k} IN (0, ${half}) THEN NULL ELSE 'unknown' END
  FROM i;`;
}

const CASES = {
  year: { takes: 500, per: 4_000, grow: true },
  "take-100k": { takes: 1, per: 100_000, parse: true },
  "take-200k": { takes: 1, per: 200_000, parse: true },
  "take-1m": { takes: 1, per: 1_000_000, parse: true },
};


const sql = (home, text) =>
  execFileSync("sqlite3", ["-cmd", ".timeout 20000", library_file(home.data)], { input: text, encoding: "utf8" }).trim();
// The derived file, where the worker keeps the view parts.
const derived_sql = (home, text) =>
  execFileSync("sqlite3", ["-cmd", ".timeout 20000", derived_file(home.data)], { input: text, encoding: "utf8" }).trim();

// How many takes' view parts the worker has kept (read beside the running program, as the log allows).
// A look while the program holds the library for writing waits, or counts none this time.
const parts_kept = (home) => {
  try {
    return Number(execFileSync("sqlite3", ["-cmd", ".timeout 5000", derived_file(home.data), "SELECT COUNT(*) FROM report_view_parts"],
      { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim());
  } catch {
    return 0;
  }
};

// The program left running until its worker has kept a view part for `takes` takes (it builds them
// after the projections and counts, in the background); seconds it took.
async function until_parts_kept(home, program, takes) {
  const t0 = performance.now();
  while (parts_kept(home) < takes) {
    if (performance.now() - t0 > 1_200_000) throw new Error(`the worker kept ${parts_kept(home)} of ${takes} view parts in 20 min`);
    await sleep(1_000);
  }
  return (performance.now() - t0) / 1000;
}

// Rows written beside the program as capture would have stored them (into an empty library without the
// figure triggers, for speed: the program's next start counts the figures and puts them back), then every
// new take's projection built by the program, as it builds them after capture.
async function capture(home, first, count, per, { parts = false } = {}) {
  const setup = [
    "PRAGMA synchronous = OFF;",
    ...(first === 0 ? FIGURE_TRIGGERS.map((t) => `DROP TRIGGER IF EXISTS ${t};`) : []),
    "BEGIN;",
    `INSERT OR IGNORE INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES ('${PROJECT}', 'Bench Song', ${T0}, ${T0});`,
    takes_sql(first, count, per),
    "COMMIT;",
  ].join("\n");
  execFileSync("sqlite3", [library_file(home.data)], { input: setup, maxBuffer: 1 << 26 });
  const program = await start_program(home, { program: "tavrin_studio" });
  try {
    const takes = JSON.parse(await call(program, "list_saved_sessions"));
    const ids = takes.filter((s) => s.project_id === PROJECT).map((s) => s.id).sort().slice(first);
    for (let i = 0; i < ids.length; i += 2)
      await Promise.all(ids.slice(i, i + 2).map((sessionId) => call(program, "materialize_session_schema", { sessionId })));
    if (parts) await until_parts_kept(home, program, first + count);
  } finally {
    await program.stop();
  }
}

// The case's library, made once beside the build.
async function library(name, c) {
  return kept_library(join(artifacts, `report-cold-${name}`), async (home) => {
    await (await start_program(home, { program: "tavrin_studio" })).stop();
    await capture(home, 0, c.takes, c.per);
    for (const file of [library_file(home.data), derived_file(home.data)])
      execFileSync("sqlite3", [file], { input: "PRAGMA wal_checkpoint(TRUNCATE);" });
  });
}

// The run's own files (the updated copy, the taskset wrappers), gone when it ends.
const scratch = join(tmpdir(), `report-cold-${process.pid}`);
process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));

// The program, pinned to --cores when given (taskset execs it: the pid stays the program's); `copy` runs
// another copy of the executable (an update: another file, size and time).
function program_path({ copy = false } = {}) {
  let program = join(build, "tavrin_studio");
  mkdirSync(scratch, { recursive: true });
  if (copy) {
    const updated = join(scratch, "updated", "tavrin_studio");
    mkdirSync(dirname(updated), { recursive: true });
    copyFileSync(program, updated);
    writeFileSync(updated, "\n", { flag: "a" });
    chmodSync(updated, 0o755);
    program = updated;
  }
  if (!CORES && !copy) return "tavrin_studio";
  if (!CORES) return program;
  const wrapper = join(scratch, `taskset-${copy ? "copy" : "build"}.sh`);
  writeFileSync(wrapper, `#!/bin/sh\nexec taskset -c ${CORES} ${program} "$@"\n`);
  chmodSync(wrapper, 0o755);
  return wrapper;
}

async function ids_of(program) {
  const takes = JSON.parse(await call(program, "list_saved_sessions"));
  return takes.filter((s) => s.project_id === PROJECT && s.event_count > 0).map((s) => s.id);
}

// One cold ask: the program started, `before` asked (warm, untimed), the files evicted, then `ask`
// timed; then the Report left for 30 s. `ask(program, ids)` gives the reply's text.
const VIEW = (now) => (program, ids) => call(program, "load_report_view", { sessionIds: ids, now });
async function cold_open(home, label, { leave = true, ask = VIEW(Date.now()), before = null, copy = false, absent = false, per_thread = false } = {}) {
  const program = await start_program(home, { program: program_path({ copy }) });
  try {
    const ids = await ids_of(program);
    if (before) await before(program, ids);
    evict(home.data);
    const kept = absent ? parts_kept(home) : null;
    const before_mib = mib(program.pid);
    const threads_before = per_thread ? threads(program.pid) : null;
    // TAVRIN_BENCH_PERF=<file>: the ask profiled (`perf record -g` of the program) beside the per-thread figures.
    const perf = per_thread && process.env.TAVRIN_BENCH_PERF
      ? spawn("perf", ["record", "-F", "499", "-g", "-p", String(program.pid), "-o", process.env.TAVRIN_BENCH_PERF], { stdio: "ignore" })
      : null;
    if (perf) await sleep(500);
    const t0 = performance.now();
    const text = await ask(program, ids);
    const seconds = (performance.now() - t0) / 1000;
    if (perf) {
      perf.kill("SIGINT");
      await new Promise((done) => perf.on("exit", done));
    }
    const after = mib(program.pid);
    if (per_thread) console.log(`${label}, the program's threads during the ask: ${threads_since(threads_before, threads(program.pid))}`);
    let left = null;
    if (leave) {
      // The page tells the core when the Report screen closes.
      if (!STAY) await call(program, "close_report");
      await sleep(LEFT_MS);
      left = mib(program.pid).now;
    }
    const reply = JSON.parse(text);
    const told = reply.periods ? `${reply.periods.length} periods` : `${reply.items?.length ?? "?"} items of ${reply.total ?? "?"}`;
    console.log(
      `${label}: ${seconds.toFixed(2)} s (${ids.length} takes, ${told}${absent ? `, parts kept at the ask: ${kept}` : ""}), ` +
        `core ${before_mib.now.toFixed(0)} MiB before, peak ${after.peak.toFixed(0)}, ${after.now.toFixed(0)} after` +
        (left === null ? "" : `, ${left.toFixed(0)} MiB 30 s after leaving (+${(left - before_mib.now).toFixed(0)})`) +
        `; load ${load()}`,
    );
    return { seconds, before: before_mib.now, peak: after.peak, left: left === null ? null : left - before_mib.now, ids, text };
  } finally {
    await program.stop();
  }
}

// The take's records as the page read them before the core built its view, parsed here.
async function parse_seconds(home) {
  const program = await start_program(home, { program: "tavrin_studio" });
  try {
    const [id] = await ids_of(program);
    const text = await call(program, "load_report_take", { sessionId: id, payloadTypes: PAYLOAD_TYPES });
    const t0 = performance.now();
    JSON.parse(text);
    return { seconds: (performance.now() - t0) / 1000, mib: text.length / 2 ** 20 };
  } finally {
    await program.stop();
  }
}

// The view first, as the page asks it, and the first track choice of its Log's filter.
const FILTERED = (now) => async (program, ids) => {
  const view = JSON.parse(await call(program, "load_report_view", { sessionIds: ids, now }));
  const track = view.tracks.find((t) => t.id.startsWith("track:"))?.id ?? "";
  // The work type with the most items, as the Overview's headline offers it.
  const type = Object.entries(view.typeItems).sort((a, b) => b[1] - a[1])[0][0];
  return { view, track, type };
};

// The year's library with every take's view part kept by the worker, made once.
async function library_with_parts(name, c) {
  const rows = await library(name, c);
  return kept_library(join(artifacts, `report-cold-${name}-parts`), async (home) => {
    mkdirSync(home.data, { recursive: true });
    for (const f of readdirSync(rows)) if (f !== "done") copyFileSync(join(rows, f), join(home.data, f));
    const program = await start_program(home, { program: "tavrin_studio" });
    try {
      const seconds = await until_parts_kept(home, program, c.takes);
      console.log(`every take's view part kept by the worker ${seconds.toFixed(1)} s after the start; load ${load()}`);
    } finally {
      await program.stop();
    }
    for (const file of [library_file(home.data), derived_file(home.data)])
      execFileSync("sqlite3", [file], { input: "PRAGMA wal_checkpoint(TRUNCATE);" });
  });
}

// The bare floor of a first open with every part current: the rows it reads (every take's view part, and
// each take's key: its counts, newest event id and projection state), read by sqlite3 from a cold cache.
function rows_read_seconds(home) {
  evict(home.data);
  const t0 = performance.now();
  sql(home, `ATTACH '${derived_file(home.data)}' AS derived;
SELECT COUNT(*), SUM(LENGTH(part)) FROM derived.report_view_parts;
SELECT COUNT(*), SUM(c) FROM (SELECT COALESCE((SELECT event_count FROM take_figures WHERE session_id = scope.id),
  (SELECT COUNT(*) FROM events WHERE session_id = scope.id)) AS c,
  COALESCE((SELECT event_id FROM take_newest_events WHERE session_id = scope.id), (SELECT MAX(id) FROM events WHERE session_id = scope.id), 0),
  state.event_count, (SELECT COUNT(*) FROM tracks WHERE session_id = scope.id)
  FROM sessions AS scope LEFT JOIN schema_projection_state AS state ON state.session_id = scope.id);`);
  const s = (performance.now() - t0) / 1000;
  evict(home.data);
  return s;
}

// A round's library: a fresh copy of the kept one, and a folder it moves to.
function round_homes(folder) {
  const home = make_home("tavrin-report-cold-");
  const moved = make_home("tavrin-report-moved-");
  try {
    mkdirSync(home.data, { recursive: true });
    for (const f of readdirSync(folder)) if (f !== "done") copyFileSync(join(folder, f), join(home.data, f));
  } catch (e) {
    home.remove();
    moved.remove();
    throw e;
  }
  return { home, moved };
}

// The first open after an update that keeps the derivation (the program's files copied anew), then
// after the library moved to another folder; each cold, with no view saved at an earlier open.
async function opens_after_update_and_move(home, moved, round) {
  const no_saved = () => rmSync(join(home.data, "report-views"), { recursive: true, force: true });
  no_saved();
  const update = await cold_open(home, `round ${round}: first Report after an update that keeps the derivation, cold`, { copy: true });
  no_saved();
  mkdirSync(moved.data, { recursive: true });
  cpSync(home.data, moved.data, { recursive: true });
  return { update, move: await cold_open(moved, `round ${round}: first Report after the library moved, cold`) };
}

// --opens: the first open with every part current, after an update and after a move, each cold, beside
// the bare read of the same rows and of the whole files.
async function run_opens(name, c) {
  const folder = await library_with_parts(name, c);
  console.log(`-- ${name} opens: ${c.takes} takes / ${(c.takes * c.per).toLocaleString("en")} events, every part kept, ${ROUNDS} rounds${CORES ? `, cores ${CORES}` : ""}; load ${load()}`);
  const results = new Map();
  const note = (what, r) => results.set(what, [...(results.get(what) ?? []), r.seconds]);
  for (let round = 1; round <= ROUNDS; round++) {
    const { home, moved } = round_homes(folder);
    try {
      const no_saved = () => rmSync(join(home.data, "report-views"), { recursive: true, force: true });
      const floors = () => {
        const rows = rows_read_seconds(home), files = cold_read_seconds(home.data);
        note("bare: the same rows read cold", { seconds: rows });
        note("bare: the files read whole cold", { seconds: files });
        return `bare: the same rows read cold ${rows.toFixed(2)} s, the files read whole ${files.toFixed(2)} s; load ${load()}`;
      };
      console.log(`round ${round}: ${floors()}`);
      no_saved();
      note("every part current", await cold_open(home, `round ${round}: first Report with every part current, cold`));
      const later = await opens_after_update_and_move(home, moved, round);
      note("after an update that keeps the derivation", later.update);
      note("after the library moved to another folder", later.move);
      console.log(`round ${round}: ${floors()}`);
    } finally {
      home.remove();
      moved.remove();
    }
  }
  for (const [what, xs] of results) console.log(`${name} ${what}: ${figures(xs)} s (worst ${Math.max(...xs).toFixed(2)} s)`);
}

// --derivation: the first open after a derivation change only (every kept view part stamped by another
// derivation), cold, from the year's library with every part kept, with what each kind of the program's
// threads did during it; and whether its view equals the one the kept parts give.
async function run_derivation(name, c) {
  const folder = await library_with_parts(name, c);
  console.log(`-- ${name} after a derivation change: ${c.takes} takes, ${ROUNDS} rounds${CORES ? `, cores ${CORES}` : ""}; load ${load()}`);
  const xs = [];
  let same = true;
  for (let round = 1; round <= ROUNDS; round++) {
    const { home, moved } = round_homes(folder);
    try {
      const no_saved = () => rmSync(join(home.data, "report-views"), { recursive: true, force: true });
      const now = Date.now();
      no_saved();
      const from_parts = await cold_open(home, `round ${round}: the view from the kept parts`, { leave: false, ask: VIEW(now) });
      no_saved();
      derived_sql(home, "UPDATE report_view_parts SET stamp = 'v0' || substr(stamp, instr(stamp, ':'));");
      const remade = await cold_open(home, `round ${round}: first Report after a derivation change, cold`, { ask: VIEW(now), leave: false, per_thread: true });
      xs.push(remade.seconds);
      same = same && from_parts.text === remade.text;
      console.log(`round ${round}: the view equals the one from the kept parts: ${from_parts.text === remade.text}`);
    } finally {
      home.remove();
      moved.remove();
    }
  }
  console.log(`${name} after a derivation change: ${figures(xs)} s (worst ${Math.max(...xs).toFixed(2)} s); equal in every round: ${same}`);
}

async function run_case(name, c) {
  if (DERIVATION && !c.parse) return run_derivation(name, c);
  if (OPENS && !c.parse) return run_opens(name, c);
  const folder = await library(name, c);
  console.log(`-- ${name}: ${c.takes} takes / ${(c.takes * c.per).toLocaleString("en")} events, ${ROUNDS} rounds${CORES ? `, cores ${CORES}` : ""}${STAY ? ", the close not told" : ""}; load ${load()}`);
  const results = new Map();
  const note = (what, r) => results.set(what, [...(results.get(what) ?? []), r]);
  const floors = [], ratios = [];
  let same = true;
  for (let round = 1; round <= ROUNDS; round++) {
    const { home, moved } = round_homes(folder);
    try {
      // Nothing kept from the making of the library: the first view reads and builds every take.
      derived_sql(home, "DELETE FROM report_view_parts;");
      rmSync(join(home.data, "report-views"), { recursive: true, force: true });
      const floor = cold_read_seconds(home.data);
      floors.push(floor);
      console.log(`round ${round}: bare floor, the library's files read cold ${floor.toFixed(2)} s; load ${load()}`);
      const open = await cold_open(home, `round ${round}: first Report ever (no part kept), cold`, { leave: !c.parse, absent: true });
      note("first Report ever (no part kept)", open);
      if (c.parse) {
        const parse = await parse_seconds(home);
        ratios.push(open.seconds / parse.seconds);
        console.log(`round ${round}: JSON.parse of the take's records (${parse.mib.toFixed(0)} MiB) ${parse.seconds.toFixed(2)} s; read + build ${(open.seconds / parse.seconds).toFixed(2)}× it`);
        continue;
      }
      {
        const program = await start_program(home, { program: "tavrin_studio" });
        try {
          const seconds = await until_parts_kept(home, program, c.takes);
          console.log(`round ${round}: every take's view part kept by the worker ${seconds.toFixed(1)} s after the start; load ${load()}`);
        } finally {
          await program.stop();
        }
      }
      // The view saved at an open would answer for the same takes: the parts alone are measured.
      const no_saved = () => rmSync(join(home.data, "report-views"), { recursive: true, force: true });
      const later = await opens_after_update_and_move(home, moved, round);
      note("after an update that keeps the derivation", later.update);
      note("after the library moved to another folder", later.move);
      const now = Date.now();
      let asked = null;
      const first_view = async (program, ids) => { asked = await FILTERED(now)(program, ids); };
      note("the Log's filter (a track), first ask", await cold_open(home, `round ${round}: the Log's filter (a track), first ask, cold`, {
        before: first_view,
        ask: (program, ids) => call(program, "load_report_lines", { sessionIds: ids, now, query: "", track: asked.track, work: "" }),
      }));
      note("an evidence page (a period's), first ask", await cold_open(home, `round ${round}: "Review N edits" of a period, first ask, cold`, {
        before: first_view,
        ask: (program, ids) => call(program, "load_report_items", { sessionIds: ids, now, period: Math.floor(asked.view.periods.length / 2), offset: 0, limit: 50 }),
      }));
      note("an evidence page (a work type's), first ask", await cold_open(home, `round ${round}: a work type's evidence page, first ask, cold`, {
        before: first_view,
        ask: (program, ids) => call(program, "load_report_items", { sessionIds: ids, now, type: asked.type, offset: 0, limit: 50 }),
      }));
      no_saved();
      // The last take open: its part is made at the time asked, beside the others' kept ones.
      const last = sql(home, `SELECT id FROM sessions WHERE project_id = '${PROJECT}' ORDER BY started_at_ms DESC LIMIT 1;`);
      const ended = sql(home, `SELECT ended_at_ms FROM sessions WHERE id = '${last}';`);
      sql(home, `UPDATE sessions SET ended_at_ms = NULL WHERE id = '${last}';`);
      note("with the last take open", await cold_open(home, `round ${round}: first Report with the last take open, cold`));
      sql(home, `UPDATE sessions SET ended_at_ms = ${ended} WHERE id = '${last}';`);
      no_saved();
      const from_parts = await cold_open(home, `round ${round}: the view from the kept parts`, { leave: false, ask: VIEW(now) });
      no_saved();
      // A derivation change: every kept part stale (stamped by another derivation).
      derived_sql(home, "UPDATE report_view_parts SET stamp = 'v0' || substr(stamp, instr(stamp, ':'));");
      const remade = await cold_open(home, `round ${round}: first Report after a derivation change, cold`, { ask: VIEW(now) });
      note("after a derivation change (every part stale)", remade);
      same = same && from_parts.text === remade.text;
      console.log(`round ${round}: the view from the kept parts equals the view of every take built alone: ${from_parts.text === remade.text}`);
    } finally {
      home.remove();
      moved.remove();
    }
  }
  console.log(`${name} bare floor ${figures(floors)} s`);
  for (const [what, rs] of results)
    console.log(`${name} ${what}: ${figures(rs.map((r) => r.seconds))} s; peak ${figures(rs.map((r) => r.peak), 0)} MiB` +
      (rs[0].left === null ? "" : `; 30 s after leaving +${figures(rs.map((r) => r.left), 0)} MiB over before`));
  if (ratios.length) console.log(`${name} read + build against JSON.parse: ${figures(ratios)}×`);
  if (!c.parse) console.log(`${name} the view from kept parts equals the view of every take built alone in every round: ${same}`);
}

if (!existsSync(join(build, "tavrin_studio"))) throw new Error(`tavrin_studio is not built in ${build}`);
const names = process.argv.slice(2).filter((a) => !a.startsWith("--"));
console.log(`== report_cold_bench; load ${load()}`);
for (const name of names.length ? names : ["year", "take-200k", "take-100k"]) await run_case(name, CASES[name]);

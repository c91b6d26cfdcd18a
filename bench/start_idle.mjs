// Start-up and idle cost of the real program, on an empty library and on the 500-take /
// 2,000,000-event one (made by the C++ benchmarks: run them first).
//   start: from launch of the program a user starts (`tavrin_studio --serve`, not the test program,
//     which links the window's libraries for its hooks) to door 2 serving, and to the take list
//     answered (the library on screen), beside the same take rows read by a fresh sqlite3 process
//     (goal: both under 1 s). It captures on 127.0.0.1:9001 like any start; when another program
//     holds that port it starts without capture, as it would for a user;
//   cli: `tavrin-cli` with no work beside /bin/true, each started from a shell (goal: under 50 ms);
//   idle: 60 s with a page's event stream open and Live connected but silent (a heartbeat a
//     second), the program's processor time as a share of one core (goal: under 1 %), beside
//     the same 60 s with nothing connected.
// Usage: TAVRIN_BUILD_DIR=build-bench node bench/start_idle.mjs [RUNS] [IDLE_SECONDS]
//
// The idle window, with its page (`page` mode; not run by bench/run.sh: a quarter of an hour a round and door):
// the real window (WebKitGTK under Xvfb) or Chromium through door 2 on the 2M library, left until
// the core's edit counts are all stored (its first counts, ~45 s), then SECONDS with nothing captured,
// SECONDS while live-sim sends knob turns at 75 lines/s, and SECONDS of Live left open on that set
// (a heartbeat a second, as its control surface sends). Printed per phase: the processor time of
// the program and of the web process (WebKit's, or Chromium's renderer; Chromium whole apart), summed
// over their threads from /proc/<pid>/stat, as a share of one core (goal: program < 2 % and web
// process < 5 % idle, with or without Live; < 10 % and < 15 % at 75/s), with the load; min / median /
// max over ROUNDS.
// TAVRIN_BENCH_PHASES=live runs only the named phases (a comma list of idle, live, heartbeats).
// TAVRIN_BENCH_TRACE_PAGE=1 (door 2 only) also counts, per phase, the commands the page sent by name
// and the DOM mutation records (what redraws), to find what runs while nothing changes;
// TAVRIN_BENCH_PROFILE_PAGE=<folder> (door 2) keeps the page's CPU profile of each phase and prints its
// busiest functions; TAVRIN_BENCH_PERF=<folder> records the program with perf over each phase
// (<door>-<phase>.perf.data).
// Usage: TAVRIN_BUILD_DIR=build-bench node bench/start_idle.mjs page [window] [door2] [ROUNDS] [SECONDS]
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { artifacts, build, free_port, make_home, start_program } from "../tests/e2e/support.mjs";
import { play, start_test_program } from "../tests/e2e/live_library.mjs";
import { startWindow, windowMissing } from "../tests/e2e/real_window.mjs";
import { command_line, cpu_seconds, executable, tree } from "./processes.mjs";
import { put_library, with_served_page } from "./served_page.mjs";

const runs = Number(process.argv[2] ?? 3);
const idle_seconds = Number(process.argv[3] ?? 60);
const big = join(artifacts, "big-library-500x4000-v1.sqlite");
const ms = (from) => Number(process.hrtime.bigint() - from) / 1e6;

function home_with(library) {
  const home = make_home("tavrin-bench-start-");
  if (library) put_library(home, library);
  return home;
}

async function post(program, name, args = {}) {
  const reply = await fetch(`http://127.0.0.1:${program.port}/ipc/${name}`, {
    method: "POST",
    headers: { "X-Tavrin-Token": program.token },
    body: JSON.stringify(args),
  });
  if (!reply.ok) throw new Error(`${name}: ${reply.status} ${await reply.text()}`);
  return reply.json();
}

async function start(library) {
  const home = home_with(library);
  const launched = process.hrtime.bigint();
  const program = await start_program(home);
  const serving = ms(launched);
  const takes = await post(program, "list_saved_sessions");
  const shown = ms(launched);
  await program.stop();
  home.remove();
  const rows_from = process.hrtime.bigint();
  if (library) spawnSync("sqlite3", [library, "SELECT * FROM sessions ORDER BY started_at_ms DESC"], { stdio: "ignore" });
  return { serving, shown, takes: takes.length, bare_rows: library ? ms(rows_from) : 0 };
}

// One start of the program as a shell starts it: the mean of 20 starts from one `sh` loop.
// (Node's own spawnSync costs about 20 ms a call, more than the program it times.)
function timed_run(program) {
  const from = process.hrtime.bigint();
  spawnSync("sh", ["-c", 'i=0; while [ $i -lt 20 ]; do "$0" >/dev/null 2>&1; i=$((i+1)); done', program], { stdio: "ignore" });
  return ms(from) / 20;
}

async function idle(library, connected) {
  const home = home_with(library);
  const program = await start_test_program(home);
  await post(program, "list_saved_sessions");
  const controller = new AbortController();
  let scenario;
  let playing;
  if (connected) {
    const events = await fetch(`http://127.0.0.1:${program.port}/events?token=${program.token}`, { signal: controller.signal });
    events.body.pipeTo(new WritableStream()).catch(() => {});
    scenario = join(home.home, "heartbeats.jsonl");
    const beat = { protocol: "tavrin.v2", source: "control_surface", event_type: "heartbeat", project_path: "/tmp/bench/Idle.als" };
    writeFileSync(scenario, Array.from({ length: idle_seconds + 1 }, () => JSON.stringify(beat)).join("\n") + "\n");
  }
  const before = cpu_seconds([program.pid]);
  const from = process.hrtime.bigint();
  if (connected) playing = play_at_one_per_second(scenario, program.capture);
  await new Promise((r) => setTimeout(r, idle_seconds * 1000));
  const share = (cpu_seconds([program.pid]) - before) / (ms(from) / 1000);
  controller.abort();
  await playing;
  await program.stop();
  home.remove();
  return share * 100;
}

function play_at_one_per_second(scenario, port) {
  return play(scenario, port, ["--rate", "1"]).catch(() => {});
}

const spread = (values, digits = 1) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (v) => v.toFixed(digits);
  return `min ${at(sorted[0])} / median ${at(sorted[Math.floor(sorted.length / 2)])} / max ${at(sorted.at(-1))}`;
};

// ---- page mode: the idle window -----------------------------------------------------------
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const loadavg = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const KNOBS = join(dirname(fileURLToPath(import.meta.url)), "../tests/fixtures/scenarios/knobs.jsonl");
const read_or = (path, fallback) => {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return fallback; // ended meanwhile
  }
};


// Waits until the core has stored the edit count of every sitting: its first counts write rows
// steadily, so 10 s without a new row means done.
async function counts_stored(library) {
  const from = Date.now();
  for (let last = -1, still = 0; Date.now() - from < 300_000; ) {
    await sleep(2000);
    let rows = last;
    try {
      // Counts live in the library's derived file.
      rows = Number(execFileSync("sqlite3", ["-cmd", ".timeout 5000", `${library}-derived`, "SELECT count(*) FROM session_change_counts"]).toString());
    } catch {} // the program starting (its schema) or writing: asked again
    still = rows === last && rows > 0 ? still + 2 : 0;
    last = rows;
    if (still >= 10) return { rows, seconds: (Date.now() - from) / 1000 - 10 };
  }
  throw new Error("the edit counts were not all stored within 5 minutes");
}

// live-sim sending `scenario` at `rate` lines/s for `seconds`.
function send(scenario, rate, port, seconds) {
  return new Promise((done, failed) => {
    const args = [scenario, "--port", String(port), "--rate", String(rate), "--seconds", String(seconds), "--stamp-send-time"];
    const sim = spawn(join(build, "live-sim"), args, { stdio: ["ignore", "ignore", "pipe"] });
    let output = "";
    sim.stderr.on("data", (c) => (output += c));
    sim.on("exit", (code) => (code === 0 ? done() : failed(new Error(`live-sim ended ${code}: ${output}`))));
  });
}

// perf recording the program over a phase (TAVRIN_BENCH_PERF=<folder>): stopped by `stop()`.
function perf_record(pid, name) {
  const folder = process.env.TAVRIN_BENCH_PERF;
  if (!folder) return { stop: async () => {} };
  const perf = spawn("perf", ["record", "-F", "199", "--call-graph", "dwarf,16384", "-p", String(pid), "-o", join(folder, `${name}.perf.data`)], { stdio: "ignore" });
  const ended = new Promise((r) => perf.on("exit", r));
  return { stop: () => (perf.kill("SIGINT"), ended) };
}

const CLOCK_TICKS = Number(spawnSync("getconf", ["CLK_TCK"]).stdout?.toString().trim()) || 100;

// The program's threads by name: processor seconds and times each went to sleep (a wake-up each).
function threads(pid) {
  const by_tid = new Map();
  let tids = [];
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return by_tid;
  }
  for (const tid of tids) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const status = readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8");
      const sleeps = Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(status)?.[1] ?? 0);
      by_tid.set(tid, { comm, seconds: (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS, sleeps });
    } catch {
      // ended meanwhile
    }
  }
  return by_tid;
}

// What each thread name used between two looks: % of one core and sleeps a second.
function threads_over(before, after, seconds) {
  const named = {};
  for (const [tid, now] of after) {
    const was = before.get(tid) ?? { seconds: 0, sleeps: 0 };
    const entry = (named[now.comm] ??= { share: 0, wakes: 0 });
    entry.share += (100 * (now.seconds - was.seconds)) / seconds;
    entry.wakes += (now.sleeps - was.sleeps) / seconds;
  }
  return Object.entries(named)
    .filter(([, v]) => v.share >= 0.05 || v.wakes >= 1)
    .sort((a, b) => b[1].share - a[1].share)
    .map(([comm, v]) => `${comm} ${v.share.toFixed(2)} % ${v.wakes.toFixed(0)}/s`)
    .join(", ");
}

// One phase: the processor time each named group of processes used over it, as a % of one core.
async function phase(groups, work, name) {
  const pids = groups();
  const before = Object.fromEntries(Object.entries(pids).map(([name, list]) => [name, cpu_seconds(list)]));
  const load = loadavg();
  const from = Date.now();
  const program_threads = threads(pids.program[0]);
  const perf = perf_record(pids.program[0], name);
  await work();
  await perf.stop();
  const seconds = (Date.now() - from) / 1000;
  const share = Object.fromEntries(Object.entries(pids).map(([name, list]) => [name, (100 * (cpu_seconds(list) - before[name])) / seconds]));
  const by_thread = threads_over(program_threads, threads(pids.program[0]), seconds);
  return { share, by_thread, load: `${load} → ${loadavg()}`, from, to: Date.now() };
}

// In the page (door 2, TAVRIN_BENCH_TRACE_PAGE=1): each command sent and each batch of DOM mutations,
// stamped, so a phase can be summed apart. Self-contained: it is sent to the page as text.
function trace_page() {
  const marks = { commands: [], mutations: [], commits: [] };
  window.__idleTrace = marks;
  // React tells a developer tools hook of each commit it makes: one per redraw of any part of the page.
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    checkDCE: () => {},
    onScheduleFiberRoot: () => {},
    onCommitFiberRoot: () => marks.commits.push([Date.now(), 1]),
    onCommitFiberUnmount: () => {},
    onPostCommitFiberRoot: () => {},
  };
  const page_fetch = window.fetch;
  window.fetch = (url, init) => {
    const name = /\/ipc\/([^?]+)$/.exec(String(url))?.[1];
    if (name) marks.commands.push([Date.now(), decodeURIComponent(name)]);
    return page_fetch(url, init);
  };
  new MutationObserver((records) => marks.mutations.push([Date.now(), records.length])).observe(document, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
  });
}

const traced_phase = (page, { from, to }) =>
  page.evaluate(
    ({ from, to }) => {
      const inside = ([at]) => at >= from && at < to;
      const commands = {};
      for (const [, name] of window.__idleTrace.commands.filter(inside)) commands[name] = (commands[name] ?? 0) + 1;
      const batches = window.__idleTrace.mutations.filter(inside);
      const commits = window.__idleTrace.commits.filter(inside).length;
      return { commands, commits, mutation_batches: batches.length, mutations: batches.reduce((n, [, k]) => n + k, 0) };
    },
    { from, to },
  );

// The page's own CPU profile over a phase (door 2, TAVRIN_BENCH_PROFILE_PAGE=<folder>): the script's
// functions by self time, and the whole profile as <phase>.cpuprofile for Chromium's tools.
async function profiled(page, name, work) {
  const folder = process.env.TAVRIN_BENCH_PROFILE_PAGE;
  if (!page || !folder) return work();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.start");
  await work();
  const { profile } = await cdp.send("Profiler.stop");
  writeFileSync(join(folder, `${name}.cpuprofile`), JSON.stringify(profile));
  const step = (profile.endTime - profile.startTime) / 1000 / profile.samples.length;
  const self = new Map();
  for (const node of profile.nodes) {
    const f = node.callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + node.hitCount * step);
  }
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 25);
  console.log(`     page profile ${name} (ms of self time):\n` + top.map(([k, v]) => `       ${v.toFixed(0).padStart(6)}  ${k}`).join("\n"));
}

// The phases of one round, the page already up: Live away and nothing captured; 75 knob turns a second;
// then Live open on the same set but idle, its control surface sending a heartbeat a second.
const PHASES = { idle: "nothing captured", live: "75 turns/s", heartbeats: "Live idle, a heartbeat a second" };
// TAVRIN_BENCH_PHASES=live (a comma list of idle, live, heartbeats): only those phases, in that order.
const chosen_phases = () => (process.env.TAVRIN_BENCH_PHASES ?? Object.keys(PHASES).join(",")).split(",").filter((p) => p in PHASES);
const GOALS = { idle: [2, 5], live: [10, 15], heartbeats: [2, 5] };

async function all_phases(door, library, capture_port, groups, seconds, page) {
  const counted = await counts_stored(library);
  const heartbeat = join(dirname(library), "heartbeat.jsonl");
  writeFileSync(heartbeat, readFileSync(KNOBS, "utf8").split("\n")[0] + "\n");
  const work = {
    idle: () => sleep(seconds * 1000),
    live: () => send(KNOBS, 75, capture_port, seconds),
    heartbeats: () => send(heartbeat, 1, capture_port, seconds),
  };
  const round = { counted };
  for (const [name, run] of Object.entries(work).filter(([name]) => chosen_phases().includes(name))) {
    round[name] = await phase(groups, () => profiled(page, `${door}-${name}`, run), `${door}-${name}`);
    if (page && process.env.TAVRIN_BENCH_TRACE_PAGE === "1") round[name].trace = await traced_phase(page, round[name]);
  }
  return round;
}

async function window_round(big, seconds) {
  const home = make_home("tavrin-bench-idle-window-");
  try {
    const library = put_library(home, big);
    const capture = await free_port();
    const window = startWindow({
      home: home.home,
      actions: ["click Skip tour", "text"],
      env: { TAVRIN_TEST_CAPTURE_PORT: String(capture) },
      timeoutSec: 2 * seconds + 900,
    });
    let program = 0;
    try {
      const page_up = () => read_or(window.log, "").includes("TEST page text");
      for (let i = 0; i < 1200 && !(program && page_up()); i++) {
        await sleep(100);
        program ||= tree([window.child.pid]).find((pid) => executable(pid).endsWith("/tavrin_studio_testhooks")) ?? 0;
      }
      if (!program) throw new Error("the window never came up");
      const groups = () => {
        const all = tree([program]);
        return { program: [program], web: all.filter((pid) => /WebKitWebProcess$/.test(executable(pid))) };
      };
      return await all_phases("window", library, capture, groups, seconds);
    } finally {
      if (program) process.kill(program, "SIGTERM");
      await window.ended;
    }
  } finally {
    home.remove();
  }
}

async function door2_round(big, seconds) {
  const tracing = process.env.TAVRIN_BENCH_TRACE_PAGE === "1";
  const tour_taken = () => localStorage.getItem("tavrin-studio.tour.v1") ?? localStorage.setItem("tavrin-studio.tour.v1", "finished");
  let library;
  let round;
  await with_served_page(
    tracing ? `(${tour_taken})(); (${trace_page})();` : tour_taken,
    async (page, program) => {
      const chromium = tree([process.pid]).filter((pid) => pid !== process.pid && /chrom/i.test(executable(pid)));
      const groups = () => {
        const all = chromium.flatMap((pid) => tree([pid])).filter((pid, i, list) => list.indexOf(pid) === i);
        const renderers = all.filter((pid) => command_line(pid).includes("--type=renderer"));
        return { program: [program.pid], web: renderers, chromium: all };
      };
      round = await all_phases("door2", library, program.capture, groups, seconds, page);
    },
    { prepare: (home) => (library = put_library(home, big)) },
  );
  return round;
}

async function page_idle(args) {
  const doors = args.filter((a) => a === "window" || a === "door2");
  const [rounds = 3, seconds = 300] = args.filter((a) => /^\d+$/.test(a)).map(Number);
  const made = spawnSync(join(build, "bench", "big_library_file"), { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`no big library: ${made.stderr || made.error} (build bench/big_library_file in ${build})`);
  const library = made.stdout.trim();
  console.log(`== the idle window on the 2M library: ${rounds} round(s) of ${Object.values(PHASES).join(", then ")}, ${seconds} s each; load ${loadavg()}`);
  for (const door of doors.length ? doors : ["window", "door2"]) {
    if (door === "window" && windowMissing()) {
      console.log(`-- window: skipped (${windowMissing()})`);
      continue;
    }
    const results = [];
    for (let i = 0; i < rounds; i++) {
      const round = door === "window" ? await window_round(library, seconds) : await door2_round(library, seconds);
      results.push(round);
      console.log(`-- ${door}, round ${i + 1}: counts stored (${round.counted.rows} sittings) ${round.counted.seconds.toFixed(0)} s after the page was up`);
      for (const name of chosen_phases()) {
        const p = round[name];
        const shares = Object.entries(p.share).map(([who, v]) => `${who} ${v.toFixed(2)} %`).join(", ");
        console.log(`   ${PHASES[name]}: ${shares} of a core; load ${p.load}`);
        console.log(`     program's threads (% of a core, sleeps/s): ${p.by_thread}`);
        if (p.trace)
          console.log(
            `     page: commands ${JSON.stringify(p.trace.commands)}; ${p.trace.commits} React commits; ` +
              `${p.trace.mutation_batches} DOM mutation batches (${p.trace.mutations} records)`,
          );
      }
    }
    for (const name of chosen_phases()) {
      const whos = Object.keys(results[0][name].share);
      const line = whos.map((who) => `${who} ${spread(results.map((r) => r[name].share[who]), 2)}`).join("; ");
      const [program, web] = GOALS[name];
      console.log(`== ${door}, ${PHASES[name]}, % of one core over ${rounds} round(s): ${line} (goal: program < ${program}, web process < ${web})`);
    }
  }
}

if (!existsSync(join(build, "tavrin_studio_testhooks"))) throw new Error(`no test program in ${build}`);
if (process.argv[2] === "page") {
  await page_idle(process.argv.slice(3));
  process.exit(0);
}
for (const [label, library] of [["empty", null], ["2M events", existsSync(big) ? big : undefined]]) {
  if (library === undefined) {
    console.log(`start ${label}: skipped, ${big} is made by the C++ benchmarks`);
    continue;
  }
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await start(library));
  console.log(`start ${label} (${results[0].takes} takes), ms: door 2 serving ${spread(results.map((r) => r.serving))}; ` +
    `take list answered ${spread(results.map((r) => r.shown))}` +
    (library ? `; baseline sqlite3 reading the take rows ${spread(results.map((r) => r.bare_rows))}` : "") + " (goal < 1000)");
}
const cli = Array.from({ length: runs }, () => timed_run(join(build, "tavrin-cli")));
const bare = Array.from({ length: runs }, () => timed_run("/bin/true"));
console.log(`tavrin-cli with no work, ms: ${spread(cli)}; baseline /bin/true ${spread(bare)} (goal < 50)`);
if (existsSync(big)) {
  const quiet = await idle(big, false);
  const listening = await idle(big, true);
  console.log(`idle over ${idle_seconds} s on 2M events, % of one core: page listening and Live connected ${listening.toFixed(2)}; ` +
    `baseline nothing connected ${quiet.toFixed(2)} (goal < 1)`);
}

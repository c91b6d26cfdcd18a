// Capture loss with the interface open. live-sim sends knob turns (tests/fixtures/scenarios/knobs.jsonl:
// a heartbeat naming the open set, then 99 turns, each line stamped with its send time) at RATE lines/s
// for SECONDS to the program while its page sits on its first screen:
//   window: the real window (the test program in WebKitGTK under Xvfb, as tests/shell/window_session.sh
//           runs it; the guided tour skipped),
//   door2:  the program serving door 2 to headless Chromium (the tour counted as taken),
// each with an empty library and with the 500-take / 2,000,000-event test library. Beside each, in the
// same run, the same stream into the storing bare receiver (bench/bare_receiver.hpp), so the machine's
// own shortfall shows run against run.
// Printed per case: lines sent; turns stored (rows counted in the library once it stops growing);
// turns lost as a share of those the schedule asked for (RATE x SECONDS), for the program and the bare
// receiver, and how many the program dropped because its capture queue was full (logged at exit);
// the peak growth of the RSS summed over the program's process tree (with WebKit's processes; the
// program and WebKit's processes also apart, anonymous and file-backed) and over Chromium's, against
// the moment sending began, and apart the growth while the page sat idle before; the longest
// storage-lock hold (logged at exit by the bench build, which times every hold); /proc/loadavg at
// start and end.
// Run (the bench tree of `make bench`, pinned like the other benchmarks on the shared machine):
//   TAVRIN_BUILD_DIR=build-bench taskset -c 0-5 node bench/capture_window/bench.mjs [window|door2 ...] [empty|2M ...]
// TAVRIN_BENCH_RATE and TAVRIN_BENCH_SECONDS change the stream (default 10,000 lines/s for 30 s);
// TAVRIN_BENCH_IDLE_SECONDS the time the page is left alone before it (default 30 s: a page just up
// grows ~100 MiB in its first half minute whether capture runs or not; that growth is printed apart,
// with the processor time the program and WebKit's web process used meanwhile: the idle window's cost).
// TAVRIN_BENCH_EDIT_COUNTER=off has the page refuse its own edit counter's reads (load_take_page,
// load_version_bundle) before they leave it, to split the counter's share from capture's own.
// TAVRIN_BENCH_ROUNDS runs each case several times (default 3), each round beside its own bare receiver
// run, and prints the program's and the bare receiver's lost share min / median / max with the rounds
// where the program lost no more than the bare receiver + 0.5 % of the scheduled turns;
// TAVRIN_BENCH_BUSY=N keeps N busy loops a processor running meanwhile (as programs building beside it would).
// TAVRIN_BENCH_TRACE=1 prints every memory sample (each process kind's RSS, every 500 ms) as it is taken.
// TAVRIN_BENCH_LOCK_TRACE=<file> has the bench build write every storage-lock hold of 150 ms or more
// there with the holder's call stack, to find who held the writer up; TAVRIN_BENCH_LOG_DIR=<folder>
// keeps each case's program log there.
// TAVRIN_BENCH_SNAPSHOT_EVERY=N makes every Nth line a set snapshot of the scenario's set (12 tracks of 3
// devices of 8 parameters; N a multiple of 100, N = RATE for a snapshot a second), so the derived worker
// rebuilds the growing take again and again while capture stores. TAVRIN_BENCH_READER_MS=M has door 2's
// case ask the open take's first page (`load_take_page`, 5,000 events) every M ms while sending, as a
// reader polling would, and prints the slowest answer. TAVRIN_BENCH_COLD=1 evicts the library copy from
// the page cache before the program starts. TAVRIN_BENCH_STALLS=1 (root, bpftrace) traces the capture
// writer while sending (writer_stalls.bt): its longest turn and the longest time it was off its processor
// inside a turn, blocked or only preempted, with the stacks of the three longest blocked waits and of
// every other one of 10 ms or more.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import { availableParallelism, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build, command, free_port, make_home } from "../../tests/e2e/support.mjs";
import { pageScript, startWindow, windowMissing } from "../../tests/e2e/real_window.mjs";
import { EDIT_COUNTER_OFF, refuse_edit_counter_reads } from "../edit_counter_off.mjs";
import { cpu_seconds, executable, parents, rss_mib, tree } from "../processes.mjs";
import { put_library, with_served_page } from "../served_page.mjs";
import { evict } from "../kept_library.mjs";
import { set_snapshot } from "../set_snapshot.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const RATE = Number(process.env.TAVRIN_BENCH_RATE ?? 10_000);
const SECONDS = Number(process.env.TAVRIN_BENCH_SECONDS ?? 30);
const IDLE_SECONDS = Number(process.env.TAVRIN_BENCH_IDLE_SECONDS ?? 30);
const SNAPSHOT_EVERY = Number(process.env.TAVRIN_BENCH_SNAPSHOT_EVERY ?? 0);
const READER_MS = Number(process.env.TAVRIN_BENCH_READER_MS ?? 0);
const COLD = process.env.TAVRIN_BENCH_COLD === "1";
const STALLS = process.env.TAVRIN_BENCH_STALLS === "1";
const KNOBS = join(here, "../../tests/fixtures/scenarios/knobs.jsonl");
// The knob turns repeated to SNAPSHOT_EVERY lines, the 51st of them a set snapshot (the heartbeats stay
// where they were, one in 100).
function snapshot_scenario() {
  if (SNAPSHOT_EVERY % 100 !== 0) throw new Error("TAVRIN_BENCH_SNAPSHOT_EVERY must be a multiple of 100");
  const knobs = readFileSync(KNOBS, "utf8").trim().split("\n");
  const lines = Array.from({ length: SNAPSHOT_EVERY }, (_, i) => knobs[i % 100]);
  lines[50] = JSON.stringify(set_snapshot(JSON.parse(knobs[0]).project_path, JSON.parse(knobs[50]).timestamp_ms));
  const folder = mkdtempSync(join(tmpdir(), "tavrin-bench-scenario-"));
  process.on("exit", () => rmSync(folder, { recursive: true, force: true }));
  const file = join(folder, "knobs-snapshots.jsonl");
  writeFileSync(file, lines.join("\n") + "\n");
  return file;
}
const SCENARIO = SNAPSHOT_EVERY ? snapshot_scenario() : KNOBS;
const asked = process.argv.slice(2);
const chosen = (names) => names.filter((n) => !asked.some((a) => names.includes(a)) || asked.includes(n));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const loadavg = () => readFileSync("/proc/loadavg", "utf8").trim();
const count = (n) => n.toLocaleString("en");
// The scenario's first line of each round of 100 is a heartbeat, which is never stored; a snapshot
// is stored, but is no turn.
const snapshots_in = (lines) => (SNAPSHOT_EVERY && lines > 50 ? Math.floor((lines - 51) / SNAPSHOT_EVERY) + 1 : 0);
const turns_in = (lines) => lines - Math.ceil(lines / 100) - snapshots_in(lines);
const SCHEDULED = turns_in(RATE * SECONDS);
const TRACE = process.env.TAVRIN_BENCH_TRACE === "1";
const ROUNDS = Number(process.env.TAVRIN_BENCH_ROUNDS ?? 3);
const BUSY = Number(process.env.TAVRIN_BENCH_BUSY ?? 0); // busy loops per processor
const lost_pct = (stored) => ((100 * (SCHEDULED - stored)) / SCHEDULED).toFixed(2);

function live_sim(port) {
  return new Promise((done, failed) => {
    const args = [SCENARIO, "--port", String(port), "--rate", String(RATE), "--seconds", String(SECONDS), "--stamp-send-time"];
    const sim = spawn(join(build, "live-sim"), args, { stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    sim.stdout.on("data", (c) => (output += c));
    sim.stderr.on("data", (c) => (output += c));
    sim.on("exit", (code) => {
      const sent = /sent (\d+) lines/.exec(output);
      code === 0 && sent ? done(Number(sent[1])) : failed(new Error(`live-sim ended ${code}: ${output}`));
    });
  });
}

// The same stream into the storing bare receiver (bench/bare_receiver.hpp: the program's 4,096-event
// queue, batches of 256 into the same schema, nothing else): the turns it stored.
async function bare_receiver() {
  const home = make_home("tavrin-bench-bare-");
  try {
    const receiver = spawn(join(build, "bench", "bare_receiver"), [join(home.home, "bare.sqlite")], { stdio: ["pipe", "pipe", "inherit"] });
    let output = "";
    receiver.stdout.on("data", (c) => (output += c));
    for (let i = 0; !/port \d+/.test(output) && i < 600; i++) await sleep(50);
    const port = Number(/port (\d+)/.exec(output)?.[1]);
    if (!port) throw new Error(`the bare receiver never listened: ${output}`);
    await live_sim(port);
    receiver.stdin.end();
    await new Promise((r) => receiver.on("exit", r));
    const stored = /stored (\d+) dropped (\d+)/.exec(output);
    if (!stored) throw new Error(`the bare receiver ended without its figures: ${output}`);
    return Number(stored[1]);
  } finally {
    home.remove();
  }
}

// The kind of process a tree's member is, for the memory figures: the program, WebKit's web process,
// WebKit's network process, or anything else (Chromium's processes).
const kind = (pid) => {
  const exe = executable(pid);
  if (/WebKitWebProcess$/.test(exe)) return "web";
  if (/WebKitNetworkProcess$/.test(exe)) return "network";
  return /tavrin_studio/.test(exe) ? "core" : "other";
};

// Samples the RSS of each named process tree every 500 ms until stopped: the value at start and the
// peak, for the whole tree and for each kind of process in it (anonymous and file-backed apart too).
function watch_memory(roots_by_name) {
  const figures = {};
  const note = (key, mib) => {
    for (const [part, value] of Object.entries(mib)) {
      const name = part === "all" ? key : `${key}.${part}`;
      figures[name] ??= { start: value, peak: value };
      figures[name].peak = Math.max(figures[name].peak, value);
    }
  };
  const note_cpu = (key, seconds) => {
    figures[`${key}.cpu`] ??= { start: seconds, last: seconds };
    figures[`${key}.cpu`].last = seconds;
  };
  const from = Date.now();
  const sample = () => {
    const parent = parents();
    const line = [];
    for (const [name, roots] of Object.entries(roots_by_name)) {
      const pids = tree(roots, parent);
      const all = rss_mib(pids);
      note(name, all);
      line.push(`${name} ${all.all.toFixed(0)}`);
      if (name !== "tree") continue;
      for (const part of ["core", "web", "network"]) {
        const members = pids.filter((pid) => kind(pid) === part);
        if (!members.length) continue;
        const mib = rss_mib(members);
        note(part, mib);
        note_cpu(part, cpu_seconds(members));
        line.push(`${part} ${mib.all.toFixed(0)}`);
      }
    }
    if (TRACE) console.log(`     ${((Date.now() - from) / 1000).toFixed(1).padStart(5)} s: ${line.join(", ")} MiB`);
  };
  sample();
  const timer = setInterval(sample, 500);
  return () => (clearInterval(timer), sample(), figures);
}

function turns_stored(library, after_id) {
  const sql = `SELECT count(*) FROM events WHERE id > ${after_id} AND event_type = 'parameter_changed'`;
  return Number(execFileSync("sqlite3", [library, sql]).toString().trim());
}

// Waits until the library has stopped growing for 5 s (at most 3 minutes): the turns stored and
// the seconds it took.
async function settled(library, after_id) {
  const from = Date.now();
  let last = -1;
  for (let still = 0, tries = 0; still < 5 && tries < 180; tries++) {
    await sleep(1000);
    const now = turns_stored(library, after_id);
    still = now === last ? still + 1 : 0;
    last = now;
  }
  return { stored: last, settle_s: (Date.now() - from) / 1000 - 5 };
}

// What the program logged at exit: its longest storage-lock hold, events it could not store in time,
// and events its full capture queue dropped.
const exit_figures = (log, name) => {
  const keep = process.env.TAVRIN_BENCH_LOG_DIR;
  if (keep) writeFileSync(join(keep, `capture_window-${name}.log`), log);
  return {
    hold: /Storage lock: longest hold ([\d.]+) ms \(held at exit ([\d.]+) ms\)/.exec(log),
    writer_wait: Number(/the capture writer's longest wait ([\d.]+) ms/.exec(log)?.[1] ?? NaN),
    unstored: Number(/Capture stopped with (\d+) event\(s\) not stored/.exec(log)?.[1] ?? 0),
    dropped: Number(/Capture dropped (\d+) event\(s\)/.exec(log)?.[1] ?? 0),
  };
};

// A reader polling door 2 while capture stores: the open take's first page every READER_MS.
function poll_growing_take(program) {
  const ms = [];
  let failed = 0, stopped = false;
  const polling = (async () => {
    let open = null;
    while (!stopped) {
      const began = performance.now();
      try {
        open ??= (await command(program, "list_saved_sessions")).find((t) => t.ended_at_ms === null && t.event_count > 0)?.id ?? null;
        if (open) {
          const asked = performance.now();
          await command(program, "load_take_page", { sessionId: open, payloadTypes: ["clip_created", "track_created", "live_set_snapshot"], limit: 5000 });
          ms.push(performance.now() - asked);
        }
      } catch {
        failed++;
      }
      await sleep(Math.max(0, READER_MS - (performance.now() - began)));
    }
  })();
  // An answer still out when sending ends is waited for a minute at most, then counted as unanswered.
  const stop = async () => {
    stopped = true;
    const asked_at = performance.now();
    const ended = await Promise.race([polling.then(() => true), sleep(60_000).then(() => false)]);
    const waited = performance.now() - asked_at;
    return { asks: ms.length, worst_ms: Math.max(ms.length ? Math.max(...ms) : 0, ended ? 0 : waited), failed, unanswered: ended ? 0 : 1 };
  };
  return { stop };
}

// bpftrace on the program's capture writer while sending (writer_stalls.bt).
async function trace_writer(pid) {
  const program = executable(pid);
  const symbol = execFileSync("nm", [program], { encoding: "utf8", maxBuffer: 1 << 28 })
    .split("\n")
    .map((l) => l.split(" ")[2])
    .find((name) => name && /save_event_batches/.test(name) && !name.endsWith(".cold"));
  if (!symbol) throw new Error(`no save_event_batches in ${program}`);
  const script = readFileSync(join(here, "writer_stalls.bt"), "utf8").replaceAll("PROGRAM", program).replaceAll("SAVE_EVENT_BATCHES", symbol);
  const tracer = spawn("bpftrace", ["-e", script, String(pid)], { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  tracer.stdout.on("data", (c) => (output += c));
  tracer.stderr.on("data", (c) => (output += c));
  const ended = new Promise((r) => tracer.on("exit", r));
  for (let i = 0; !/Attaching/.test(output) && i < 600; i++) await sleep(50);
  await sleep(500);
  return {
    stop: async () => {
      tracer.kill("SIGINT");
      await ended;
      const figure = (name) => Number(new RegExp(`^@${name}: (\\d+)`, "m").exec(output)?.[1] ?? NaN) / 1000;
      const blocked = output
        .split(/\n(?=@)/)
        .filter((b) => b.startsWith("@blocked_by["))
        .map((b) => ({ ms: Number(/\]: (\d+)\s*$/.exec(b)?.[1] ?? 0) / 1000, stack: b.replace(/\s+/g, " ").slice(12, 700) }))
        .sort((a, b) => b.ms - a.ms);
      return { turns: Number(/^@turns: (\d+)/m.exec(output)?.[1] ?? NaN), turn_ms: figure("turn_us"), blocked_ms: figure("blocked_us"), runnable_ms: figure("runnable_us"), blocked: blocked.filter((b, i) => i < 3 || b.ms >= 10).slice(0, 10), raw: output };
    },
  };
}

// One run: the program started by `run_program` with its page up, left alone for IDLE_SECONDS (the
// page's own settling, measured apart), the stream sent, the library settled.
async function measure(library, after_id, port, memory_roots, program = null) {
  const stop_idle = watch_memory(memory_roots);
  await sleep(IDLE_SECONDS * 1000);
  const idle = stop_idle();
  const load_start = loadavg();
  const tracer = STALLS ? await trace_writer(memory_roots.tree[0]) : null;
  const stop_watching = watch_memory(memory_roots);
  const reader = READER_MS && program ? poll_growing_take(program) : null;
  const sent = await live_sim(port);
  const reads = reader ? await reader.stop() : null;
  const memory = stop_watching();
  const stalls = tracer ? await tracer.stop() : null;
  return { sent, memory, idle, load_start, reads, stalls, ...(await settled(library, after_id)) };
}

async function window_case(big) {
  const home = make_home("tavrin-bench-window-");
  try {
    const library = big ? put_library(home, big) : join(home.data, "tavrin-studio.sqlite");
    const after_id = big ? Number(execFileSync("sqlite3", [library, "SELECT max(id) FROM events"]).toString()) : 0;
    if (big && COLD) evict(home.data);
    const capture = await free_port();
    const refuse = EDIT_COUNTER_OFF ? [`script ${pageScript(home.home, "edit-counter-off.js", `(${refuse_edit_counter_reads})(); return "off";`)}`] : [];
    const window = startWindow({
      home: home.home,
      actions: [...refuse, "click Skip tour", "text"],
      env: { TAVRIN_TEST_CAPTURE_PORT: String(capture) },
      timeoutSec: SECONDS + 600,
    });
    let program = 0;
    const page_up = () => existsSync(window.log) && readFileSync(window.log, "utf8").includes("TEST page text");
    for (let i = 0; i < 1200 && !(program && page_up()); i++) {
      await sleep(100);
      program ||= tree([window.child.pid]).find((pid) => executable(pid).endsWith("/tavrin_studio_testhooks")) ?? 0;
    }
    if (!program) throw new Error("the window never came up");
    const run = await measure(library, after_id, capture, { tree: [program] });
    process.kill(program, "SIGTERM");
    const { log } = await window.ended;
    return { ...run, ...exit_figures(log, `window-${big ? "2M" : "empty"}`), load_end: loadavg() };
  } finally {
    home.remove();
  }
}

async function door2_case(big) {
  let result;
  let library, after_id;
  const prepare = (home) => {
    library = big ? put_library(home, big) : join(home.data, "tavrin-studio.sqlite");
    after_id = big ? Number(execFileSync("sqlite3", [library, "SELECT max(id) FROM events"]).toString()) : 0;
    if (big && COLD) evict(home.data);
  };
  const tour_taken = () => localStorage.getItem("tavrin-studio.tour.v1") ?? localStorage.setItem("tavrin-studio.tour.v1", "finished");
  const init = EDIT_COUNTER_OFF ? `(${tour_taken})(); (${refuse_edit_counter_reads})();` : tour_taken;
  await with_served_page(
    init,
    async (page, program) => {
      const parent = parents();
      const chromium = [...parent].filter(([pid, ppid]) => ppid === process.pid && /chrom/.test(executable(pid))).map(([pid]) => pid);
      const run = await measure(library, after_id, program.capture, { tree: [program.pid], chromium }, program);
      await program.stop();
      result = { ...run, ...exit_figures(program.output(), `door2-${big ? "2M" : "empty"}`), load_end: loadavg() };
    },
    { prepare },
  );
  return result;
}

function report(name, label, run, bare) {
  const growth = (f) => (f ? `${f.start.toFixed(0)} → peak ${f.peak.toFixed(0)} MiB (+${(f.peak - f.start).toFixed(0)})` : "—");
  console.log(`-- ${name}, ${label}: load at start ${run.load_start}; at end ${run.load_end}`);
  console.log(
    `   sent ${count(run.sent)} lines (${count(turns_in(run.sent))} turns) of ${count(RATE * SECONDS)} scheduled; ` +
      `stored ${count(run.stored)} turns (all in ${run.settle_s.toFixed(0)} s after sending ended` +
      `${run.unstored ? `; ${count(run.unstored)} events still waiting at exit` : ""}` +
      `${run.dropped ? `; ${count(run.dropped)} dropped by the program's full capture queue` : ""}); ` +
      `lost ${lost_pct(run.stored)} % of the ${count(SCHEDULED)} scheduled turns`,
  );
  console.log(`   storing bare receiver, same stream in the same run: stored ${count(bare)} turns; lost ${lost_pct(bare)} %`);
  const tree_name = name === "window" ? "program + WebKit" : "program";
  console.log(`   RSS of the ${tree_name} tree: ${growth(run.memory.tree)}` + (run.memory.chromium ? `; Chromium: ${growth(run.memory.chromium)}` : ""));
  const idle = (f) => (f ? `+${(f.peak - f.start).toFixed(0)}` : "—");
  console.log(
    `   RSS growth in the ${IDLE_SECONDS} s the page sat idle before sending: tree ${idle(run.idle.tree)} MiB` +
      (run.idle.core ? ` (program ${idle(run.idle.core)}, WebKit web process ${idle(run.idle.web)})` : "") +
      (run.idle.chromium ? `; Chromium ${idle(run.idle.chromium)} MiB` : ""),
  );
  for (const [part, title] of [["core", "program"], ["web", "WebKit web process"], ["network", "WebKit network process"]]) {
    const m = run.memory;
    if (m[part]) console.log(`     ${title}: ${growth(m[part])}; anonymous ${growth(m[`${part}.anon`])}, file-backed ${growth(m[`${part}.file`])}`);
  }
  // Processor time as a share of one core over the phase: the idle goal is the program under 2 % and
  // the web process under 5 % (under 10 % and 15 % while Live sends 75 events/s).
  const used = (figures, seconds) =>
    ["core", "web"]
      .filter((part) => figures[`${part}.cpu`])
      .map((part) => {
        const f = figures[`${part}.cpu`];
        const s = f.last - f.start;
        return `${part === "core" ? "program" : "WebKit web process"} ${s.toFixed(1)} s (${((100 * s) / seconds).toFixed(1)} % of a core)`;
      });
  const sending = used(run.memory, SECONDS);
  if (sending.length) console.log(`   processor time while sending: ${sending.join(", ")}`);
  const idle_cpu = used(run.idle, IDLE_SECONDS);
  if (idle_cpu.length) console.log(`   processor time while the page sat idle before sending: ${idle_cpu.join(", ")}`);
  console.log(
    `   longest storage-lock hold: ${run.hold ? `${count(Math.round(run.hold[1]))} ms${Number(run.hold[2]) > 0 ? ` (one still held at exit for ${count(Math.round(run.hold[2]))} ms)` : ""}` : "not logged (a build without TAVRIN_MEASURE_LOCK_HOLDS?)"}` +
      (Number.isNaN(run.writer_wait) ? "" : `; the capture writer's longest wait ${run.writer_wait.toFixed(1)} ms`),
  );
  if (run.reads) console.log(`   reader polling the open take's first page: ${run.reads.asks} answers, slowest ${run.reads.worst_ms.toFixed(0)} ms, ${run.reads.failed} failed${run.reads.unanswered ? ", one still unanswered a minute after sending ended" : ""}`);
  if (run.stalls) {
    const st = run.stalls;
    console.log(
      `   capture writer inside its turns (${st.turns} turns): longest turn ${st.turn_ms.toFixed(1)} ms; longest off its processor: blocked ${st.blocked_ms.toFixed(1)} ms, preempted ${st.runnable_ms.toFixed(1)} ms`,
    );
    for (const b of st.blocked) console.log(`     blocked ${b.ms.toFixed(1)} ms at [state, kernel stack, user stack] ${b.stack}`);
    if (Number.isNaN(st.turn_ms)) console.log(`   bpftrace said: ${st.raw.slice(0, 600)}`);
  }
}

const missing = windowMissing();
const made = spawnSync(join(build, "bench", "big_library_file"), { encoding: "utf8" });
if (made.status !== 0) throw new Error(`no big library: ${made.stderr || made.error} (build bench/big_library_file in ${build})`);
const big = made.stdout.trim();
if (!existsSync(big)) throw new Error(`no big library at ${big}`);

// A busy loop on every processor for the length of the run, as programs building beside it keep them.
const busy = Array.from({ length: BUSY * availableParallelism() }, () => spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" }));
const spread = (xs) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return `${sorted[0].toFixed(2)} / ${sorted[Math.floor(sorted.length / 2)].toFixed(2)} / ${sorted.at(-1).toFixed(2)} %`;
};
try {
  console.log(`== capture_window: ${count(RATE)} lines/s for ${SECONDS} s, ${ROUNDS} round(s)${SNAPSHOT_EVERY ? `, a set snapshot every ${count(SNAPSHOT_EVERY)} lines` : ""}${READER_MS ? `, door 2's reader every ${READER_MS} ms` : ""}${COLD ? ", cold library" : ""}${BUSY ? `, ${busy.length} busy loops (${BUSY} a processor)` : ""}${EDIT_COUNTER_OFF ? "; edit counter off" : ""}; load ${loadavg()}`);
  for (const [label, library] of chosen(["empty", "2M"]).map((l) => [l === "2M" ? "2,000,000-event library" : "empty library", l === "2M" ? big : null])) {
    for (const name of chosen(["window", "door2"])) {
      if (name === "window" && missing) {
        console.log(`-- window, ${label}: skipped (${missing})`);
        continue;
      }
      const lost = [], bare_lost = [], waits = [], stalls = [], dropped = [];
      let within = 0;
      for (let round = 1; round <= ROUNDS; round++) {
        const run = name === "window" ? await window_case(library) : await door2_case(library);
        const bare = await bare_receiver();
        report(name, `${label}, round ${round}`, run, bare);
        lost.push(Number(lost_pct(run.stored)));
        bare_lost.push(Number(lost_pct(bare)));
        waits.push(run.writer_wait);
        dropped.push(run.dropped);
        if (run.stalls) stalls.push(run.stalls.blocked_ms);
        if ((SCHEDULED - run.stored) <= (SCHEDULED - bare) + 0.005 * SCHEDULED) within++;
      }
      console.log(
        `== ${name}, ${label}: lost min / median / max ${spread(lost)} beside the bare receiver's ${spread(bare_lost)}; ` +
          `within the bare receiver's loss + 0.5 % in ${within} of ${ROUNDS} rounds; the capture writer's longest wait ${Math.max(...waits).toFixed(1)} ms; ` +
          `dropped by a full channel ${dropped.join(" / ")}` +
          (stalls.length ? `; the writer's longest blocked stall inside a turn ${Math.max(...stalls).toFixed(1)} ms` : ""),
      );
    }
  }
} finally {
  for (const loop of busy) loop.kill("SIGKILL");
}
console.log(`== load at the end ${loadavg()}`);

// Edit counts kept by the core's worker of derived data, through door 2 with no page open:
//   first:   a copy of the 500-take / 2,000,000-event test library whose sittings have no stored count; the time
//            from the program's start until every sitting's stored count carries its current stamp, and the core's
//            memory then;
//   capture: an empty library, live-sim sending knob turns at RATE lines/s for SECONDS; the time from the last
//            event stored until the open sitting's stored count carries its current stamp, what capture dropped and
//            the capture writer's longest wait for the storage lock (the bench build measures it);
//   capture-2M: the same into a copy of the 2M library (its first counts running in the background);
//   stops:   ten streams into the 2M library once its first counts are done, each then stopping: seconds until the
//            stopped take's sitting has a current stored count (TAVRIN_BENCH_STOPS rounds; more below);
//   first-capturing: `first` while live-sim streams at RATE lines/s, and what capture stored meanwhile.
// /proc/loadavg is printed beside every figure.
// Run (the bench tree of `make bench`, pinned like the other benchmarks on the shared machine):
//   TAVRIN_BUILD_DIR=build-bench taskset -c 0-5 node bench/derived_counts/bench.mjs [first|capture|capture-2M|stops ...]
// TAVRIN_BENCH_LIBRARY names the 2M library (default: the test artifacts' big-library-500x4000-v1.sqlite);
// TAVRIN_BENCH_RATE and TAVRIN_BENCH_SECONDS change the stream (default 10,000 lines/s for 30 s);
// TAVRIN_BENCH_SNAPSHOT=1 sends a set snapshot every 100,000 lines (a rebuild of the take during capture);
// TAVRIN_BENCH_LOCK_TRACE=<file> has the bench build write every storage-lock hold of 150 ms or more there.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifacts, build, command, make_home, start_program } from "../../tests/e2e/support.mjs";
import { put_library } from "../served_page.mjs";
import { set_snapshot } from "../set_snapshot.mjs";

const RATE = Number(process.env.TAVRIN_BENCH_RATE ?? 10_000);
const SECONDS = Number(process.env.TAVRIN_BENCH_SECONDS ?? 30);
const LIBRARY = process.env.TAVRIN_BENCH_LIBRARY ?? join(artifacts, "big-library-500x4000-v1.sqlite");
const SNAPSHOT = process.env.TAVRIN_BENCH_SNAPSHOT === "1";
const GAP_MS = 14_400_000;

const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const rss_mib = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The bench build logs the storage lock's longest hold at exit.
const longest_hold = (program) => /Storage lock: longest hold ([\d.]+) ms/.exec(program.output())?.[1] ?? "not logged";

// The take list's sittings and their stamps, as the interface groups them.
function stamps(takes) {
  const out = [];
  const eligible = takes.filter((t) => t.take_origin !== "scanned" && t.creative_event_count > 0).sort((a, b) => a.started_at_ms - b.started_at_ms);
  for (const t of eligible) {
    const prev = out[out.length - 1];
    const end = Math.max(t.started_at_ms, t.last_updated_at_ms);
    if (prev && t.als_path !== null && prev.als_path === t.als_path && t.started_at_ms - prev.end < GAP_MS) {
      prev.ids.push(t.id);
      prev.end = Math.max(prev.end, end);
      prev.events += t.event_count;
    } else out.push({ id: t.id, ids: [t.id], als_path: t.als_path, end, events: t.event_count });
  }
  return new Map(out.map((s) => [s.id, `r1:${s.ids.join(",")}:${s.events}`]));
}

async function behind(program) {
  const wanted = stamps(await command(program, "list_saved_sessions"));
  const stored = new Map((await command(program, "get_session_change_counts")).map((c) => [c.session_id, c.stamp]));
  return { sittings: wanted.size, behind: [...wanted].filter(([id, stamp]) => stored.get(id) !== stamp).length };
}

async function first() {
  if (!existsSync(LIBRARY)) throw new Error(`no library at ${LIBRARY} (run the capture load test once, or set TAVRIN_BENCH_LIBRARY)`);
  const home = make_home("tavrin-bench-");
  put_library(home, LIBRARY);
  const load_before = load();
  const started = Date.now();
  const program = await start_program(home);
  try {
    let state;
    for (;;) {
      state = await behind(program);
      if (state.behind === 0) break;
      if (Date.now() - started > 600_000) throw new Error(`still ${state.behind} of ${state.sittings} sittings behind after 10 min`);
      await sleep(1_000);
    }
    const took = (Date.now() - started) / 1000;
    console.log(`first counts: ${state.sittings} sittings current ${took.toFixed(1)} s after start; core ${rss_mib(program.pid).toFixed(0)} MiB; load ${load_before} -> ${load()}`);
  } finally {
    await program.stop();
    console.log(`   longest storage-lock hold: ${longest_hold(program)} ms`);
    home.remove();
  }
}

// A heartbeat naming the set, then knob turns; with SNAPSHOT every 100,000th line is a set snapshot
// (12 tracks of 3 devices of 8 parameters), so each pass over the file makes the worker rebuild the growing take.
function knob_scenario(dir, SET_PATH = "/bench/Bench Project/Bench.als") {
  const lines = [
    { protocol: "tavrin.v2", source: "control_surface", event_type: "heartbeat", timestamp_ms: 1, project_path: SET_PATH, payload: { bridge_version: "2.4.0" } },
  ];
  const length = SNAPSHOT ? 100_000 : 100;
  for (let i = 1; i < length; i++)
    lines.push({ protocol: "tavrin.v2", source: "control_surface", event_type: "parameter_changed", timestamp_ms: 1 + i * 10, track_name: "Lead", device_name: "Operator", parameter_name: "Filter Freq", parameter_value: (i % 100) / 100, previous_parameter_value: ((i + 99) % 100) / 100 });
  if (SNAPSHOT) lines[50_000] = set_snapshot(SET_PATH, 1 + 50_000 * 10);
  const file = join(dir, "knobs.jsonl");
  writeFileSync(file, lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
  return file;
}

async function capture(library = null) {
  const home = make_home("tavrin-bench-");
  if (library) put_library(home, library);
  const program = await start_program(home);
  try {
    const load_before = load();
    const sim = spawnSync(join(build, "live-sim"), [knob_scenario(home.home), "--port", String(program.capture), "--rate", String(RATE), "--seconds", String(SECONDS), "--stamp-send-time"], { encoding: "utf8" });
    if (sim.status !== 0) throw new Error(`live-sim: ${sim.stdout}${sim.stderr}`);
    // The last event stored: the take's count stops growing.
    let events = -1;
    for (;;) {
      const now = (await command(program, "list_saved_sessions")).reduce((n, t) => n + t.event_count, 0);
      if (now === events) break;
      events = now;
      await sleep(250);
    }
    const stopped = Date.now() - 250;
    // The open take's sitting (the newest take): the library's other sittings are counted as well, in the background.
    const open = (await command(program, "list_saved_sessions")).filter((t) => t.ended_at_ms === null && t.event_count > 0);
    const ids = new Set(open.map((t) => t.id));
    for (;;) {
      const wanted = stamps(await command(program, "list_saved_sessions"));
      const stored = new Map((await command(program, "get_session_change_counts")).map((c) => [c.session_id, c.stamp]));
      if ([...wanted].filter(([id]) => ids.has(id)).every(([id, stamp]) => stored.get(id) === stamp)) break;
      if (Date.now() - stopped > 120_000) throw new Error("the open sitting's count is not current after 2 min");
      await sleep(200);
    }
    const took = (Date.now() - stopped) / 1000;
    const metrics = await command(program, "get_bridge_metrics");
    console.log(`capture ${RATE}/s for ${SECONDS} s${SNAPSHOT ? " with set snapshots" : ""}${library ? " into the 2M library" : ""} (${sim.stdout.trim()}): ${events} events stored, ${metrics.dropped_packets} dropped; writer's longest wait ${metrics.capture_writer_longest_wait_ms?.toFixed(1) ?? "not measured"} ms; count current ${took.toFixed(1)} s after the last event stored; core ${rss_mib(program.pid).toFixed(0)} MiB; load ${load_before} -> ${load()}`);
  } finally {
    await program.stop();
    console.log(`   longest storage-lock hold: ${longest_hold(program)} ms`);
    home.remove();
  }
}

// When the program stored a sitting's count (its row's own time, in the derived file), read once the bench has seen
// the count current: the bench's door-2 calls wait for a processor too (0.1-2.3 s each at load 30-37 on two
// processors), and it only starts looking once capture's counters have settled, so the time it saw the count adds
// seconds that are its own. The row's time is taken as its write begins; the commit follows it (under a second where
// traced), so the time the bench saw it is printed beside as the bound above.
function stored_at(home, stamp) {
  const derived = join(home.data, "tavrin-studio.sqlite-derived");
  const sql = `SELECT computed_at_ms FROM session_change_counts WHERE stamp = '${stamp.replaceAll("'", "''")}'`;
  const read = spawnSync("sqlite3", ["-readonly", derived, sql], { encoding: "utf8" });
  const at = Number(read.stdout.trim());
  if (read.status !== 0 || !at) throw new Error(`no stored count of ${stamp} in ${derived}: ${read.stderr}`);
  return at;
}

// A stream into the take of its own set, then capture stops: seconds until that sitting's stored count carries the
// stamp of everything stored (the count made from exactly those events), by the time the program stored it; the time
// the bench's polls saw it is printed beside. `stops` of them, one after another, in one
// program on a copy of the 2M library whose first counts are awaited first (a library with history, its worker idle).
// Events are stamped when sent, as Live stamps them; TAVRIN_BENCH_REPLAYED_STAMPS=1 keeps live-sim's default instead, the
// scenario's stamps from each pass's start (at 10,000 lines/s a pass of 100 lines spanning 990 ms goes in 10 ms, so
// the passes overlap: most events arrive stamped before ones already stored). TAVRIN_BENCH_SAME_SET=1 sends every
// round into the one set, so the one sitting grows round by round. TAVRIN_BENCH_PROGRAM runs another build's program.
async function stops() {
  const rounds = Number(process.env.TAVRIN_BENCH_STOPS ?? 10);
  const same_set = process.env.TAVRIN_BENCH_SAME_SET === "1";
  const replayed = process.env.TAVRIN_BENCH_REPLAYED_STAMPS === "1";
  const home = make_home("tavrin-bench-");
  if (LIBRARY !== "none") put_library(home, LIBRARY);
  const program = await start_program(home, process.env.TAVRIN_BENCH_PROGRAM ? { program: process.env.TAVRIN_BENCH_PROGRAM } : {});
  // A door-2 call the program's door reset (seen under load) is asked again, and counted.
  let resets = 0;
  const ask = async (name) => {
    for (let tries = 0; ; tries++) {
      try {
        return await command(program, name);
      } catch (failure) {
        if (failure.code !== "ECONNRESET" || tries >= 5) throw failure;
        resets++;
        await sleep(200);
      }
    }
  };
  try {
    const started = Date.now();
    while ((await behind(program)).behind > 0) {
      if (Date.now() - started > 900_000) throw new Error("first counts not done after 15 min");
      await sleep(1_000);
    }
    console.log(`first counts current ${((Date.now() - started) / 1000).toFixed(1)} s after start; load ${load()}`);
    const seconds = [], seen_seconds = [];
    for (let round = 1; round <= rounds; round++) {
      const set = same_set ? "/bench/Bench Project/Bench.als" : `/bench/Round ${round}/Bench.als`;
      const load_before = load();
      const sim = spawnSync(join(build, "live-sim"), [knob_scenario(home.home, set), "--port", String(program.capture), "--rate", String(RATE), "--seconds", String(SECONDS), ...(replayed ? [] : ["--stamp-send-time"])], { encoding: "utf8" });
      if (sim.status !== 0) throw new Error(`live-sim: ${sim.stdout}${sim.stderr}`);
      // Storing ends once capture has stored all it took in (the rows alone pause while a writer that fell behind
      // stalls, and the rest of its backlog then counted as the count's own seconds); it ended when the last of them
      // was stored.
      const sent_until = Number(/from (\d+)/.exec(sim.stdout)?.[1] ?? 0) + SECONDS * 1000;
      for (let persisted = -1; ; ) {
        const metrics = await ask("get_bridge_metrics");
        if (metrics.events_persisted === metrics.events_queued && metrics.events_persisted === persisted) break;
        if (Date.now() - sent_until > 600_000) throw new Error(`round ${round}: capture still storing after 10 min`);
        persisted = metrics.events_persisted;
        await sleep(250);
      }
      const takes = await ask("list_saved_sessions");
      const newest = takes.filter((t) => t.als_path === set).sort((a, b) => b.started_at_ms - a.started_at_ms)[0];
      const stopped = newest.last_updated_at_ms;
      let wanted_stamp = null;
      const first_look = Date.now();
      for (;;) {
        const wanted = stamps(await ask("list_saved_sessions"));
        const stored = new Map((await ask("get_session_change_counts")).map((c) => [c.session_id, c.stamp]));
        const sitting = [...wanted].find(([, stamp]) => stamp.split(":")[1].split(",").includes(newest.id));
        wanted_stamp = sitting?.[1];
        if (sitting && stored.get(sitting[0]) === sitting[1]) break;
        if (Date.now() - stopped > 300_000) throw new Error(`round ${round}: the sitting's count is not current after 5 min`);
        await sleep(200);
      }
      const seen = (Date.now() - stopped) / 1000;
      const took = (stored_at(home, wanted_stamp) - stopped) / 1000;
      seconds.push(took);
      seen_seconds.push(seen);
      const metrics = await ask("get_bridge_metrics");
      console.log(`stop ${round}: ${sim.stdout.trim()}; last stored ${((stopped - sent_until) / 1000).toFixed(1)} s after the stream's end; sitting ${wanted_stamp.split(":").at(-1)} events; count current ${took.toFixed(1)} s after the last event stored (seen by the bench ${seen.toFixed(1)} s, its first look ${((first_look - stopped) / 1000).toFixed(1)} s); dropped ${metrics.dropped_packets} in all; core ${rss_mib(program.pid).toFixed(0)} MiB; load ${load_before} -> ${load()}`);
    }
    console.log(`door-2 calls reset and asked again: ${resets}; program ${program.pid} ${existsSync(`/proc/${program.pid}`) ? "running" : "gone"}`);
    console.log(`current within 15 s in ${seconds.filter((s) => s <= 15).length} of ${rounds}; worst ${Math.max(...seconds).toFixed(1)} s (seen by the bench: ${seen_seconds.filter((s) => s <= 15).length} of ${rounds}, worst ${Math.max(...seen_seconds).toFixed(1)} s)`);
  } finally {
    await program.stop();
    home.remove();
  }
}

// First counts of the 2M library while live-sim streams knob turns at RATE lines/s (Live-like stamps) into a set of
// its own until they are done: seconds from the program's start until every sitting but the growing one is current;
// then the stream stops and what capture took in is compared with what it stored.
async function first_capturing() {
  const home = make_home("tavrin-bench-");
  put_library(home, LIBRARY);
  const load_before = load();
  const started = Date.now();
  const program = await start_program(home, process.env.TAVRIN_BENCH_PROGRAM ? { program: process.env.TAVRIN_BENCH_PROGRAM } : {});
  const sim = spawn(join(build, "live-sim"), [knob_scenario(home.home, "/bench/Streaming/Bench.als"), "--port", String(program.capture), "--rate", String(RATE), "--seconds", "900", "--stamp-send-time"]);
  let sim_out = "";
  sim.stdout.on("data", (d) => (sim_out += d));
  const sim_ended = new Promise((done) => sim.on("exit", done));
  try {
    let state;
    for (;;) {
      const takes = await command(program, "list_saved_sessions");
      const open = new Set(takes.filter((t) => t.ended_at_ms === null && t.als_path === "/bench/Streaming/Bench.als").map((t) => t.id));
      const wanted = stamps(takes);
      const stored = new Map((await command(program, "get_session_change_counts")).map((c) => [c.session_id, c.stamp]));
      const others = [...wanted].filter(([, stamp]) => !stamp.split(":")[1].split(",").some((id) => open.has(id)));
      state = { sittings: others.length, behind: others.filter(([id, stamp]) => stored.get(id) !== stamp).length };
      if (state.behind === 0) break;
      if (Date.now() - started > 900_000) throw new Error(`still ${state.behind} of ${state.sittings} sittings behind after 15 min`);
      await sleep(1_000);
    }
    const took = (Date.now() - started) / 1000;
    sim.kill("SIGINT");
    await sim_ended;
    let metrics;
    for (let last = -1; ; await sleep(500)) {
      metrics = await command(program, "get_bridge_metrics");
      if (metrics.events_persisted === metrics.events_queued && metrics.events_persisted === last) break;
      last = metrics.events_persisted;
    }
    console.log(`first counts while capturing at ${RATE}/s: ${state.sittings} sittings current ${took.toFixed(1)} s after start; capture took in ${metrics.events_queued} events, stored ${metrics.events_persisted}, dropped ${metrics.dropped_packets}; core ${rss_mib(program.pid).toFixed(0)} MiB; load ${load_before} -> ${load()}`);
  } finally {
    if (sim.exitCode === null) sim.kill();
    await program.stop();
    home.remove();
  }
}

const cases = { first, capture: () => capture(), "capture-2M": () => capture(LIBRARY), stops, "first-capturing": first_capturing };
for (const name of process.argv.slice(2).length ? process.argv.slice(2) : ["first", "capture"]) await cases[name]();

// Reads of the take being captured, through door 2 with no page open: live-sim sends knob turns at RATE
// lines/s for SECONDS into a copy of the 500-take / 2,000,000-event library, whose first edit counts keep the
// background worker busy meanwhile. Every few seconds, the take's first page (`load_take_page`), its Report
// records (`load_report_take`) and the view of the take with the ten closed takes before it (`load_report_view`) are asked,
// each timed; beside them a bare door round trip (`get_bridge_metrics`). Worst and median of each, with
// /proc/loadavg before and after.
// Run: TAVRIN_BUILD_DIR=build taskset -c 0,1 node bench/growing_take_reads.mjs
// TAVRIN_BENCH_LIBRARY names the library (default: the test artifacts' big-library-500x4000-v1.sqlite);
// TAVRIN_BENCH_RATE and TAVRIN_BENCH_SECONDS change the stream (default 200 lines/s for 90 s);
// TAVRIN_BENCH_SCOPE=all: the view asked is of every closed take with the open one (a kept library's
// `-derived` file beside it is copied too, so its kept parts are read as a producer's would be; the files
// are evicted from the page cache before the first asks).
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifacts, build, command, make_home, start_program } from "../tests/e2e/support.mjs";
import { median, put_library } from "./served_page.mjs";
import { evict } from "./kept_library.mjs";

const RATE = Number(process.env.TAVRIN_BENCH_RATE ?? 200);
const SECONDS = Number(process.env.TAVRIN_BENCH_SECONDS ?? 90);
const LIBRARY = process.env.TAVRIN_BENCH_LIBRARY ?? join(artifacts, "big-library-500x4000-v1.sqlite");
const TYPES = ["clip_created", "track_created", "live_set_snapshot"];
const ALL = process.env.TAVRIN_BENCH_SCOPE === "all";

const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function knob_lines(dir) {
  const lines = [
    { protocol: "tavrin.v2", source: "control_surface", event_type: "heartbeat", timestamp_ms: 1, project_path: "/bench/Growing/Growing.als", payload: { bridge_version: "2.4.0" } },
  ];
  for (let i = 1; i < 100; i++)
    lines.push({ protocol: "tavrin.v2", source: "control_surface", event_type: "parameter_changed", timestamp_ms: 1 + i * 10, track_name: "Lead", device_name: "Operator", parameter_name: "Filter Freq", parameter_value: (i % 100) / 100, previous_parameter_value: ((i + 99) % 100) / 100 });
  const file = join(dir, "knobs.jsonl");
  writeFileSync(file, lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
  return file;
}

// A call door 2 reset (seen on a loaded machine) is asked again and counted; its time runs from the
// first ask.
let resets = 0;
async function ask(program, name, args = {}) {
  for (let tries = 0; ; tries++) {
    try {
      return await command(program, name, args);
    } catch (failure) {
      if (failure.code !== "ECONNRESET" || tries >= 5) throw failure;
      resets++;
      await sleep(200);
    }
  }
}

async function timed(program, name, args) {
  const began = performance.now();
  const reply = await ask(program, name, args);
  return { ms: performance.now() - began, reply };
}

if (!existsSync(LIBRARY)) throw new Error(`no library at ${LIBRARY} (set TAVRIN_BENCH_LIBRARY)`);
const home = make_home("tavrin-bench-");
const copy = put_library(home, LIBRARY);
if (existsSync(`${LIBRARY}-derived`)) copyFileSync(`${LIBRARY}-derived`, `${copy}-derived`);
const program = await start_program(home);
const times = { bare: [], load_take_page: [], load_report_take: [], load_report_view: [] };
let failures = 0;
try {
  const load_before = load();
  const sim = spawn(join(build, "live-sim"), [knob_lines(home.home), "--port", String(program.capture), "--rate", String(RATE), "--seconds", String(SECONDS), "--stamp-send-time"], { stdio: "ignore" });
  const ended = new Promise((r) => sim.on("exit", r));
  let running = true;
  ended.then(() => (running = false));
  await sleep(10_000);
  const takes = await ask(program, "list_saved_sessions");
  const open = takes.find((t) => t.ended_at_ms === null && t.event_count > 0);
  if (!open) throw new Error("no open take after 10 s of capture");
  // The take with the ten closed takes before it (whose parts the worker makes meanwhile).
  const closed = takes.filter((t) => t.ended_at_ms !== null).sort((a, b) => b.started_at_ms - a.started_at_ms);
  const scope = [...(ALL ? closed : closed.slice(0, 10)).map((t) => t.id), open.id];
  console.log(`the view's scope: ${scope.length - 1} closed takes and the open one`);
  // The first asks cold: the library's files (the derived one too) dropped from the page cache.
  if (ALL) evict(home.data);
  while (running) {
    times.bare.push((await timed(program, "get_bridge_metrics", {})).ms);
    for (const [name, args] of [
      ["load_take_page", { sessionId: open.id, payloadTypes: TYPES, limit: 5000 }],
      ["load_report_take", { sessionId: open.id, payloadTypes: TYPES }],
      ["load_report_view", { sessionIds: scope, now: Date.now() }],
    ]) {
      try {
        times[name].push((await timed(program, name, args)).ms);
      } catch (e) {
        failures++;
        console.log(`${name} failed: ${String(e).slice(0, 200)}`);
      }
    }
    await sleep(2_000);
  }
  await ended;
  const stored = (await ask(program, "list_saved_sessions")).find((t) => t.id === open.id).event_count;
  console.log(`capture ${RATE}/s for ${SECONDS} s into the 2M library (open take ${stored} events at the end); load ${load_before} -> ${load()}; ${failures} failed; ${resets} reset by door 2 and asked again`);
  for (const [name, ms] of Object.entries(times))
    console.log(`  ${name}: ${ms.length} asks, in turn ${ms.map((m) => m.toFixed(0)).join(", ")} ms, worst ${Math.max(...ms).toFixed(0)} ms, median ${median(ms).toFixed(0)} ms`);
} finally {
  await program.stop();
  home.remove();
}

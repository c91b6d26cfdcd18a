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
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifacts, build, make_home, start_program } from "../tests/e2e/support.mjs";
import { play, start_test_program } from "../tests/e2e/live_library.mjs";
import { put_library } from "./served_page.mjs";

const runs = Number(process.argv[2] ?? 3);
const idle_seconds = Number(process.argv[3] ?? 60);
const big = join(artifacts, "big-library-500x4000-v1.sqlite");
const ms = (from) => Number(process.hrtime.bigint() - from) / 1e6;
const clock_ticks = Number(spawnSync("getconf", ["CLK_TCK"]).stdout.toString().trim());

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

// Processor seconds the process has used (user + system), from /proc.
function cpu_seconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / clock_ticks;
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
  const before = cpu_seconds(program.pid);
  const from = process.hrtime.bigint();
  if (connected) playing = play_at_one_per_second(scenario, program.capture);
  await new Promise((r) => setTimeout(r, idle_seconds * 1000));
  const share = (cpu_seconds(program.pid) - before) / (ms(from) / 1000);
  controller.abort();
  await playing;
  await program.stop();
  home.remove();
  return share * 100;
}

function play_at_one_per_second(scenario, port) {
  return play(scenario, port, ["--rate", "1"]).catch(() => {});
}

const spread = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return `min ${sorted[0].toFixed(1)} / median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} / max ${sorted.at(-1).toFixed(1)}`;
};

if (!existsSync(join(build, "tavrin_studio_testhooks"))) throw new Error(`no test program in ${build}`);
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

// The background worker's time to make every kept part of a library again after a derivation change:
// a library whose worker kept every take's view part, search part and Changelog rows, copied into a
// fresh home, every one of those stamps made another derivation's (as a new program finds them), both
// files evicted, then the program started (pinned with --cores) and left until every part carries a
// current stamp again. Each round runs every program named, one after the other, with the load
// printed beside each; the program's processor time, disk reads and writes and peak memory (VmHWM)
// beside its time.
//
// Run: node bench/parts_remake.mjs --library=<folder holding the kept library> --program=<label>=<path>…
//        [--rounds=N] [--cores=0,1]
// (a kept year library: bench/report_cold's `report-cold-year` after its worker kept every part)
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { make_home, start_program } from "../tests/e2e/support.mjs";
import { derived_file, evict, library_files } from "./kept_library.mjs";

const arg = (name) => process.argv.filter((a) => a.startsWith(`--${name}=`)).map((a) => a.slice(name.length + 3));
const library = arg("library")[0];
const programs = arg("program").map((p) => ({ label: p.slice(0, p.indexOf("=")), path: p.slice(p.indexOf("=") + 1) }));
const ROUNDS = Number(arg("rounds")[0] ?? 1);
const CORES = arg("cores")[0];
if (!library || programs.length === 0) throw new Error("--library=<folder> and at least one --program=<label>=<path>");
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

const STALE_TABLES = ["report_view_parts", "report_search_parts", "changelog_sittings"];
const derived_sql = (data, text, timeout = 20_000) =>
  execFileSync("sqlite3", ["-cmd", `.timeout ${timeout}`, derived_file(data)], { input: text, encoding: "utf8" }).trim();

// How many of each table's rows carry a current stamp (a half-written Changelog head has none).
function current(data) {
  try {
    return derived_sql(data, STALE_TABLES.map((t) => `SELECT COUNT(*) FROM ${t} WHERE stamp NOT LIKE 'v0:%' AND stamp <> '';`).join("\n"), 5_000)
      .split("\n").map(Number);
  } catch {
    return STALE_TABLES.map(() => 0);
  }
}

function pinned(path) {
  if (!CORES) return path;
  const wrapper = join(tmpdir(), `parts-remake-${process.pid}-${Math.random().toString(36).slice(2)}.sh`);
  writeFileSync(wrapper, `#!/bin/sh\nexec taskset -c ${CORES} ${path} "$@"\n`);
  chmodSync(wrapper, 0o755);
  return wrapper;
}

const peak_mib = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
// What the program read from and wrote to the disk, in MiB.
const io_mib = (pid) => {
  const io = readFileSync(`/proc/${pid}/io`, "utf8");
  const field = (name) => Number(new RegExp(`${name}: (\\d+)`).exec(io)[1]) / (1 << 20);
  return { read: field("read_bytes"), written: field("write_bytes") };
};
// The processor time the program used (user + system), in seconds.
const cpu_seconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
};

console.log(`== parts_remake; ${ROUNDS} round(s)${CORES ? `, cores ${CORES}` : ""}; load ${load()}`);
for (let round = 1; round <= ROUNDS; round++)
  for (const { label, path } of programs) {
    const home = make_home("tavrin-parts-remake-");
    try {
      mkdirSync(home.data, { recursive: true });
      for (const f of library_files(library)) copyFileSync(join(library, f), join(home.data, f));
      const total = STALE_TABLES.map((t) => Number(derived_sql(home.data, `SELECT COUNT(*) FROM ${t};`)));
      // A derivation change: every stamp names another derivation.
      derived_sql(home.data, STALE_TABLES.map((t) => `UPDATE ${t} SET stamp = 'v0' || substr(stamp, instr(stamp, ':'));`).join("\n"));
      evict(home.data);
      const load_at_start = load();
      const t0 = performance.now();
      const program = await start_program(home, { program: pinned(path) });
      try {
        let made = current(home.data);
        while (made.some((n, i) => n < total[i])) {
          if (performance.now() - t0 > 1_800_000) throw new Error(`${label}: ${made} of ${total} remade in 30 min`);
          await sleep(2_000);
          made = current(home.data);
        }
        const seconds = (performance.now() - t0) / 1000;
        const io = io_mib(program.pid);
        console.log(`round ${round} ${label}: every part remade ${seconds.toFixed(1)} s after the start ` +
          `(${total.join(" / ")} view / search / Changelog); processor ${cpu_seconds(program.pid).toFixed(1)} s; ` +
          `disk read ${io.read.toFixed(0)} MiB, written ${io.written.toFixed(0)} MiB; ` +
          `peak ${peak_mib(program.pid).toFixed(0)} MiB; ` +
          `load at start ${load_at_start}, at the end ${load()}`);
      } finally {
        await program.stop();
      }
    } finally {
      home.remove();
    }
  }

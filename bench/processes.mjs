// What the benchmarks read of running processes from /proc: their trees, executables, processor time
// and resident memory. A process that ends meanwhile counts for nothing.

import { spawnSync } from "node:child_process";
import { readFileSync, readdirSync, readlinkSync } from "node:fs";

const CLOCK_TICKS = Number(spawnSync("getconf", ["CLK_TCK"]).stdout?.toString().trim()) || 100;

const read_or = (path, fallback) => {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return fallback;
  }
};

// /proc/<pid>/stat's fields after the command name (which may hold spaces).
const stat_fields = (pid) => {
  const stat = read_or(`/proc/${pid}/stat`, "");
  return stat ? stat.slice(stat.lastIndexOf(")") + 2).split(" ") : null;
};

// Every process's parent.
export function parents() {
  const parent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const fields = stat_fields(name);
    if (fields) parent.set(Number(name), Number(fields[1]));
  }
  return parent;
}

// The roots and everything they started.
export function tree(roots, parent = parents()) {
  const found = new Set(roots);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, ppid] of parent) if (found.has(ppid) && !found.has(pid)) found.add(pid), (grew = true);
  }
  return [...found];
}

export const executable = (pid) => {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return "";
  }
};

export const command_line = (pid) => read_or(`/proc/${pid}/cmdline`, "");

// The processor time the processes have used so far, in seconds (user and system, every thread).
export const cpu_seconds = (pids) =>
  pids.reduce((sum, pid) => {
    const fields = stat_fields(pid);
    return fields ? sum + (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS : sum;
  }, 0);

// The RSS of the processes in MiB: all of it, its anonymous part and its file-backed part.
export function rss_mib(pids) {
  const kib = { all: 0, anon: 0, file: 0 };
  const field = (status, name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
  for (const pid of pids) {
    const status = read_or(`/proc/${pid}/status`, "");
    kib.all += field(status, "VmRSS");
    kib.anon += field(status, "RssAnon");
    kib.file += field(status, "RssFile") + field(status, "RssShmem");
  }
  return { all: kib.all / 1024, anon: kib.anon / 1024, file: kib.file / 1024 };
}

// What the page holds and churns while capture runs, through door 2 in headless Chromium: the same page and
// stream as bench.mjs's door2 case, with every second the page's JavaScript heap (used), the renderer's and
// the program's RSS, the page's reads per command (calls, reply bytes; the replies are read twice for it)
// and its DOM mutations and elements; heap snapshots taken at start, after the idle time, half-way through
// sending and after it, each summarised by constructor (self size, count) against the one before, and kept
// when a folder is given. A diagnostic, not a figure: snapshots stop the page while they are taken.
// Run: TAVRIN_BUILD_DIR=build-bench taskset -c 0-5 node bench/capture_window/heap.mjs [empty|2M] [folder for snapshots]
// TAVRIN_BENCH_SNAPSHOTS=off takes none; TAVRIN_BENCH_EDIT_COUNTER=off, _RATE, _SECONDS and _IDLE_SECONDS as
// for bench.mjs.
import { spawn, spawnSync } from "node:child_process";
import { createWriteStream, readFileSync, readdirSync, readlinkSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "../../tests/e2e/support.mjs";
import { put_library, with_served_page } from "../served_page.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const RATE = Number(process.env.TAVRIN_BENCH_RATE ?? 10_000);
const SECONDS = Number(process.env.TAVRIN_BENCH_SECONDS ?? 30);
const IDLE_SECONDS = Number(process.env.TAVRIN_BENCH_IDLE_SECONDS ?? 30);
const SCENARIO = join(here, "../../tests/fixtures/scenarios/knobs.jsonl");
const big_case = process.argv[2] !== "empty";
const out = process.argv[3] ?? null;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const loadavg = () => readFileSync("/proc/loadavg", "utf8").trim();

function count_reads() {
  const page_fetch = window.fetch;
  const reads = (window.__reads = {});
  window.fetch = async (url, init) => {
    const m = /\/ipc\/([a-z_]+)$/.exec(String(url));
    const reply = await page_fetch(url, init);
    if (!m) return reply;
    const text = await reply.clone().text();
    const r = (reads[m[1]] ??= { calls: 0, bytes: 0 });
    r.calls++;
    r.bytes += text.length;
    return reply;
  };
}
function count_mutations() {
  window.__mutations = 0;
  const start = () => new MutationObserver((list) => (window.__mutations += list.length)).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  document.readyState === "loading" ? document.addEventListener("DOMContentLoaded", start) : start();
}
function refuse_edit_counter_reads() {
  const page_fetch = window.fetch;
  window.fetch = (url, init) =>
    /\/ipc\/(load_take_page|load_version_bundle)$/.test(String(url)) ? Promise.reject(new Error("edit counter off")) : page_fetch(url, init);
}
const SNAPSHOTS = process.env.TAVRIN_BENCH_SNAPSHOTS !== "off";
const tour_taken = () => localStorage.getItem("tavrin-studio.tour.v1") ?? localStorage.setItem("tavrin-studio.tour.v1", "finished");

function renderer_rss() {
  let kib = 0;
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cmd = readFileSync(`/proc/${name}/cmdline`, "utf8");
      if (!cmd.includes("--type=renderer") || !/chrom/.test(readlinkSync(`/proc/${name}/exe`))) continue;
      kib += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${name}/status`, "utf8"))?.[1] ?? 0);
    } catch {}
  }
  return kib / 1024;
}
const core_rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0) / 1024;

async function snapshot(cdp, file) {
  if (!SNAPSHOTS) return { total: 0, by: new Map() };
  const chunks = [];
  const on = (e) => chunks.push(e.chunk);
  cdp.on("HeapProfiler.addHeapSnapshotChunk", on);
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
  cdp.off("HeapProfiler.addHeapSnapshotChunk", on);
  const text = chunks.join("");
  if (out && file) {
    const w = createWriteStream(join(out, file));
    w.end(text);
  }
  return summarise(JSON.parse(text));
}

function summarise(snap) {
  const f = snap.snapshot.meta.node_fields;
  const types = snap.snapshot.meta.node_types[0];
  const [ti, ni, si] = ["type", "name", "self_size"].map((n) => f.indexOf(n));
  const by = new Map();
  let total = 0;
  for (let i = 0; i < snap.nodes.length; i += f.length) {
    const type = types[snap.nodes[i + ti]];
    const name = type === "string" || type === "concatenated string" || type === "sliced string" ? `(${type})` : `${type}:${snap.strings[snap.nodes[i + ni]].slice(0, 60)}`;
    const size = snap.nodes[i + si];
    total += size;
    const e = by.get(name) ?? { size: 0, n: 0 };
    e.size += size;
    e.n++;
    by.set(name, e);
  }
  return { total, by };
}

function compare(label, before, after) {
  console.log(`   heap snapshot ${label}: ${(after.total / 2 ** 20).toFixed(1)} MiB` + (before ? ` (${((after.total - before.total) / 2 ** 20).toFixed(1)} against the one before)` : ""));
  const rows = [...after.by].map(([name, e]) => ({ name, size: e.size, n: e.n, d: e.size - (before?.by.get(name)?.size ?? 0), dn: e.n - (before?.by.get(name)?.n ?? 0) }));
  rows.sort((a, b) => Math.abs(b.d) - Math.abs(a.d) || b.size - a.size);
  for (const r of rows.slice(0, 14))
    console.log(`     ${(r.size / 2 ** 20).toFixed(2).padStart(8)} MiB ${String(r.n).padStart(8)}  Δ ${(r.d / 2 ** 20).toFixed(2).padStart(7)} MiB ${String(r.dn).padStart(7)}  ${r.name}`);
}

const made = spawnSync(join(build, "bench", "big_library_file"), { encoding: "utf8" });
const big = made.stdout.trim();
console.log(`== heap: ${big_case ? "2M" : "empty"} library; ${RATE}/s for ${SECONDS} s after ${IDLE_SECONDS} s idle; load ${loadavg()}`);
await with_served_page(
  `(${tour_taken})(); (${count_mutations})(); ${process.env.TAVRIN_BENCH_EDIT_COUNTER === "off" ? `(${refuse_edit_counter_reads})();` : ""} (${count_reads})();`,
  async (page, program) => {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("HeapProfiler.enable");
    const from = Date.now();
    let phase = "idle";
    const reads_at = async () => page.evaluate(() => JSON.stringify({ ...window.__reads, mutations: window.__mutations, nodes: document.getElementsByTagName("*").length }));
    const timer = setInterval(async () => {
      try {
        const { usedSize } = await cdp.send("Runtime.getHeapUsage");
        const reads = JSON.parse(await reads_at());
        const tp = reads.load_take_page ?? { calls: 0, bytes: 0 };
        console.log(
          `   ${((Date.now() - from) / 1000).toFixed(0).padStart(3)} s ${phase.padEnd(5)} js heap ${(usedSize / 2 ** 20).toFixed(1).padStart(6)} MiB; renderer ${renderer_rss().toFixed(0)} MiB; program ${core_rss(program.pid).toFixed(0)} MiB; load_take_page ${tp.calls} (${(tp.bytes / 2 ** 20).toFixed(0)} MiB); list_saved_sessions ${reads.list_saved_sessions?.calls ?? 0} (${((reads.list_saved_sessions?.bytes ?? 0) / 2 ** 20).toFixed(1)} MiB); DOM mutations ${reads.mutations}, elements ${reads.nodes}`,
        );
      } catch {}
    }, 1000);
    const s0 = await snapshot(cdp, "0-start.heapsnapshot");
    compare("at start", null, s0);
    await sleep(IDLE_SECONDS * 1000);
    const s1 = await snapshot(cdp, "1-idle.heapsnapshot");
    compare("after idle", s0, s1);
    phase = "send";
    const sim = spawn(join(build, "live-sim"), [SCENARIO, "--port", String(program.capture), "--rate", String(RATE), "--seconds", String(SECONDS), "--stamp-send-time"], { stdio: "ignore" });
    const ended = new Promise((r) => sim.on("exit", r));
    await sleep((SECONDS * 1000) / 2);
    const s2 = await snapshot(cdp, "2-mid.heapsnapshot");
    compare("half-way", s1, s2);
    await ended;
    phase = "after";
    const s3 = await snapshot(cdp, "3-sent.heapsnapshot");
    compare("after sending", s2, s3);
    await sleep(10_000);
    clearInterval(timer);
    console.log(`   reads: ${await reads_at()}`);
  },
  { prepare: (home) => big_case && put_library(home, big) },
);
console.log(`== load at the end ${loadavg()}`);

// The Report model over generated takes beside JSON.parse of the same records, in the form the core
// sends them to the Report (one reply per take, events cut to what the Report reads), takes of at
// most 100,000 events each. The same texts go through the core's model too (bench/report_model_core.cpp,
// from the Release bench tree), whose figures are printed beside the script's.
// Run: node --expose-gc bench/report_model/bench.mjs [events] [runs]   (bundles the model with esbuild, which comes with vite, first)
// The core's program: REPORT_MODEL_CORE, else build-bench/bench/report_model_core in this tree.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { createRequire } from "node:module";
import { generate_take, report_take } from "./generate.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, "../../ui");
const esbuild = await import(pathToFileURL(createRequire(join(ui, "package.json")).resolve("esbuild")).href);

const out = mkdtempSync(join(tmpdir(), "report-model-bench-"));
const file = join(out, "model.mjs");
await esbuild.build({
  entryPoints: [join(ui, "src/lib/report-model/index.ts")],
  bundle: true,
  format: "esm",
  outfile: file,
  logLevel: "silent",
});
const model = await import(pathToFileURL(file).href);
rmSync(out, { recursive: true, force: true });

const events = Number(process.argv[2] ?? 100_000);
const runs = Number(process.argv[3] ?? 5);
const PER_TAKE = 100_000;
const texts = [];
for (let first = 0, k = 0; first < events; first += PER_TAKE, k++) {
  const n = Math.min(PER_TAKE, events - first);
  const take = generate_take(n, 7 + k, `take-gen-${k}`, 1_700_000_000_000 + k * 1_000_000_000, first);
  texts.push(JSON.stringify(report_take(take, model.PAYLOAD_TYPES)));
}
const bytes = texts.reduce((n, t) => n + t.length, 0);
const load = () => loadavg().map((l) => l.toFixed(1)).join(" ");
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const gc = globalThis.gc ?? (() => undefined);
// Processor time of this process, so other work on a shared machine does not skew the ratio.
const cpu_ms = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
};

// What the Report's first view reads (the Log and the Overview beside it); the rest of the report
// is made when a view asks for it, and "whole" reads every part.
// The Log spreads every evidence item and its filters read every track row's and work section's ids;
// the Overview types every item through every decision's ids.
const first_view = (r) => {
  let n = 0;
  for (const item of r.evidence.values()) n += item.atMs > 0 ? 1 : 0;
  for (const d of r.decisions) n += d.evidenceIds.length;
  for (const row of r.tracks) n += row.evidenceIds.length;
  for (const section of r.workSections) n += section.evidenceIds.length;
  return n;
};
const whole = (r) => [r.trust, r.ledger, r.lessons, r.series, r.chapters, r.analysis.sittings, r.analysis.trackCount, r.analysis.workCounts];
const parse_ms = [];
const report_ms = [];
const whole_ms = [];
let heap_mb = 0;
let decisions = 0;
// One run in a function of its own, so the records and report of the run before are garbage when
// the next one starts (a loop body's constants stay reachable until they are assigned again).
function run() {
  gc();
  let t = cpu_ms();
  const parsed = texts.map((text) => JSON.parse(text));
  parse_ms.push(cpu_ms() - t);
  const captures = parsed.map(model.from_bundle);
  gc();
  const before = process.memoryUsage().heapUsed;
  t = cpu_ms();
  const report = model.build_report(captures);
  first_view(report);
  report_ms.push(cpu_ms() - t);
  whole(report);
  whole_ms.push(cpu_ms() - t);
  heap_mb = Math.max(heap_mb, (process.memoryUsage().heapUsed - before) / 2 ** 20);
  decisions = report.decisions.length;
}
// The core's model over the same texts, one take per file, in a process of its own before the
// script's runs (the runs are in that process; its first also makes the process's memory).
const core_program = process.env.REPORT_MODEL_CORE ?? join(here, "../../build-bench/bench/report_model_core");
function run_core() {
  if (!existsSync(core_program)) return { missing: true };
  const dir = mkdtempSync(join(tmpdir(), "report-model-core-"));
  try {
    const files = texts.map((text, k) => {
      const file = join(dir, `take-${k}.json`);
      writeFileSync(file, text);
      return file;
    });
    const at_load = load();
    const out = execFileSync(core_program, ["--runs", String(runs), ...files], { encoding: "utf8", maxBuffer: 1 << 20 });
    return { ...JSON.parse(out), load: at_load };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
const core = run_core();

for (let i = 0; i < runs; i++) run();
const p = median(parse_ms);
const r = median(report_ms);
console.log(`== report_model_bench (${events} events in ${texts.length} takes, ${(bytes / 2 ** 20).toFixed(1)} MiB of records, median of ${runs}, processor time; load ${load()})`);
console.log(`JSON.parse      ${p.toFixed(1)} ms`);
const w = median(whole_ms);
console.log(`first view      ${r.toFixed(1)} ms  (${(r / p).toFixed(2)}× the parse; goal ≤ 2×)  ${decisions} decisions`);
console.log(`whole report    ${w.toFixed(1)} ms  (${(w / p).toFixed(2)}× the parse)`);
console.log(`report heap     ${heap_mb.toFixed(1)} MiB retained after the whole report (without --expose-gc: approximate)`);

if (core.missing) {
  console.log(`core            not run: ${core_program} is not built (cmake --build build-bench --target report_model_core)`);
} else {
  const of = (key) => median(core.runs.map((run) => run[key]));
  const range = (key) => {
    const list = core.runs.map((run) => run[key]);
    return `runs ${Math.min(...list).toFixed(0)}–${Math.max(...list).toFixed(0)} ms`;
  };
  const [first_run] = core.runs;
  const read = of("parse_cpu_ms");
  const build = of("build_cpu_ms");
  console.log(`-- the core's model on the same texts (report_model_core, Release, median of ${core.runs.length}, processor time; load ${core.load})`);
  console.log(`core read       ${read.toFixed(1)} ms  (wall ${of("parse_wall_ms").toFixed(1)} ms; ${(read / p).toFixed(2)}× JSON.parse; ${range("parse_cpu_ms")})  texts to records`);
  console.log(`core build      ${build.toFixed(1)} ms  (wall ${of("build_wall_ms").toFixed(1)} ms; ${(build / p).toFixed(2)}× JSON.parse, ${(build / r).toFixed(2)}× the script's first view; ${range("build_cpu_ms")})  ${first_run.decisions} decisions${first_run.decisions === decisions ? "" : ` (the script: ${decisions})`}`);
  console.log(`core first run  read ${first_run.parse_cpu_ms.toFixed(1)} ms, build ${first_run.build_cpu_ms.toFixed(1)} ms  (wall ${first_run.parse_wall_ms.toFixed(1)} + ${first_run.build_wall_ms.toFixed(1)} ms; memory new to the process)`);
  console.log(`core memory     peak RSS ${core.peak_rss_mib.toFixed(1)} MiB (the texts alone ${core.rss_with_texts_mib.toFixed(1)} MiB; with a run's records and report ${of("rss_mib").toFixed(1)} MiB)`);
}

// The Report model over generated takes of 100,000 events, beside JSON.parse of the same bundle text.
// Run: node --expose-gc bench/report_model/bench.mjs [events] [runs]   (bundles the model with esbuild, which comes with vite, first)
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { createRequire } from "node:module";
import { generate_take } from "./generate.mjs";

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
const text = JSON.stringify(generate_take(events));
const runs = Number(process.argv[3] ?? 7);
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const gc = globalThis.gc ?? (() => undefined);
// Processor time of this process, so other work on a shared machine does not skew the ratio.
const cpu_ms = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
};

const parse_ms = [];
const report_ms = [];
let heap_mb = 0;
let decisions = 0;
for (let i = 0; i < runs; i++) {
  gc();
  let t = cpu_ms();
  const bundle = JSON.parse(text);
  parse_ms.push(cpu_ms() - t);
  const captures = bundle.captures.map(model.from_bundle);
  gc();
  const before = process.memoryUsage().heapUsed;
  t = cpu_ms();
  const report = model.build_report(captures);
  report_ms.push(cpu_ms() - t);
  heap_mb = Math.max(heap_mb, (process.memoryUsage().heapUsed - before) / 2 ** 20);
  decisions = report.decisions.length;
}
const p = median(parse_ms);
const r = median(report_ms);
console.log(`== report_model_bench (${events} events, ${(text.length / 2 ** 20).toFixed(1)} MiB of records, median of ${runs}, processor time)`);
console.log(`JSON.parse      ${p.toFixed(1)} ms`);
console.log(`build_report    ${r.toFixed(1)} ms  (${(r / p).toFixed(2)}× the parse; goal ≤ 2×)  ${decisions} decisions`);
console.log(`report heap     ${heap_mb.toFixed(1)} MiB retained after building (without --expose-gc: approximate)`);

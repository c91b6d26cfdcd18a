// Runs the browser files side by side, one per two cores and at least two (TAVRIN_E2E_JOBS overrides), each as its own
// `node --test` process with a temporary folder of its own: the homes and ports a file makes never meet
// another file's, and its pages live in browser contexts of its own. A file's output is printed whole
// when it ends, the longest files (by their time in the last run) start first, and a file that hangs
// is stopped after TAVRIN_E2E_FILE_TIMEOUT seconds (default 900) and counted as failed.
// Usage: node run.mjs [file.test.mjs ...]   (no files: every *.test.mjs here)
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { artifacts, browser_options } from "./support.mjs";
import { buildHarness } from "./organizer_harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const files = process.argv.length > 2 ? process.argv.slice(2) : readdirSync(here).filter((f) => f.endsWith(".test.mjs"));
const cores = os.availableParallelism?.() ?? os.cpus().length;
// One file per two cores, and never fewer than two: with the organizer harness built before the files
// (not by each of them, side by side) two at a time on two loaded cores pass whole, but one per core on
// six loaded cores missed an organizer playback wait (docs/architecture.md, "Testing").
const jobs = Math.max(1, Number(process.env.TAVRIN_E2E_JOBS) || Math.max(2, Math.ceil(cores / 2)));
const timeout_s = Number(process.env.TAVRIN_E2E_FILE_TIMEOUT) || 900;

// Longest first, so no long file starts last; a file never timed before counts as long.
const times_file = join(artifacts, "e2e-times.json");
const last_times = existsSync(times_file) ? JSON.parse(readFileSync(times_file, "utf8")) : {};
const expected = (file) => last_times[basename(file)] ?? Infinity;
const queue = [...files].sort((a, b) => expected(b) - expected(a) || statSync(join(here, b)).size - statSync(join(here, a)).size);

// What is running now, so that a stopped run (Ctrl+C, a cancelled CI job) takes it along: the files
// and the browsers run in process groups of their own, which a terminal's signal does not reach.
const groups = new Set();
for (const signal of ["SIGINT", "SIGTERM"])
  process.on(signal, () => {
    for (const group of groups)
      try {
        process.kill(-group, "SIGKILL");
      } catch {}
    process.exit(130);
  });

function run_file(file, browser) {
  const tmp = mkdtempSync(join(os.tmpdir(), `tavrin-e2e-${basename(file, ".test.mjs")}-`));
  const started = Date.now();
  return new Promise((done) => {
    const child = spawn(process.execPath, ["--test", "--test-reporter=spec", file], {
      cwd: here,
      env: { ...process.env, TMPDIR: tmp, TAVRIN_E2E_BROWSER: browser },
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    groups.add(child.pid);
    let output = "";
    child.stdout.on("data", (c) => (output += c));
    child.stderr.on("data", (c) => (output += c));
    let timed_out = false;
    const timer = setTimeout(() => {
      timed_out = true;
      process.kill(-child.pid, "SIGKILL");
    }, timeout_s * 1000);
    child.on("close", (code) => {
      clearTimeout(timer);
      groups.delete(child.pid);
      // Whatever the file's programs left behind (its own process group) goes with its folder.
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {}
      rmSync(tmp, { recursive: true, force: true });
      if (timed_out) output += `\nstopped after ${timeout_s} s (TAVRIN_E2E_FILE_TIMEOUT)\n`;
      done({ file, ok: code === 0 && !timed_out, seconds: (Date.now() - started) / 1000, output });
    });
  });
}

const count = (output, what) => Number(output.match(new RegExp(`^ℹ ${what} (\\d+)$`, "m"))?.[1] ?? 0);
// The first failed test's message without its call stack, or the output's end when none is marked.
function first_failure(output) {
  const lines = output.split("\n");
  const start = lines.findIndex((l) => /^\s*✖ /.test(l) && !/^\s*✖ failing tests:/.test(l));
  let from = lines.slice(-12);
  if (start >= 0) {
    const next = lines.findIndex((l, i) => i > start && /^(ℹ |✔ |✖ )/.test(l));
    from = lines.slice(start, next >= 0 ? next : undefined);
  }
  const noise = /^\s+at |^\s*$|^\s*[{}]\s*$|^\s+(generatedMessage|code|operator):/;
  return from.filter((l) => !noise.test(l)).slice(0, 12).join("\n");
}
const skips = (output) => output.split("\n").map((l) => l.trim()).filter((l) => l.startsWith("﹣ "));

const began = Date.now();
// The organizer harness is built here, once, before any file starts: files that each found it out of
// date built it side by side, and one build emptying the folder left another file's page without its
// scripts (a page that never showed its first button).
buildHarness();
const results = [];
console.log(`browser tests: ${files.length} files, ${Math.min(jobs, files.length)} at a time`);
// Each worker keeps one Chromium for its files (each file's connection gets fresh contexts): starting
// one per file cost about a second of the two cores each time. One that died is started again.
const running = (server) => server && server.process().exitCode === null && server.process().signalCode === null;
await Promise.all(
  Array.from({ length: Math.min(jobs, files.length) }, async () => {
    let server;
    for (let file; (file = queue.shift()); ) {
      if (!running(server)) {
        server = await chromium.launchServer(browser_options);
        groups.add(server.process().pid);
      }
      const result = await run_file(file, server.wsEndpoint());
      results.push(result);
      console.log(`\n── ${file}: ${result.ok ? "passed" : "FAILED"} in ${result.seconds.toFixed(0)} s`);
      process.stdout.write(result.output);
    }
    await server?.close();
  }),
);

mkdirSync(artifacts, { recursive: true });
writeFileSync(times_file, JSON.stringify({ ...last_times, ...Object.fromEntries(results.map((r) => [basename(r.file), r.seconds])) }, null, 1));
const failed = results.filter((r) => !r.ok);
// A failed file's output scrolled by long before the end; its first failure is repeated here, where
// a log cut to its last lines still shows why.
for (const r of failed) console.log(`\n── why ${r.file} failed:\n${first_failure(r.output)}`);
const total = (what) => results.reduce((n, r) => n + count(r.output, what), 0);
const minutes = (Date.now() - began) / 60000;
console.log(`\nbrowser tests under Node ${process.version}: ${total("pass")} passed, ${total("fail")} failed, ${total("skipped")} skipped in ${files.length} files, ` +
  `${minutes.toFixed(1)} min with ${Math.min(jobs, files.length)} at a time`);
for (const r of results) for (const line of skips(r.output)) console.log(`  skipped in ${r.file}: ${line}`);
for (const r of failed) console.log(`  FAILED: ${r.file}`);
process.exit(failed.length ? 1 : 0);

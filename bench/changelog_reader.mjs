// The Changelog reader's opening of one long take: the reader's own code (reader/pages.ts and
// reader/reading.ts, bundled with esbuild) run under Node against the program through door 2, over a
// library of one take of EVENTS knob turns and clip edits (the big test library's rows, as
// bench/report_page sizes them; made once under BUILD/test-artifacts). Each of three rounds is cold:
// a program just started, the library's files evicted from the page cache (posix_fadvise DONTNEED).
// Printed: the open (the pages read and joined, then the reading's model: sittings and their Report,
// as the reader builds it), the core's RSS before, at its peak and 2 s after, beside the bare
// baseline of the same round, cold again: the same pages fetched one after another and parsed,
// without joining or building anything; and what load_version_bundle answers for the same take
// (refused past its bound). The processors and the load beside each.
//   TAVRIN_BUILD_DIR=build [taskset -c 0,1] node bench/changelog_reader.mjs [EVENTS]   (default 444,000)
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { FIGURE_TRIGGERS, kept_library, library_file, library_files } from "./kept_library.mjs";
import { artifacts, command_text, make_home, start_program } from "../tests/e2e/support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const EVENTS = Number(process.argv[2] ?? 444_000);
const loadavg = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const mib = (kib) => (kib / 1024).toFixed(0);

const ui = join(here, "../ui");
const esbuild = await import(pathToFileURL(createRequire(join(ui, "package.json")).resolve("esbuild")).href);
const bundled = join(tmpdir(), `changelog-reader-bench-${process.pid}.mjs`);
const entry = join(tmpdir(), `changelog-reader-entry-${process.pid}.ts`);
writeFileSync(
  entry,
  `export { read_take } from ${JSON.stringify(join(ui, "src/features/changelog/reader/pages.ts"))};\n` +
    `export { read_version } from ${JSON.stringify(join(ui, "src/features/changelog/reader/reading.ts"))};\n` +
    `export { PAYLOAD_TYPES } from ${JSON.stringify(join(ui, "src/lib/report-model/index.ts"))};\n`,
);
await esbuild.build({ entryPoints: [entry], bundle: true, format: "esm", platform: "node", outfile: bundled, logLevel: "silent" });
const { read_take, read_version, PAYLOAD_TYPES } = await import(pathToFileURL(bundled).href);
rmSync(bundled, { force: true });
rmSync(entry, { force: true });

// The big test library's rows (tests/support/big_library.hpp) for one take of EVENTS.
function library_sql() {
  const header = readFileSync(join(here, "../tests/support/big_library.hpp"), "utf8");
  return /R"sql\(([\s\S]*?)\)sql"/.exec(header)[1]
    .replace("n < 499", "n < 0")
    .replace("n < 1999999", `n < ${EVENTS - 1}`)
    .replaceAll("/ 4000", `/ ${EVENTS}`)
    .replaceAll("% 4000", `% ${EVENTS}`)
    .replace("+ 400000,", `+ ${EVENTS * 100},`);
}


// Made once: the program makes an empty library, the rows go in, the next start counts them.
async function prepared_library() {
  return kept_library(join(artifacts, `changelog-reader-${EVENTS}`), async (home) => {
    let program = await start_program(home);
    await program.stop();
    const setup = ["PRAGMA journal_mode = DELETE;", "PRAGMA synchronous = OFF;", ...FIGURE_TRIGGERS.map((t) => `DROP TRIGGER IF EXISTS ${t};`), "BEGIN;", library_sql(), "COMMIT;", "PRAGMA journal_mode = WAL;"];
    execFileSync("sqlite3", [library_file(home.data)], { input: setup.join("\n"), maxBuffer: 1 << 24 });
    program = await start_program(home);
    await program.stop();
  });
}

const rss_kib = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);

// The core's RSS sampled every 50 ms while `work` runs: before, peak and after.
async function watched(pid, work) {
  const before = rss_kib(pid);
  let peak = before;
  const timer = setInterval(() => (peak = Math.max(peak, rss_kib(pid))), 50);
  const from = performance.now();
  const result = await work();
  const seconds = (performance.now() - from) / 1000;
  clearInterval(timer);
  return { result, seconds, before, peak: Math.max(peak, rss_kib(pid)), after: rss_kib(pid) };
}

// Dirty pages cannot be dropped: each file is flushed, then let go of.
function evict(data) {
  const files = library_files(data).map((f) => join(data, f));
  execFileSync("python3", ["-c", "import os,sys\nfor p in sys.argv[1:]:\n fd=os.open(p,os.O_RDONLY)\n os.fsync(fd)\n os.posix_fadvise(fd,0,0,os.POSIX_FADV_DONTNEED)\n os.close(fd)", ...files]);
}

const rows = await prepared_library();
const home = make_home("tavrin-changelog-bench-");
mkdirSync(home.data, { recursive: true });
for (const f of readdirSync(rows)) if (f !== "done") copyFileSync(join(rows, f), join(home.data, f));
const cores = (() => {
  try {
    return execFileSync("taskset", ["-cp", String(process.pid)], { encoding: "utf8" }).split(":").pop().trim();
  } catch {
    return "?";
  }
})();
try {
  for (let round = 1; round <= 3; round++) {
    // Cold: the program just started and the library's files evicted from the page cache.
    const program = await start_program(home);
    try {
      const pid = program.pid;
      let largest = 0;
      let pages = 0;
      const command = (name, args) => command_text(program, name, args);
      const read_page = async (sessionId, after, following = false) => {
        const text = await command("load_take_page", {
          sessionId,
          afterTimestampMs: after?.timestamp_ms ?? null,
          afterEventId: after?.id ?? null,
          payloadTypes: PAYLOAD_TYPES,
          limit: 20_000,
          followingPages: following,
        });
        pages++;
        largest = Math.max(largest, text.length);
        return JSON.parse(text);
      };
      const take = JSON.parse(await command("list_saved_sessions", {})).find((t) => t.event_count >= EVENTS / 2);
      if (round === 1) {
        console.log(`== changelog_reader: one take of ${take.event_count.toLocaleString("en")} events; processors ${cores}; load ${loadavg()}`);
        // The projection is the background's to build; the reader finds it built.
        await command("materialize_session_schema", { sessionId: take.id });
      }
      evict(home.data);
      const started = loadavg();
      const open = await watched(pid, async () => {
        const from = performance.now();
        const held = await read_take(take.id, read_page);
        const saves = JSON.parse(await command("get_observed_saves", { sessionIds: [take.id] }));
        const pages_s = (performance.now() - from) / 1000;
        return { reading: read_version([take], [held.record], saves), pages_s, held };
      });
      const opened = { pages, largest };
      // A later reading of the same take (as while it is captured) starts from what this one held.
      const again_from = performance.now();
      await read_take(take.id, read_page, open.result.held);
      const again_s = (performance.now() - again_from) / 1000;
      await new Promise((done) => setTimeout(done, 2000));
      const settled = rss_kib(pid);
      const { reading, pages_s } = open.result;
      const edits = reading.sittings.reduce((n, s) => n + s.report.decisions.length, 0);
      evict(home.data);
      const bare = await watched(pid, async () => {
        let after = null;
        let page;
        do {
          page = await read_page(take.id, after);
          after = page.last;
        } while (page.more && after);
      });
      console.log(
        `-- round ${round} (load ${started} → ${loadavg()}), cold: open ${open.seconds.toFixed(2)} s (pages ${pages_s.toFixed(2)} s: ${opened.pages} pages, ` +
          `largest reply ${(opened.largest / 2 ** 20).toFixed(1)} MiB; model ${(open.seconds - pages_s).toFixed(2)} s: ${reading.sittings.length} sitting(s), ${edits.toLocaleString("en")} edits); ` +
          `core RSS ${mib(open.before)} → peak ${mib(open.peak)} (+${mib(open.peak - open.before)}) → ${mib(settled)} MiB 2 s after; ` +
          `read again from what it held ${(again_s * 1000).toFixed(0)} ms; ` +
          `bare: the same pages fetched one after another and parsed, cold, ${bare.seconds.toFixed(2)} s, core peak +${mib(bare.peak - bare.before)} MiB`,
      );
      if (round === 3) {
        const refused = await command("load_version_bundle", { sessionIds: [take.id] }).then(
          (text) => `answered ${(text.length / 2 ** 20).toFixed(1)} MiB`,
          (error) => `refused: ${String(error.message).slice(0, 200)}`,
        );
        console.log(`-- load_version_bundle on the same take: ${refused}`);
      }
    } finally {
      await program.stop();
    }
  }
} finally {
  home.remove();
}

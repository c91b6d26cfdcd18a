// The Changelog reader's opening of one long take: the reader's own code (reader/load.ts, which asks
// the core for each sitting's decisions, and the first screen's model: the sitting's groups by track
// and their folded lines, then every decision's search text), bundled with esbuild and run under Node
// against the program through door 2, over a library of one take of EVENTS knob turns and clip edits
// (the big test library's rows, as bench/report_page sizes them; made once under
// BUILD/test-artifacts). First the background worker is let make the take's projection and its
// kept sitting (the core's peak meanwhile printed), as a producer's closed take has them. Each of
// three rounds is then cold: a program just started, the library's files
// evicted from the page cache (posix_fadvise DONTNEED). Printed: the first page in order (each
// sitting's newest page and the saves answered, a program of its own), the first screen by track (the
// reader's first mode, as it opens: its reading, then whatever rest of each sitting it asks for before
// it groups, and the newest sitting's default view made) and the open (that, and the search texts),
// the reply's size, the core's RSS before, at its peak, 2 s after and once the reader closed, beside
// the bare baselines of the same round, cold again: the kept sitting's rows (its head and every decision)
// read by sqlite3, and the take's records fetched a page at a time
// (load_take_page, 20,000 events) and parsed, without joining or building anything (what reading the
// take in the page cost at least). Then 20 readings of one such page (about 7 MiB), four at a time,
// each left unread for 6 s and then read in 64 KiB pieces: how many came back cut. The processors and
// the load beside each. TAVRIN_READER_UI names another clone's ui/ (its node_modules beside) to run
// that build's reader against the same program, as a before beside an after.
//   TAVRIN_BUILD_DIR=build [TAVRIN_READER_UI=DIR] [taskset -c 0,1] node bench/changelog_reader.mjs [EVENTS]   (default 444,000)
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { derived_file, evict, FIGURE_TRIGGERS, kept_library, library_file } from "./kept_library.mjs";
import { artifacts, command_text, make_home, start_program } from "../tests/e2e/support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const EVENTS = Number(process.argv[2] ?? 444_000);
const loadavg = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const mib = (kib) => (kib / 1024).toFixed(0);

const ui = process.env.TAVRIN_READER_UI ?? join(here, "../ui");
const esbuild = await import(pathToFileURL(createRequire(join(ui, "package.json")).resolve("esbuild")).href);
const bundled = join(tmpdir(), `changelog-reader-bench-${process.pid}.mjs`);
const entry = join(tmpdir(), `changelog-reader-entry-${process.pid}.ts`);
writeFileSync(
  entry,
  `export { load_reading } from ${JSON.stringify(join(ui, "src/features/changelog/reader/load.ts"))};\n` +
    `export { BULK_DECISIONS, next_ask, with_sitting_page } from ${JSON.stringify(join(ui, "src/features/changelog/reader/reading.ts"))};\n` +
    `export { track_groups } from ${JSON.stringify(join(ui, "src/features/changelog/reader/body.ts"))};\n` +
    `export { fold_repeats, line_of, search_text } from ${JSON.stringify(join(ui, "src/lib/changelog-lines/index.ts"))};\n` +
    `export { PAYLOAD_TYPES } from ${JSON.stringify(join(ui, "src/lib/report-model/index.ts"))};\n`,
);
await esbuild.build({ entryPoints: [entry], bundle: true, format: "esm", platform: "node", outfile: bundled, logLevel: "silent" });
const { load_reading, BULK_DECISIONS, next_ask, with_sitting_page, track_groups, fold_repeats, line_of, search_text, PAYLOAD_TYPES } =
  await import(pathToFileURL(bundled).href);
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
// The reader's first screen of one sitting: its groups by track (newest first) and their folded lines.
function first_screen(sitting, meter) {
  const ctx = { underTrack: true, meter };
  let rows = 0;
  for (const g of track_groups(sitting.report.decisions, sitting.report.schema, true))
    rows += fold_repeats(g.decisions.map((d) => ({ track: d.track ?? null, atMs: d.atMs, line: line_of(d, ctx), decision: d }))).length;
  return rows;
}

// One reading of a command's reply whose body is left unread for `wait_ms`, then read in 64 KiB
// pieces: the bytes the headers promised and those that came.
function slow_reading(program, name, args, wait_ms) {
  return new Promise((done) => {
    const body = JSON.stringify(args);
    const asked = request(
      { host: "127.0.0.1", port: program.port, path: `/ipc/${name}`, method: "POST", highWaterMark: 1 << 16,
        headers: { "X-Tavrin-Token": program.token, "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body), Connection: "close" } },
      (reply) => {
        const promised = Number(reply.headers["content-length"] ?? -1);
        let got = 0;
        reply.pause();
        setTimeout(() => {
          reply.on("data", (piece) => {
            got += piece.length;
            reply.pause();
            setTimeout(() => reply.resume(), 2);
          });
          reply.on("end", () => done({ promised, got }));
          reply.on("error", () => done({ promised, got }));
          reply.on("aborted", () => done({ promised, got }));
          reply.resume();
        }, wait_ms);
      },
    );
    asked.on("error", () => done({ promised: -1, got: 0 }));
    asked.end(body);
  });
}

try {
  for (let round = 1; round <= 3; round++) {
    // Cold: the program just started and the library's files evicted from the page cache.
    let program = await start_program(home);
    try {
      let pid = program.pid;
      let largest = 0;
      let pages = 0;
      let replies = 0;
      let asks = 0;
      // How long the open waited on the core's answers (the rest is the page's own model).
      let answering = 0;
      const command = (name, args) => command_text(program, name, args);
      // The page's own calls, the sittings' replies counted.
      const call = async (name, args) => {
        const asked = performance.now();
        const text = await command(name, args);
        answering += performance.now() - asked;
        const value = JSON.parse(text);
        if (name === "load_changelog_sitting") {
          replies += text.length;
          asks++;
        }
        return value;
      };
      const read_page = async (sessionId, after) => {
        const text = await command("load_take_page", {
          sessionId,
          afterTimestampMs: after?.timestamp_ms ?? null,
          afterEventId: after?.id ?? null,
          payloadTypes: PAYLOAD_TYPES,
          limit: 20_000,
        });
        pages++;
        largest = Math.max(largest, text.length);
        return JSON.parse(text);
      };
      const takes = JSON.parse(await command("list_saved_sessions", {}));
      const take = takes.find((t) => t.event_count >= EVENTS / 2);
      if (round === 1) {
        console.log(`== changelog_reader: one take of ${take.event_count.toLocaleString("en")} events; processors ${cores}; load ${loadavg()}`);
        // The projection and the take's kept sitting are the background's to make; the reader finds
        // them made (the sitting waited for read-only, beside the program; the core's peak meanwhile
        // printed).
        const kept = await watched(pid, async () => {
          await command("materialize_session_schema", { sessionId: take.id });
          for (let waited = 0; waited < 600_000; waited += 500) {
            const stamped = execFileSync("sqlite3", ["-readonly", derived_file(home.data),
              `SELECT COUNT(*) FROM changelog_sittings WHERE session_id = '${take.id}' AND stamp <> ''`], { encoding: "utf8" }).trim();
            if (stamped === "1") return true;
            await new Promise((done) => setTimeout(done, 500));
          }
          return false;
        });
        console.log(`-- the worker ${kept.result ? "kept" : "did NOT keep"} the take's sitting after ${kept.seconds.toFixed(1)} s; ` +
          `core RSS ${mib(kept.before)} → peak ${mib(kept.peak)} (+${mib(kept.peak - kept.before)}) → ${mib(kept.after)} MiB (load ${loadavg()})`);
      }
      evict(home.data);
      const started = loadavg();
      // In order, newest first: the first page of each sitting, then a program of its own for the rest.
      let from = performance.now();
      const paged = await load_reading([take], call, () => null, true);
      const page_s = (performance.now() - from) / 1000;
      const page_edits = paged.sittings.reduce((n, s) => n + s.report.decisions.length, 0);
      await program.stop();
      program = await start_program(home);
      pid = program.pid;
      evict(home.data);
      answering = replies = asks = 0;
      const open = await watched(pid, async () => {
        from = performance.now();
        // By track (the reader's first mode), newest first, as the reader opens: its reading (a reader
        // that reads every edit at once asks for them whole), then the rest of each sitting it reads
        // before grouping (`useReading`'s `complete`), the newest sitting open.
        let reading = await load_reading([take], call, () => null, true, true);
        for (const s of reading.sittings)
          for (let report = s.report; !report.complete; ) {
            const answer = await call("load_changelog_sitting", { sessionIds: s.captureIds, ...next_ask(report, "head", BULK_DECISIONS) });
            const had = report.head.length;
            reading = with_sitting_page(reading, s.sessionId, answer);
            report = reading.sittings.find((x) => x.sessionId === s.sessionId).report;
            if (report.head.length <= had) break;
          }
        const rows = first_screen(reading.sittings[0], reading.meter);
        const screen_s = (performance.now() - from) / 1000;
        let texts = 0;
        for (const s of reading.sittings) for (const d of s.report.decisions) texts += search_text(d, d.evidenceText, { underTrack: false, meter: reading.meter }).length;
        return { reading, rows, screen_s, texts };
      });
      await new Promise((done) => setTimeout(done, 2000));
      const settled = rss_kib(pid);
      await command("close_report", {});
      await new Promise((done) => setTimeout(done, 1000));
      const closed = rss_kib(pid);
      const { reading, rows, screen_s } = open.result;
      const edits = reading.sittings.reduce((n, s) => n + s.report.decisions.length, 0);
      // The rows the open read, bare: the kept sitting's head and its decisions in order, by sqlite3, cold.
      evict(home.data);
      const rows_from = performance.now();
      execFileSync("sqlite3", ["-readonly", derived_file(home.data),
        `SELECT LENGTH(captures) + LENGTH(schema) FROM changelog_sittings WHERE session_id = '${take.id}';
         SELECT COUNT(*), SUM(LENGTH(decision)) FROM changelog_decisions WHERE session_id = '${take.id}' ORDER BY place;`], { encoding: "utf8" });
      const rows_s = (performance.now() - rows_from) / 1000;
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
        `-- round ${round} (load ${started} → ${loadavg()}), cold: first page in order ${page_s.toFixed(2)} s (${page_edits} edits), ` +
          `first screen by track ${screen_s.toFixed(2)} s (${rows} rows), open ${open.seconds.toFixed(2)} s ` +
          `(${reading.sittings.length} sitting(s), ${edits.toLocaleString("en")} edits, ${asks} ask(s), ${(replies / 2 ** 20).toFixed(1)} MiB of replies, ` +
          `the core's answers ${(answering / 1000).toFixed(2)} s of it); ` +
          `core RSS ${mib(open.before)} → peak ${mib(open.peak)} (+${mib(open.peak - open.before)}) → ${mib(settled)} MiB 2 s after → ${mib(closed)} MiB once closed; ` +
          `bare: the kept sitting's rows read by sqlite3, cold, ${rows_s.toFixed(2)} s; the take's ${pages} pages fetched one after another and parsed, cold, ${bare.seconds.toFixed(2)} s (largest ${(largest / 2 ** 20).toFixed(1)} MiB), core peak +${mib(bare.peak - bare.before)} MiB`,
      );
      if (round === 3) {
        const readings = [];
        for (let i = 0; i < 20; i += 4)
          readings.push(
            ...(await Promise.all(
              Array.from({ length: 4 }, () =>
                slow_reading(program, "load_take_page", { sessionId: take.id, payloadTypes: PAYLOAD_TYPES, limit: 20_000 }, 6000),
              ),
            )),
          );
        const cut = readings.filter((r) => r.promised <= 0 || r.got !== r.promised).length;
        console.log(
          `-- 20 readings of one page (${(readings[0].promised / 2 ** 20).toFixed(1)} MiB), four at a time, each left unread 6 s then read in 64 KiB pieces (load ${loadavg()}): ${cut} cut`,
        );
      }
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

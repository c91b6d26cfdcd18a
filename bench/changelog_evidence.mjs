// A Changelog card's evidence ("Review N edits") first asked cold on the long take of
// bench/changelog_reader.mjs (its kept library, made by that bench once under BUILD/test-artifacts),
// through door 2. The background worker is first let keep the take's sitting and cards; then each
// round starts the program, evicts the library and its derived file from the page cache and asks
// `load_changelog_evidence` for the decision with the largest card, then (evicted again)
// `find_changelog_evidence` for that card's last item. Beside each: the bare floor, that card's row
// read cold by sqlite3 alone. The last round also asks with the take's kept rows marked unfinished,
// so the card is built as before (the same answer expected). The processors, load and core RSS
// printed beside each figure.
//   TAVRIN_BUILD_DIR=build [taskset -c 0,1] node bench/changelog_evidence.mjs [EVENTS] [ROUNDS]
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { derived_file, evict } from "./kept_library.mjs";
import { artifacts, command_text, make_home, start_program } from "../tests/e2e/support.mjs";

const EVENTS = Number(process.argv[2] ?? 444_000);
const ROUNDS = Number(process.argv[3] ?? 2);
const loadavg = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const rss_mib = (pid) => (Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0) / 1024).toFixed(0);
const rows = join(artifacts, `changelog-reader-${EVENTS}`);
if (!existsSync(join(rows, "done"))) throw new Error(`no kept library at ${rows}: run bench/changelog_reader.mjs ${EVENTS} once first`);

const sql = (home, query) => execFileSync("sqlite3", ["-readonly", derived_file(home.data), query], { encoding: "utf8", maxBuffer: 1 << 28 }).trim();
async function timed(work) {
  const from = performance.now();
  const result = await work();
  return { result, seconds: (performance.now() - from) / 1000 };
}

const home = make_home("tavrin-changelog-evidence-bench-");
mkdirSync(home.data, { recursive: true });
for (const f of readdirSync(rows)) if (f !== "done") copyFileSync(join(rows, f), join(home.data, f));
const cores = execFileSync("taskset", ["-cp", String(process.pid)], { encoding: "utf8" }).split(":").pop().trim();
try {
  let take;
  let decision;
  let item;
  {
    const program = await start_program(home);
    try {
      const command = (name, args) => command_text(program, name, args);
      take = JSON.parse(await command("list_saved_sessions", {})).find((t) => t.event_count >= EVENTS / 2);
      const kept = await timed(async () => {
        await command("materialize_session_schema", { sessionId: take.id });
        for (let waited = 0; waited < 1_200_000; waited += 1000) {
          const made = sql(home, `SELECT COUNT(*) FROM changelog_sittings s WHERE session_id = '${take.id}' AND stamp <> '' ` +
            `AND EXISTS (SELECT 1 FROM changelog_evidence WHERE session_id = s.session_id)`);
          if (made === "1") return true;
          await new Promise((done) => setTimeout(done, 1000));
        }
        return false;
      });
      const [cards, bytes, largest] = sql(home, `SELECT COUNT(*), SUM(length(items)), MAX(length(items)) FROM changelog_evidence WHERE session_id = '${take.id}'`).split("|").map(Number);
      decision = sql(home, `SELECT decision_id FROM changelog_evidence WHERE session_id = '${take.id}' ORDER BY length(items) DESC LIMIT 1`);
      const card = JSON.parse(await command("load_changelog_evidence", { sessionIds: [take.id], decisionId: decision }));
      item = card.at(-1).id;
      console.log(`== changelog_evidence: one take of ${take.event_count.toLocaleString("en")} events; processors ${cores}; ` +
        `the worker ${kept.result ? "kept" : "did NOT keep"} its cards after ${kept.seconds.toFixed(0)} s; ${cards} cards, ` +
        `${(bytes / 2 ** 20).toFixed(1)} MiB in all, the largest ${(largest / 2 ** 20).toFixed(2)} MiB (${card.length} items); ` +
        `derived file ${(statSync(derived_file(home.data)).size / 2 ** 20).toFixed(0)} MiB (load ${loadavg()})`);
    } finally {
      await program.stop();
    }
  }
  for (let round = 1; round <= ROUNDS; round++) {
    const program = await start_program(home);
    try {
      const command = (name, args) => command_text(program, name, args);
      const before = rss_mib(program.pid);
      evict(home.data);
      const started = loadavg();
      const card = await timed(() => command("load_changelog_evidence", { sessionIds: [take.id], decisionId: decision }));
      evict(home.data);
      const found = await timed(() => command("find_changelog_evidence", { sessionIds: [take.id], evidenceId: item }));
      evict(home.data);
      const bare = await timed(() => sql(home, `SELECT length(items) FROM changelog_evidence WHERE session_id = '${take.id}' AND decision_id = '${decision}'`));
      let built = "";
      if (round === ROUNDS) {
        execFileSync("sqlite3", [derived_file(home.data), `UPDATE changelog_sittings SET stamp = '' WHERE session_id = '${take.id}'`]);
        evict(home.data);
        const asked = await timed(() => command("load_changelog_evidence", { sessionIds: [take.id], decisionId: decision }));
        built = `; built as before (rows marked unfinished) ${asked.seconds.toFixed(2)} s, ` +
          `${asked.result === card.result ? "the same answer" : "A DIFFERENT ANSWER"}`;
      }
      console.log(`-- round ${round} (load ${started} → ${loadavg()}), cold: load_changelog_evidence ${card.seconds.toFixed(2)} s ` +
        `(${(card.result.length / 2 ** 20).toFixed(2)} MiB), find_changelog_evidence ${found.seconds.toFixed(2)} s (${found.result === JSON.stringify(decision) ? "its decision" : "ANOTHER: " + found.result.slice(0, 80)}); ` +
        `bare: the card's row read by sqlite3 ${bare.seconds.toFixed(2)} s; core RSS ${before} → ${rss_mib(program.pid)} MiB${built}`);
    } finally {
      await program.stop();
    }
  }
} finally {
  home.remove();
}

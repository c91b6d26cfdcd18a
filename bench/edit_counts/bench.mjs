// The edit counter's cost in the page: a generated take cut into 5,000-event pages in the form
// load_take_page sends them, folded in by `PagedSittingCount` — the take counted from the start,
// then a refresh after it grew — beside JSON.parse of the same page texts (the floor: the page has
// to read them) and the Report's whole recount (`change_count`) of the same records. Processor
// time of this process, median of the runs. "knobs": the take holds only its knob turns (as live-sim
// sends them), else the generator's evening (notes, clips, structure among the turns).
// Run: node --expose-gc bench/edit_counts/bench.mjs [events] [grown] [runs] [knobs]   (bundles the counter with esbuild first)
import { mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { createRequire } from "node:module";
import { generate_take, report_take } from "../report_model/generate.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, "../../ui");
const esbuild = await import(pathToFileURL(createRequire(join(ui, "package.json")).resolve("esbuild")).href);
const out = mkdtempSync(join(tmpdir(), "edit-counts-bench-"));
const file = join(out, "counter.mjs");
await esbuild.build({
  stdin: {
    contents: `export { PagedSittingCount } from "./lib/edit-counts/sittingCount";
               export { change_count, from_bundle, PAYLOAD_TYPES } from "./lib/report-model";`,
    resolveDir: join(ui, "src"),
    loader: "ts",
  },
  bundle: true,
  format: "esm",
  outfile: file,
  logLevel: "silent",
});
const lib = await import(pathToFileURL(file).href);
rmSync(out, { recursive: true, force: true });

const numbers = process.argv.slice(2).filter((a) => a !== "knobs");
const knobs = process.argv.includes("knobs");
const events = Number(numbers[0] ?? 200_000);
const grown = Number(numbers[1] ?? 150_000);
const runs = Number(numbers[2] ?? 3);
const PAGE = 5_000;
const TAKE = "take-gen";

const source_of = (id) => id.slice(id.lastIndexOf(id.startsWith("pc::") ? ":" : "-") + 1);

// The take as the core holds it once grown, cut as the page asks for it, its records by source event.
function knob_turns(bundle) {
  const [c] = bundle.captures;
  const kept = c.session.events.filter((e) => e.type === "parameter_changed");
  return { captures: [{ ...c, session: { ...c.session, events: kept }, note_edits: [], clip_events: [] }] };
}
const generated = generate_take(knobs ? Math.ceil((events + grown) / 0.68) : events + grown, 7, TAKE);
const capture = report_take(knobs ? knob_turns(generated) : generated, lib.PAYLOAD_TYPES);
if (capture.session.events.length < events + grown) throw new Error("the generated take is too short");
capture.session.events.length = events + grown;
const stored = new Set(capture.session.events.map((e) => e.id));
for (const key of ["changes", "note_edits", "clip_events"]) capture[key] = capture[key].filter((r) => stored.has(source_of(r.id)));
const by_source = (list) => {
  const map = new Map();
  for (const r of list) map.set(source_of(r.id), [...(map.get(source_of(r.id)) ?? []), r]);
  return map;
};
const changes = by_source(capture.changes);
const notes = by_source(capture.note_edits);
const clips = by_source(capture.clip_events);
const { events: all, ...row } = capture.session;

// Page texts of the take when it held `held` events, under the cursor each follows, from the page
// that starts at event `from` on.
function page_texts(held, from = 0) {
  const texts = new Map();
  for (let first = from, after = from ? cursor(all[from - 1]) : "start"; first < held || first === from; first += PAGE) {
    const page = all.slice(first, Math.min(first + PAGE, held));
    const last = page.at(-1);
    const records = (map) => page.flatMap((e) => map.get(e.id) ?? []);
    texts.set(
      after,
      JSON.stringify({
        session: { ...row, event_count: page.length, events: page },
        schema: capture.schema,
        changes: records(changes),
        note_edits: records(notes),
        clip_events: records(clips),
        moments: [],
        last: last ? { timestamp_ms: last.timestamp_ms, id: Number(last.id) } : null,
        more: first + PAGE < held,
        total: held,
      }),
    );
    if (!last) break;
    after = cursor(last);
  }
  return texts;
}
function cursor(e) {
  return `${e.timestamp_ms}/${e.id}`;
}

// The page's own read of a reply (useEditCounting's `read_page`).
function source(texts, parsed) {
  return async (_take, after) => {
    const text = texts.get(after ? `${after.timestamp_ms}/${after.id}` : "start");
    const page = JSON.parse(text);
    parsed.bytes += text.length;
    const record = lib.from_bundle(page);
    return { ...record, take: record.session, last: page.last, more: page.more, total: page.total };
  };
}

const cpu_ms = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
};
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const gc = globalThis.gc ?? (() => undefined);

const before = page_texts(events);
// The grown take's pages after the ones the first count read.
const newer = page_texts(events + grown, events);
const parse_all = (texts) => {
  const t = cpu_ms();
  for (const text of texts.values()) JSON.parse(text);
  return cpu_ms() - t;
};

const cold = [], cold_parse = [], refresh = [], refresh_parse = [], whole = [];
let counted = 0, recount = 0, cold_bytes = 0, refresh_bytes = 0;
for (let i = 0; i < runs; i++) {
  gc();
  cold_parse.push(parse_all(before));
  refresh_parse.push(parse_all(newer));
  gc();
  const counter = new lib.PagedSittingCount([TAKE]);
  const read = { bytes: 0 };
  let t = cpu_ms();
  await counter.refresh(source(before, read));
  cold.push(cpu_ms() - t);
  cold_bytes = read.bytes;
  read.bytes = 0;
  t = cpu_ms();
  counted = await counter.refresh(source(newer, read));
  refresh.push(cpu_ms() - t);
  refresh_bytes = read.bytes;
  gc();
  t = cpu_ms();
  recount = lib.change_count([lib.from_bundle({ ...capture, session: { ...capture.session } })]);
  whole.push(cpu_ms() - t);
}
if (counted !== recount) throw new Error(`the counter's ${counted} is not the full recount's ${recount}`);

const mib = (n) => `${(n / 2 ** 20).toFixed(1)} MiB`;
const line = (label, fold, parse, bytes, n) =>
  `${label.padEnd(22)} ${fold.toFixed(0).padStart(6)} ms  beside ${parse.toFixed(0)} ms to parse its ${mib(bytes)} (${(fold / parse).toFixed(2)}×; fold alone ${(((fold - parse) / n) * 1000).toFixed(1)} µs/event)`;
console.log(`== edit_counts_bench (${knobs ? "knob turns only, " : ""}${events} events, grown by ${grown}, ${PAGE}-event pages, median of ${runs}, processor time; load ${loadavg().map((l) => l.toFixed(1)).join(" ")})`);
console.log(line("count from the start", median(cold), median(cold_parse), cold_bytes, events));
console.log(line(`refresh after +${grown}`, median(refresh), median(refresh_parse), refresh_bytes, grown));
console.log(`${"full recount".padEnd(22)} ${median(whole).toFixed(0).padStart(6)} ms  (change_count over the ${events + grown} records, parsed)  count ${counted}`);

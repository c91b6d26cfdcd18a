// The Changelog reader's sitting as the core builds it (load_changelog_sitting, through the test tool
// tavrin_report_model_dump --changelog) against the interface's own model (its Report model built over
// the same reply texts, as the reader built it before), on the model's test shapes, randomized takes
// and a realistic evening: the decisions the reader holds, and every line the screen shows from them
// (each read mode's groups and folded rows, the cards' shapes and kinds, the search texts, the final
// view). A failing case's reply texts are left in BUILD/test-artifacts/changelog-parity/<case>/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { describe_difference, first_difference, load_model } from "./report_model_dump.mjs";
import { fixture_cases, random_case, realistic_cases, reply_text } from "./report_model_takes.mjs";
import { artifact, build } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, "../../ui");
const tool = join(build, "tests", "tavrin_report_model_dump");
const tmp = mkdtempSync(join(tmpdir(), "changelog-parity-"));
process.on("exit", () => rmSync(tmp, { recursive: true, force: true }));

// The reader's own modules (lines, bodies, final view, reading), bundled with esbuild.
async function load_reader() {
  const esbuild = await import(pathToFileURL(createRequire(join(ui, "package.json")).resolve("esbuild")).href);
  const file = join(tmp, "reader.mjs");
  const reader = join(ui, "src/features/changelog/reader");
  await esbuild.build({
    stdin: {
      contents: [
        'export * from "../../../lib/changelog-lines/index.ts";',
        'export { time_items, track_groups, type_groups } from "./body.ts";',
        'export { final_view } from "./final.ts";',
        'export { meter_of, sample_source } from "./reading.ts";',
      ].join("\n"),
      resolveDir: reader,
      loader: "ts",
    },
    bundle: true,
    format: "esm",
    platform: "node",
    outfile: file,
    logLevel: "silent",
  });
  return import(pathToFileURL(file).href);
}

const model = await load_model();
const r = await load_reader();

// Missing and null read alike on both sides.
function without_missing(v) {
  if (Array.isArray(v)) return v.map(without_missing);
  if (v === null || typeof v !== "object") return v;
  return Object.fromEntries(Object.entries(v).filter(([, x]) => x !== null && x !== undefined).map(([k, x]) => [k, without_missing(x)]));
}

// Note edits' facts the reader never shows and the core's records do not keep (its cards show the note
// counts and the pitch range).
const UNSHOWN_NOTE_FACTS = ["distinct_pitches", "velocity_mean", "length_beats", "arrangement_start_beats", "arrangement_end_beats"];
const shown_facts = (d) =>
  d.facts.of === "midi"
    ? { ...d, facts: { ...d.facts, edit: Object.fromEntries(Object.entries(d.facts.edit).filter(([k]) => !UNSHOWN_NOTE_FACTS.includes(k))) } }
    : d;

// What the screen shows of one sitting's answer: every decision's line, card and search text, the
// folded rows of each read mode (both orders) and the final view.
function screen(answer) {
  const meter = r.meter_of(answer.captures);
  const plain = { underTrack: false, meter };
  const under = { underTrack: true, meter };
  const schema = answer.schema;
  const decisions = answer.decisions.map(shown_facts);
  const rows = (list, ctx) =>
    r.fold_repeats(list.map((d) => ({ track: d.track ?? null, atMs: d.atMs, line: r.line_of(d, ctx), decision: d }))).map(
      (run) => `${run.items[0].decision.id} ×${run.items.length} ${r.full_text(run.line)}`,
    );
  const modes = {};
  for (const newestFirst of [true, false]) {
    const edits = r.time_items(decisions, [], [], false, newestFirst).filter((i) => i.kind === "edit").map((i) => i.decision);
    modes[newestFirst ? "newest" : "oldest"] = {
      time: rows(edits, plain),
      track: r.track_groups(decisions, schema, newestFirst).map((g) => ({ ...g, decisions: undefined, rows: rows(g.decisions, under) })),
      type: r.type_groups(decisions, plain, newestFirst).map((g) => ({ ...g, decisions: undefined, rows: rows(g.decisions, plain) })),
    };
  }
  return without_missing({
    meter,
    decisions: decisions.map((d) => ({
      decision: d,
      line: r.line_of(d, plain),
      underTrack: r.full_text(r.line_of(d, under)),
      category: r.category_of(d, r.line_of(d, plain)),
      kind: r.kind_label(d),
      shape: r.shape_of(d),
      search: r.search_text(d, d.evidenceText, plain),
    })),
    modes,
    final: [false, true].map((full) => r.final_view(decisions, schema, plain, full).map((t) => ({ ...t, lines: t.lines.map((l) => [r.full_text(l.line), l.decision?.id]) }))),
  });
}

// Both screens of one case's reply texts read as one sitting.
async function both(texts) {
  const dir = join(tmp, String(Math.random()).slice(2));
  mkdirSync(dir);
  const files = texts.map((t, i) => {
    const f = join(dir, `take-${i}.json`);
    writeFileSync(f, t);
    return f;
  });
  const run = spawnSync(tool, ["--changelog", ...files], { encoding: "utf8", maxBuffer: 1 << 30 });
  rmSync(dir, { recursive: true, force: true });
  if (run.status !== 0) return { error: `the dump tool failed (${run.status ?? run.signal}): ${run.stderr.trim().slice(0, 2000)}` };
  const records = texts.map((t) => model.from_bundle(JSON.parse(t)));
  let ts;
  try {
    ts = screen(await r.sample_source(records).read(records.map((c) => c.session.id)));
  } catch (e) {
    return { error: `the interface's model failed: ${e.stack}` };
  }
  try {
    return { ts, cpp: screen(JSON.parse(run.stdout)) };
  } catch (e) {
    return { error: `the core's sitting failed on screen (${e.message}): ${run.stdout.slice(0, 300)}` };
  }
}

async function compare_all(cases) {
  assert.ok(existsSync(tool), `${tool} is not built (ninja -C ${build} tavrin_report_model_dump)`);
  const failures = [];
  for (const c of cases) {
    const texts = c.takes.map((t) => reply_text(t, model.PAYLOAD_TYPES));
    const { error, ts, cpp } = await both(texts);
    const d = error ? null : first_difference(ts, cpp);
    if (!error && !d) continue;
    const dir = artifact(join("changelog-parity", c.name.replace(/[^\w.-]+/g, "_").slice(0, 80)));
    mkdirSync(dir, { recursive: true });
    texts.forEach((t, i) => writeFileSync(join(dir, `take-${i}.json`), t));
    failures.push(`── ${c.name} (replies in ${dir}):\n${error ?? describe_difference(d, ts, cpp)}`);
  }
  assert.equal(failures.length, 0, `${failures.length} of ${cases.length} cases differ:\n${failures.slice(0, 5).join("\n")}`);
}

test("the core's Changelog sitting reads the model's test shapes as the interface's model does", async () => {
  await compare_all(fixture_cases(model.fixtures));
});

test("the core's Changelog sitting reads randomized takes as the interface's model does", async () => {
  await compare_all(Array.from({ length: Number(process.env.CHANGELOG_PARITY_SEEDS) || 40 }, (_, i) => random_case(i + 1, model.PAYLOAD_TYPES)));
});

test("the core's Changelog sitting reads a realistic evening as the interface's model does", async () => {
  await compare_all(realistic_cases());
});

// The core's Report model against the interface's, on the same reply texts: the model's test shapes,
// randomized takes and a realistic evening, each compared field by field (the first differing path
// named, with the record around it). Both print the canonical report JSON: the core through its test
// tool tavrin_report_model_dump, the interface through report_model_dump.mjs. The Report's first view
// is compared the same way: the view, the lines of the Log's filters and the items of periods and work
// types (each whole and a page at a time, the core's pages also checked against its own whole
// answer), at a `now` after the latest item and one inside a take still open (the core's through the
// tool's --view, the interface's through features/report/view.ts).
//   REPORT_PARITY_PARTS=activities,evidence   compare only these parts (session, activities, evidence,
//                                             decisions, tracks, workSections)
//   REPORT_PARITY_SEEDS=200                   how many random seeds (default 60); "17" alone: REPORT_PARITY_SEED=17
// A failing case's reply texts are left in BUILD/test-artifacts/report-parity/<case>/ for rerunning
// both dumps on them by hand.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { artifact, build } from "./support.mjs";
import { canonical_report, canonical_view_dump, describe_difference, first_difference, load_model, paging_difference, parts_of, PARTS, view_queries } from "./report_model_dump.mjs";
import { fixture_cases, random_case, realistic_cases, reply_text } from "./report_model_takes.mjs";

const tool = join(build, "tests", "tavrin_report_model_dump");
const parts = parts_of(process.env.REPORT_PARITY_PARTS);

const model = await load_model();
const tmp = mkdtempSync(join(tmpdir(), "report-parity-"));
process.on("exit", () => rmSync(tmp, { recursive: true, force: true }));

// Both reports of one case's reply texts, each cut to the parts compared.
function both_reports(texts) {
  const dir = join(tmp, String(Math.random()).slice(2));
  mkdirSync(dir);
  const files = texts.map((t, i) => {
    const f = join(dir, `take-${i}.json`);
    writeFileSync(f, t);
    return f;
  });
  const run = spawnSync(tool, files, { encoding: "utf8", maxBuffer: 1 << 30 });
  rmSync(dir, { recursive: true, force: true });
  if (run.status !== 0) return { error: `the dump tool failed (${run.status ?? run.signal}): ${run.stderr.trim().slice(0, 2000)}` };
  const keys = parts.flatMap((p) => PARTS[p]);
  const only = (r) => Object.fromEntries(keys.filter((k) => k in r).map((k) => [k, r[k]]));
  let ts;
  try {
    ts = only(canonical_report(model.build_report(texts.map((t) => model.from_bundle(JSON.parse(t)))), parts));
  } catch (e) {
    return { error: `the interface's model failed: ${e.stack}` };
  }
  let printed;
  try {
    printed = JSON.parse(run.stdout);
  } catch (e) {
    return { error: `the dump tool printed no JSON (${e.message}): ${run.stdout.slice(0, 300)}` };
  }
  return { ts, cpp: only(without_missing(printed)) };
}

// Both answers to the view's queries (see view_queries) over one case's reply texts: the core's
// through the dump tool's --view, the interface's through view.ts.
function both_views(texts) {
  let ts;
  let queries;
  try {
    const captures = texts.map((t) => model.from_bundle(JSON.parse(t)));
    const report = model.build_report(captures);
    const sessions = model.view.sessions_of(captures);
    queries = view_queries(model, report, sessions);
    ts = canonical_view_dump(model, report, sessions, queries);
  } catch (e) {
    return { error: `the interface's view failed: ${e.stack}` };
  }
  const dir = join(tmp, String(Math.random()).slice(2));
  mkdirSync(dir);
  const asked = join(dir, "queries.json");
  writeFileSync(asked, JSON.stringify(queries));
  const files = texts.map((t, i) => {
    const f = join(dir, `take-${i}.json`);
    writeFileSync(f, t);
    return f;
  });
  const run = spawnSync(tool, ["--view", asked, ...files], { encoding: "utf8", maxBuffer: 1 << 30 });
  rmSync(dir, { recursive: true, force: true });
  if (run.status !== 0) return { error: `the dump tool failed (${run.status ?? run.signal}): ${run.stderr.trim().slice(0, 2000)}` };
  let cpp;
  try {
    cpp = without_missing(JSON.parse(run.stdout));
  } catch (e) {
    return { error: `the dump tool printed no JSON (${e.message}): ${run.stdout.slice(0, 300)}` };
  }
  // The core's pages must cut its own whole answer, not merely agree with the interface's.
  const paging = paging_difference(queries, cpp);
  return paging ? { error: `a page of the core's items is not the slice of the whole: ${paging}`, queries } : { ts, cpp, queries };
}

// The core writes no missing values; were it to write null for one, it reads as left out.
function without_missing(v) {
  if (Array.isArray(v)) return v.map(without_missing);
  if (v === null || typeof v !== "object") return v;
  return Object.fromEntries(Object.entries(v).filter(([, x]) => x !== null).map(([k, x]) => [k, without_missing(x)]));
}

const need_tool = () => assert.ok(existsSync(tool), `${tool} is not built (ninja -C ${build} tavrin_report_model_dump)`);

// Every case compared; the cases that differ listed with their first difference (their texts kept).
// (`both`: both_reports or both_views; with the view, its queries are kept beside the replies.)
function compare_all(cases, both = both_reports, what = `parts: ${parts.join(", ")}`) {
  need_tool();
  const failures = [];
  for (const c of cases) {
    const texts = c.takes.map((t) => reply_text(t, c.lean === false ? undefined : model.PAYLOAD_TYPES));
    const { error, ts, cpp, queries } = both(texts);
    const d = error ? null : first_difference(ts, cpp);
    if (!error && !d) continue;
    const dir = artifact(join("report-parity", (both === both_views ? "view " : "") + c.name.replace(/[^\w.-]+/g, "_").slice(0, 80)));
    mkdirSync(dir, { recursive: true });
    texts.forEach((t, i) => writeFileSync(join(dir, `take-${i}.json`), t));
    if (queries) writeFileSync(join(dir, "queries.json"), JSON.stringify(queries));
    failures.push(`── ${c.name} (replies in ${dir}):\n${error ?? describe_difference(d, ts, cpp)}`);
  }
  assert.equal(failures.length, 0, `${failures.length} of ${cases.length} cases differ (${what}):\n${failures.slice(0, 5).join("\n")}`);
}

const compare_views = (cases) => compare_all(cases, both_views, "the first view, its lines and items");

const seeds = (() => {
  if (process.env.REPORT_PARITY_SEED) return [Number(process.env.REPORT_PARITY_SEED)];
  const n = Number(process.env.REPORT_PARITY_SEEDS) || 60;
  return Array.from({ length: n }, (_, i) => i + 1);
})();

test("the core's Report model reads the model's test shapes as the interface's does", () => {
  compare_all(fixture_cases(model.fixtures));
});

test("the core's Report model reads randomized takes as the interface's does", () => {
  const cases = seeds.map((s) => random_case(s, model.PAYLOAD_TYPES));
  // The generator words every event type the model has a rule for (a rule added later is generated too).
  const generated = new Set(cases.flatMap((c) => c.takes.flatMap((t) => t.session.events.map((e) => e.type))));
  if (seeds.length >= 60) assert.deepEqual(model.PAYLOAD_TYPES.filter((t) => !generated.has(t)), [], "event types the random takes never hold");
  compare_all(cases);
});

test("the core's Report model reads a realistic evening as the interface's does", () => {
  compare_all(realistic_cases());
});

test("the core's first view, lines and items equal the interface's on the model's test shapes", () => {
  compare_views(fixture_cases(model.fixtures));
});

test("the core's first view, lines and items equal the interface's on randomized takes", () => {
  compare_views(seeds.map((s) => random_case(s, model.PAYLOAD_TYPES)));
});

test("the core's first view, lines and items equal the interface's on a realistic evening", () => {
  compare_views(realistic_cases());
});

test("the dump tool fails with a sentence on what is not a take's reply", () => {
  need_tool();
  const bad = join(tmp, "bad.json");
  writeFileSync(bad, "{ not json");
  for (const args of [[bad], [join(tmp, "absent.json")], []]) {
    const run = spawnSync(tool, args, { encoding: "utf8" });
    assert.notEqual(run.status, 0, `${args.join(" ")} exits with a failure`);
    assert.equal(run.stdout, "");
    assert.match(run.stderr, /\w+ \w+/);
  }
});

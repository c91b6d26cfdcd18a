// The interface's Report model (ui/src/lib/report-model, bundled with esbuild) printed as the
// canonical JSON the core's report_json prints: the same keys, missing values left out, records
// written as their ids. Also how two such texts are compared: by value, the first differing path named.
// Run: node tests/e2e/report_model_dump.mjs reply.json [reply.json ...]   (one take's Report reply per file)
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, "../../ui");
const model_dir = join(ui, "src/lib/report-model");

let loaded;
// The model, its tests' record builders and the Report's first view (features/report/view.ts) in one
// bundle, so the builders' records are the model's.
export function load_model() {
  loaded ??= (async () => {
    const esbuild = await import(pathToFileURL(createRequire(join(ui, "package.json")).resolve("esbuild")).href);
    const out = mkdtempSync(join(tmpdir(), "report-model-dump-"));
    const file = join(out, "model.mjs");
    try {
      await esbuild.build({
        stdin: {
          contents:
            'export * from "./index.ts"; export * as fixtures from "./records.fixtures.ts"; export * as view from "../../features/report/view.ts"; export { OVERVIEW_TYPES } from "../../features/report/overview.ts";',
          resolveDir: model_dir,
          loader: "ts",
        },
        bundle: true,
        format: "esm",
        outfile: file,
        logLevel: "silent",
      });
      return await import(pathToFileURL(file).href);
    } finally {
      rmSync(out, { recursive: true, force: true });
    }
  })();
  return loaded;
}

// The parts a comparison can be limited to, and the report's keys each holds.
export const PARTS = {
  session: ["session"],
  activities: ["activityCount", "duplicateReportCount", "openingStateEventCount", "wallClockMs", "activityStartMs", "activityEndMs", "activities"],
  evidence: ["evidence"],
  decisions: ["decisions"],
  tracks: ["tracks"],
  workSections: ["workSections"],
};

// The parts named in a list like "activities,evidence" (all when empty); an unknown name fails.
export function parts_of(list) {
  const names = (list ?? "").split(",").map((s) => s.trim()).filter(Boolean);
  for (const n of names) if (!(n in PARTS)) throw new Error(`unknown report part "${n}" (known: ${Object.keys(PARTS).join(", ")})`);
  return names.length ? names : Object.keys(PARTS);
}

const pick = (from, keys) => Object.fromEntries(keys.map((k) => [k, from[k]]));
const id_of = (record) => record?.id;

const SESSION_KEYS = ["id", "name", "display_name", "take_origin", "started_at_ms", "ended_at_ms", "last_updated_at_ms", "event_count", "creative_event_count", "heartbeat_count"];
const MEMORY_KEYS = [
  "id", "eventType", "atMs", "trackId", "trackName", "trackType", "deviceName", "previousTrackName", "title", "summary", "category",
  "observedArrangementPosition", "observedArrangementBeats",
];
const CLIP_KEYS = ["id", "name", "startBeats", "endBeats", "previousStartBeats", "previousEndBeats"];

function memory_json(m) {
  return {
    ...pick(m, MEMORY_KEYS),
    evidence: m.evidence.map((f) => ({ label: f.label, value: f.value })),
    clip: m.clip === undefined ? undefined : pick(m.clip, CLIP_KEYS),
  };
}

function activity_json(a) {
  const out = pick(a, ["id", "kind", "atMs", "sourceId", "sourceLabel", "trackId", "trackName", "actionKey"]);
  switch (a.kind) {
    case "move":
      return { ...out, deviceName: a.deviceName, parameterName: a.parameterName, record: a.change.id };
    case "midi":
      return { ...out, clipId: a.clipId, clipName: a.clipName, record: a.edit.id };
    case "clip":
      return { ...out, clipName: a.clipName, sampleName: a.sampleName, record: a.event.id };
    case "memory":
      return { ...out, eventType: a.eventType, memory: memory_json(a.event) };
    case "moment":
      return { ...out, title: a.title, note: a.note, record: a.moment.id };
  }
  throw new Error(`activity of unknown kind ${a.kind}`);
}

const ITEM_KEYS = ["id", "sourceId", "captureId", "atMs", "track", "trackId", "position", "actionKey", "kind", "subject", "detail", "countsAsChange"];
const item_json = (e) => ({ ...pick(e, ITEM_KEYS), control: id_of(e.control), midi: id_of(e.midi) });

function facts_json(f) {
  switch (f.of) {
    case "control":
      return { of: f.of, first: f.first.id, last: f.last.id };
    case "midi":
      return { of: f.of, edit: f.edit.id };
    case "clip":
      return { of: f.of, event: f.event.id, placements: f.placements.map(id_of) };
    case "structure":
      return { of: f.of, eventType: f.eventType, memory: f.event.id };
    default:
      return { of: f.of };
  }
}

const DECISION_KEYS = ["id", "key", "kind", "workKind", "atMs", "endMs", "track", "trackId", "subject", "outcome", "count", "evidenceIds"];
const decision_json = (d) => ({ ...pick(d, DECISION_KEYS), facts: facts_json(d.facts) });

const ROW_KEYS = [
  "id", "ambiguousName", "name", "number", "type", "actionCount", "sourceEventCount", "moveCount", "midiCount", "clipCount", "structureCount",
  "momentCount", "controlCount", "chainDeviceCount", "shapedDeviceCount", "mixerTouched", "watched", "workLabel", "workKinds", "lastTouchedMs",
  "deviceChain", "evidenceIds",
];
const row_json = (r) => ({ ...pick(r, ROW_KEYS), workCounts: { ...r.workCounts } });

const SECTION_KEYS = ["kind", "label", "description", "evidenceRule", "decisionCount", "sourceEventCount", "decisionIds", "evidenceIds"];

// Undefined and null are one "missing" and are left out, as the core leaves out an empty optional.
function without_missing(v) {
  if (Array.isArray(v)) return v.map(without_missing);
  if (v === null || typeof v !== "object") return v;
  const out = {};
  for (const [k, x] of Object.entries(v)) if (x !== undefined && x !== null) out[k] = without_missing(x);
  return out;
}

// The canonical object of a built report; only the parts asked for are read (the others may be
// lazy and are left unmade).
export function canonical_report(report, parts = Object.keys(PARTS)) {
  const want = new Set(parts);
  const a = report.analysis;
  const out = {};
  if (want.has("session")) out.session = pick(report.session, SESSION_KEYS);
  if (want.has("activities"))
    Object.assign(out, {
      activityCount: a.activities.length,
      duplicateReportCount: a.duplicateReportCount,
      openingStateEventCount: a.openingStateEventCount,
      wallClockMs: report.wallClockMs,
      activityStartMs: report.activityStartMs,
      activityEndMs: report.activityEndMs,
      activities: a.activities.map(activity_json),
    });
  if (want.has("evidence")) out.evidence = [...report.evidence.values()].map(item_json);
  if (want.has("decisions")) out.decisions = report.decisions.map(decision_json);
  if (want.has("tracks")) out.tracks = report.tracks.map(row_json);
  if (want.has("workSections")) out.workSections = report.workSections.map((s) => pick(s, SECTION_KEYS));
  return without_missing(out);
}

// The report of takes given as Report reply texts (one per take), canonical.
export async function report_of_replies(texts, parts) {
  const model = await load_model();
  return canonical_report(model.build_report(texts.map((t) => model.from_bundle(JSON.parse(t)))), parts);
}

// ---- the first view ---------------------------------------------------------------------------

// The record fields the core reads (capture_records.hpp), which are all it can give back.
const CONTROL_KEYS = [
  "id", "event_type", "parameter_id", "track_name", "track_id", "device_id", "device_name", "parameter_name", "before_value", "after_value",
  "before_value_percent", "after_value_percent", "unit", "is_quantized", "als_track_id", "als_device_id", "before_display_value",
  "after_display_value", "automation_start_position", "observed_arrangement_position", "changed_at_ms",
];
const NOTE_EDIT_KEYS = [
  "id", "track_name", "track_id", "clip_name", "clip_id", "change_kind", "note_count", "previous_note_count", "pitch_min", "pitch_max",
  "previous_pitch_min", "previous_pitch_max", "pitch_range", "previous_pitch_range", "midi_notes", "summary", "observed_arrangement_position",
  "changed_at_ms",
];
const view_item_json = (e) => ({
  ...pick(e, ITEM_KEYS),
  control: e.control && pick(e.control, CONTROL_KEYS),
  midi: e.midi && pick(e.midi, NOTE_EDIT_KEYS),
});

const latest_of = (values) => values.reduce((m, v) => (Number.isFinite(v) && v > m ? v : m), -Infinity);

// What the parity test asks of a report's first view, worked out from the interface's own view: a
// `now` ten minutes after the latest item (and, with a take still open, one halfway through it so
// that take's later items fall outside it), the Log's filters (each track and work choice, a word
// of a subject upper-cased and padded, a track's name, combinations) and the selections of items
// (each period, each work type, one period and one type within a filter).
export function view_queries(model, report, sessions) {
  const v = model.view;
  const items = [...report.evidence.values()];
  const latest = latest_of([...sessions.map((s) => s.startedAtMs), ...items.map((i) => i.atMs)]);
  const nows = [latest + 600_000];
  const open = sessions.find((s) => s.endedAtMs === null && s.startedAtMs < latest);
  if (open) nows.push(Math.round((open.startedAtMs + latest) / 2));
  return nows.map((now) => {
    const view = v.report_view(report, sessions, now);
    const none = { query: "", track: "", work: "" };
    const said = items[Math.floor(items.length / 2)]?.subject ?? "";
    const word = said.split(/\s+/).reduce((a, b) => (b.length > a.length ? b : a), "");
    const names = [...new Set(items.map((i) => i.track).filter(Boolean))];
    const name = names.find((n) => /[^\x00-\x7f]/.test(n)) ?? names[0] ?? "";
    const track = view.tracks[view.tracks.length - 1]?.id ?? "";
    const work = view.works[0]?.id ?? "";
    const filters = [
      none,
      ...view.tracks.map((t) => ({ ...none, track: t.id })),
      ...view.works.map((w) => ({ ...none, work: w.id })),
      { ...none, query: ` ${word.toUpperCase()}  ` },
      { ...none, query: `${name} ` },
      { query: word, track: view.tracks[0]?.id ?? "", work },
      { query: "", track, work },
    ];
    const kept = v.report_lines(report, sessions, now, { ...none, track })[0];
    const selections = [
      ...view.periods.map((_, period) => ({ period })),
      ...model.OVERVIEW_TYPES.map((t) => ({ type: t.id })),
      { period: kept?.index ?? 0, track },
      { type: "other", query: word.toLowerCase() },
    ];
    return { now, filters, selections: [...selections, ...pages_of(v, report, sessions, now, selections)] };
  });
}

// Each selection again a page at a time (a third of it, at least one item), and a page past its end;
// `of` the whole selection's place in the list.
function pages_of(v, report, sessions, now, selections) {
  return selections.flatMap((s, of) => {
    const total = v.report_items(report, sessions, now, s).total;
    const limit = Math.max(1, Math.ceil(total / 3));
    const offsets = [];
    for (let offset = 0; offset <= total; offset += limit) offsets.push(offset);
    return offsets.map((offset) => ({ ...s, offset, limit, of }));
  });
}

// Where a dump's pages of a selection differ from the slices of its whole answer; null when none do.
export function paging_difference(queries, dump) {
  for (const [q, { selections }] of queries.entries()) {
    for (const [k, s] of selections.entries()) {
      if (s.of === undefined) continue;
      const whole = dump[q].items[s.of];
      const page = dump[q].items[k];
      const expected = { items: whole.items.slice(s.offset, s.offset + s.limit), total: whole.total, shared: whole.shared };
      const d = first_difference(expected, page);
      if (d) return `query ${q}, selection ${JSON.stringify(s)} at ${d.path}: the whole's slice ${JSON.stringify(d.ts)}, the page ${JSON.stringify(d.cpp)}`;
    }
  }
  return null;
}

// The interface's answers to the queries, canonical as the core's are compared.
export function canonical_view_dump(model, report, sessions, queries) {
  const v = model.view;
  return without_missing(
    queries.map(({ now, filters, selections }) => ({
      view: v.report_view(report, sessions, now),
      lines: filters.map((f) => ({ periods: v.report_lines(report, sessions, now, f) })),
      items: selections.map((s) => {
        const answer = v.report_items(report, sessions, now, s, s.of === undefined ? undefined : { offset: s.offset, limit: s.limit });
        return { ...answer, items: answer.items.map(view_item_json) };
      }),
    })),
  );
}

// The first path at which two parsed values differ, with both values there; null when equal.
// Objects compare key by key (order aside), a key missing on one side is a difference.
export function first_difference(ts, cpp, path = "") {
  if (Object.is(ts, cpp) || (typeof ts === "number" && ts === cpp)) return null;
  const kind = (v) => (Array.isArray(v) ? "array" : v === null ? "null" : typeof v);
  if (kind(ts) !== kind(cpp) || (kind(ts) !== "array" && kind(ts) !== "object")) return { path: path || "(top)", ts, cpp };
  if (Array.isArray(ts)) {
    for (let i = 0; i < Math.min(ts.length, cpp.length); i++) {
      const d = first_difference(ts[i], cpp[i], `${path}[${i}]`);
      if (d) return d;
    }
    if (ts.length !== cpp.length) return { path: `${path}.length`, ts: ts.length, cpp: cpp.length };
    return null;
  }
  const keys = [...new Set([...Object.keys(ts), ...Object.keys(cpp)])];
  for (const k of keys) {
    const d = k in ts && k in cpp ? first_difference(ts[k], cpp[k], `${path}.${k}`) : { path: `${path}.${k}`, ts: ts[k], cpp: cpp[k] };
    if (d) return d;
  }
  return null;
}

// The value at a path like ".decisions[3].facts.of" (undefined when it is not there).
export function at_path(value, path) {
  let v = value;
  for (const step of path.match(/\.[^.[]+|\[\d+\]/g) ?? []) {
    if (v === undefined || v === null) return undefined;
    v = step.startsWith("[") ? v[Number(step.slice(1, -1))] : v[step.slice(1)];
  }
  return v;
}

// A difference worded for a failing test: the path, both values, and the element of the nearest
// list that holds it on both sides (cut short), so the record at fault can be found.
export function describe_difference(d, ts, cpp) {
  const show = (v) => (v === undefined ? "(missing)" : JSON.stringify(v));
  const lines = [`first difference at ${d.path}: TypeScript ${show(d.ts)}, core ${show(d.cpp)}`];
  const element = d.path.match(/^(.*?\[\d+\])/)?.[1];
  if (element) {
    const cut = (v) => {
      const text = JSON.stringify(v) ?? "(missing)";
      return text.length > 1500 ? `${text.slice(0, 1500)}…` : text;
    };
    lines.push(`  TypeScript ${element}: ${cut(at_path(ts, element))}`, `  core       ${element}: ${cut(at_path(cpp, element))}`);
  }
  return lines.join("\n");
}

if (process.argv[1] && pathToFileURL(process.argv[1]).href === import.meta.url) {
  const files = process.argv.slice(2);
  if (files.length === 0) {
    console.error("usage: node report_model_dump.mjs reply.json [reply.json ...]  (REPORT_PARITY_PARTS=activities,evidence to print only those)");
    process.exit(2);
  }
  const report = await report_of_replies(files.map((f) => readFileSync(f, "utf8")), parts_of(process.env.REPORT_PARITY_PARTS));
  process.stdout.write(`${JSON.stringify(report, null, 1)}\n`);
}

import { describe, expect, it } from "vitest";
import { build_report, sample_record, SAMPLE_IDS, type CaptureRecord, type Report } from "../../lib/report-model";
import { coverage_of } from "../../lib/report-model/coverage";
import { capture, event, move, note_edit, take } from "../../lib/report-model/records.fixtures";
import { day_text } from "./dates";
import { filter_lines, track_options, work_type_options, worked_detail, type LogFilter } from "./log/filters";
import { log_lines, work_periods } from "./log/periods";
import { change_counts, items_by_type, OVERVIEW_TYPES } from "./overview";
import { report_items, report_lines, report_view, sessions_of, type ViewFilter } from "./view";

const MINUTE = 60_000;

// Two takes read as one, the later still open: its moves after its last event count up to `now`.
function two_takes(): CaptureRecord[] {
  return [
    capture({
      session: take([event("focus_changed", 1_000, {}, { track_name: "Lead" })], { id: "take-b", started_at_ms: 100 * MINUTE, ended_at_ms: null }),
      changes: [move(101 * MINUTE), move(140 * MINUTE, { device_name: "Mixer", parameter_name: "Track Volume", track_name: "Bass" })],
    }),
    capture({
      session: take([], { id: "take-a", started_at_ms: 0, ended_at_ms: 60 * MINUTE }),
      changes: [move(1 * MINUTE), move(2 * MINUTE, { parameter_name: "Resonance" }), move(30 * MINUTE, { track_name: "Keys" })],
      noteEdits: [note_edit(31 * MINUTE)],
    }),
  ];
}

const cases: [string, () => CaptureRecord[]][] = [
  ...SAMPLE_IDS.map((id): [string, () => CaptureRecord[]] => [id, () => [structuredClone(sample_record(id))]]),
  ["two takes, one open", two_takes],
];

// The filters LogTab offers: none, each track and work choice, a query, and a combination.
function filters_of(report: Report): ViewFilter[] {
  const tracks = track_options(report);
  const works = work_type_options(report);
  const first = report.evidence.values().next().value;
  const word = first?.subject.split(" ")[0].toUpperCase() ?? "";
  return [
    { query: "", track: "", work: "" },
    ...tracks.map((o) => ({ query: "", track: o.id, work: "" })),
    ...works.map((o) => ({ query: "", track: "", work: o.id })),
    { query: `  ${word} `, track: "", work: "" },
    { query: word, track: tracks[0]?.id ?? "", work: works[0]?.id ?? "" },
    { query: "no such words", track: "", work: "" },
  ];
}

const as_log_filter = (report: Report, f: ViewFilter): LogFilter => ({
  query: f.query,
  track: track_options(report).find((o) => o.id === f.track) ?? null,
  work: work_type_options(report).find((o) => o.id === f.work) ?? null,
});

describe("the Report's first view", () => {
  it.each(cases)("counts what the Log, the Overview and About show (%s)", (_name, captures) => {
    const records = captures();
    const report = build_report(records);
    const sessions = sessions_of(records);
    const now = 200 * MINUTE;
    const view = report_view(report, sessions, now);
    const periods = work_periods(sessions, [...report.evidence.values()], now);
    expect(view.periods.length).toBeGreaterThan(0);
    expect(view.periods).toEqual(
      periods.map((p) => {
        const items = p.evidenceIds.map((id) => report.evidence.get(id)!);
        return { sessionId: p.sessionId, startMs: p.startMs, endMs: p.endMs, items: items.length, changes: items.filter((i) => i.countsAsChange).length, detail: worked_detail(items) };
      }),
    );
    const by_type = items_by_type(report);
    expect(view.typeCounts).toEqual(change_counts(by_type));
    expect(OVERVIEW_TYPES.map((t) => view.typeItems[t.id])).toEqual(OVERVIEW_TYPES.map((t) => by_type.get(t.id)!.length));
    expect(view.coverage).toEqual({
      observed: coverage_of(report.session.events).observed,
      watchedTracks: report.tracks.filter((r) => r.watched).length,
      truncatedDevices: coverage_of(report.session.events).truncatedDevices.length,
    });
    expect(view.works).toEqual(work_type_options(report).map((o) => ({ id: o.id, label: o.label, note: o.note })));
    expect(view.tracks.map((c) => c.id)).toEqual(track_options(report).map((o) => o.id));
  });

  it.each(cases)("filters lines and fetches items as the Log filters its lines (%s)", (_name, captures) => {
    const records = captures();
    const report = build_report(records);
    const sessions = sessions_of(records);
    const now = 200 * MINUTE;
    const periods = work_periods(sessions, [...report.evidence.values()], now);
    const lines = log_lines(sessions, periods, now);
    for (const f of filters_of(report)) {
      const shown = filter_lines(lines, report, as_log_filter(report, f)).filter((l) => l.kind === "worked");
      const ours = report_lines(report, sessions, now, f);
      expect(ours.map((l) => periods[l.index])).toEqual(shown.map((l) => l.period));
      expect(ours.map((l) => [l.items, l.changes, l.detail])).toEqual(
        shown.map((l) => [l.items.length, l.items.filter((i) => i.countsAsChange).length, worked_detail(l.items)]),
      );
      ours.forEach((l, k) => expect(report_items(report, sessions, now, { period: l.index, ...f }).items).toEqual(shown[k].items));
    }
    for (const t of OVERVIEW_TYPES) {
      const { items, total } = report_items(report, sessions, now, { type: t.id });
      // The type's items, oldest first as the supporting record lists them, a page a slice of them.
      expect(new Set(items)).toEqual(new Set(items_by_type(report).get(t.id)));
      expect(total).toBe(items.length);
      items.slice(1).forEach((item, k) => expect(items[k].atMs < item.atMs || (items[k].atMs === item.atMs && items[k].id < item.id)).toBe(true));
      expect(report_items(report, sessions, now, { type: t.id }, { offset: 1, limit: 2 })).toEqual({ ...report_items(report, sessions, now, { type: t.id }), items: items.slice(1, 3) });
    }
    expect(report_items(report, sessions, now, { period: periods.length })).toEqual({ items: [], total: 0, shared: false });
  });

  it("keeps each take's items in its own periods, an open take's even past now", () => {
    const records = two_takes();
    const report = build_report(records);
    const sessions = sessions_of(records);
    expect(sessions.map((s) => s.id)).toEqual(["take-a", "take-b"]);
    // The open take's last move is stamped past the earlier now (Live's clock ahead): still its own.
    const early = report_view(report, sessions, 120 * MINUTE).periods;
    const late = report_view(report, sessions, 200 * MINUTE).periods;
    expect(early).toEqual(late);
    expect(late.map((p) => [p.sessionId, p.items])).toEqual([["take-a", 2], ["take-a", 2], ["take-b", 1], ["take-b", 1]]);
    expect(late[3].detail).toBe("Bass · Mixer · Track Volume");
  });

  it("keeps the parts of a shared or unresolved track's label apart, as track_options words them", () => {
    const day = new Date(2026, 4, 4, 10).getTime();
    const schema = {
      tracks: [
        { id: "k1", name: "Keys", number: 3, type: "midi", devices: [] },
        { id: "k2", name: "Keys", number: 3, type: "midi", devices: [] },
        { id: "b", name: "2-Bass", number: 2, type: "midi", devices: [] },
      ],
    };
    const report = build_report([
      capture({
        schema: schema as never,
        session: take([], { started_at_ms: day, ended_at_ms: day + 60 * MINUTE }),
        changes: [move(day + MINUTE, { track_id: "k1", track_name: "Keys" }), move(day + 2 * MINUTE, { track_id: "k2", track_name: "Keys" }), move(day + 3 * MINUTE, { track_id: "b", track_name: "2-Bass" }), move(day + 4 * MINUTE, { track_name: null }), move(day + 5 * MINUTE, { track_name: "Keys" })],
      }),
    ]);
    const view = report_view(report, [], day);
    const worded = view.tracks.map(
      (c) => c.label + (c.record ? ` · Record ${c.record}${c.firstMs !== undefined ? ` · ${day_text(c.firstMs)}` : ""}` : "") + (c.unresolved ? " · Identity unresolved" : ""),
    );
    expect(worded).toEqual(track_options(report).map((o) => o.label));
    expect(view.tracks.map((c) => [c.label, c.record, c.firstMs])).toEqual([
      ["2-Bass", undefined, undefined],
      ["3. Keys", 1, day + MINUTE],
      ["3. Keys", 2, day + 2 * MINUTE],
      ["Keys", undefined, undefined],
      ["Set-wide & unassigned", undefined, undefined],
    ]);
    expect(view.tracks[3]).toMatchObject({ unresolved: true, note: expect.stringContaining("same-named") });
  });
});

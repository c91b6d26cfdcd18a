// The Report's first view: what the Log, the Overview and "About this report" show, as compact
// figures the core sends (commands "load_report_view", "load_report_lines" and "load_report_items"),
// so the page never holds a take's records to open the Report. The same view is made here from a
// report the page built itself (the tour's sample takes), and the core's must equal it.

import { least, type CaptureRecord, type EvidenceItem, type Report } from "../../lib/report-model";
import { coverage_of } from "../../lib/report-model/coverage";
import { filtering, matches, track_options, UNASSIGNED, work_type_options, worked_detail, type FilterOption, type LogFilter } from "./log/filters";
import { work_periods, type LogSession, type WorkPeriod } from "./log/periods";
import { change_counts, items_by_type, OVERVIEW_TYPES, type OverviewType } from "./overview";

// One worked stretch of a take (see work_periods): its evidence items counted, not listed.
export interface ViewPeriod {
  sessionId: string;
  startMs: number;
  endMs: number;
  // Evidence items in it, and of them those that count as a change.
  items: number;
  changes: number;
  // worked_detail of its items: "Bass · Keys · Filter Freq", "Recorded edits", …
  detail: string;
}

// A choice of the Log's track or work-type filter. A track that shares its label with another is
// told apart by `record` (its rank among them, from 1) and the time of its first item (`firstMs`,
// left out when none has a time); the page words them (" · Record 2 · 3 Dec"). `unresolved`: the
// edits could not be given to one of several same-named tracks (" · Identity unresolved").
export interface FilterChoice {
  id: string;
  label: string;
  note?: string;
  record?: number;
  firstMs?: number;
  unresolved?: boolean;
}

export interface ViewCoverage {
  // Whether focus changes were captured at all.
  observed: boolean;
  // Track rows marked watched.
  watchedTracks: number;
  // Devices that showed only part of their controls.
  truncatedDevices: number;
}

export interface ReportView {
  activityStartMs?: number;
  activityEndMs?: number;
  // work_periods of the report's takes, in its order.
  periods: ViewPeriod[];
  tracks: FilterChoice[];
  works: FilterChoice[];
  // The Overview: per work type, its items that count as a change, and all its items.
  typeCounts: Record<OverviewType, number>;
  typeItems: Record<OverviewType, number>;
  coverage: ViewCoverage;
}

// The Log's filter as the core takes it: choice ids, "" for none.
export interface ViewFilter {
  query: string;
  track: string;
  work: string;
}

// A worked period a filter keeps (by its index in `periods`), with only its matching items counted.
export interface FilteredPeriod {
  index: number;
  items: number;
  changes: number;
  detail: string;
}

// Which evidence items to fetch: one period's or one work type's, each within the filter.
export type ItemSelection = ({ period: number } | { type: OverviewType }) & Partial<ViewFilter>;

export type ViewItem = EvidenceItem;

// Which of the selected items to fetch: `limit` of them from `offset` on, oldest first.
export interface ItemPage {
  offset: number;
  limit: number;
}

// A page of the selected items, with the selection's count and whether all its items share one
// track and subject (the "Supporting record" then shows them once above the list).
export interface ItemsAnswer {
  items: ViewItem[];
  total: number;
  shared: boolean;
}

// ---- the view made from a built report (the reference the core's view must equal) -------------

// The takes' own rows, in the report's order of takes (by start, as build_report sorts them): the
// sessions the core's view reads work periods from.
export function sessions_of(captures: CaptureRecord[]): LogSession[] {
  return [...captures]
    .sort((a, b) => a.session.started_at_ms - b.session.started_at_ms)
    .map((c) => ({ id: c.session.id, startedAtMs: c.session.started_at_ms, endedAtMs: c.session.ended_at_ms ?? null }));
}

const defined = <T>(v: T | undefined): v is T => v !== undefined;

// A period's own items, in its order.
const items_of = (report: Report, p: WorkPeriod) => p.evidenceIds.map((id) => report.evidence.get(id)).filter(defined);

const tally = (items: EvidenceItem[]) => ({ items: items.length, changes: items.filter((i) => i.countsAsChange).length, detail: worked_detail(items) });

// The base of track_options' label: the track's number before its name unless the name starts with it.
function track_label(name: string, number: number | undefined): string {
  return number !== undefined && !new RegExp(`^${number}(?:[. -]|$)`).test(name) ? `${number}. ${name}` : name;
}

// track_options' choices with their label's parts kept apart for the page to word.
function track_choices(report: Report, options: FilterOption[]): FilterChoice[] {
  const labels = report.tracks.map((r) => track_label(r.name, r.number));
  const shared = new Map<string, number>();
  for (const l of labels) shared.set(l, (shared.get(l) ?? 0) + 1);
  const seen = new Map<string, number>();
  const out: FilterChoice[] = [];
  report.tracks.forEach((row, i) => {
    if (row.evidenceIds.length === 0) return;
    const choice: FilterChoice = { id: `track:${row.id}`, label: labels[i] };
    if (row.ambiguousName) choice.note = options.find((o) => o.id === choice.id)?.note;
    if ((shared.get(labels[i]) ?? 0) > 1) {
      const k = (seen.get(labels[i]) ?? 0) + 1;
      seen.set(labels[i], k);
      choice.record = k;
      const first = least(row.evidenceIds.map((id) => report.evidence.get(id)?.atMs ?? Infinity));
      if (Number.isFinite(first)) choice.firstMs = first;
    }
    if (row.ambiguousName) choice.unresolved = true;
    out.push(choice);
  });
  const rest = options.find((o) => o.id === UNASSIGNED);
  if (rest) out.push({ id: rest.id, label: rest.label, note: rest.note });
  return out;
}

const choice_of = (o: FilterOption): FilterChoice => (o.note === undefined ? { id: o.id, label: o.label } : { id: o.id, label: o.label, note: o.note });

export function report_view(report: Report, sessions: LogSession[], now: number): ReportView {
  const periods = work_periods(sessions, [...report.evidence.values()], now).map((p) => ({
    sessionId: p.sessionId,
    startMs: p.startMs,
    endMs: p.endMs,
    ...tally(items_of(report, p)),
  }));
  const by_type = items_by_type(report);
  const typeItems = {} as Record<OverviewType, number>;
  for (const t of OVERVIEW_TYPES) typeItems[t.id] = by_type.get(t.id)!.length;
  const coverage = coverage_of(report.session.events);
  const view: ReportView = {
    periods,
    tracks: track_choices(report, track_options(report)),
    works: work_type_options(report).map(choice_of),
    typeCounts: change_counts(by_type),
    typeItems,
    coverage: {
      observed: coverage.observed,
      watchedTracks: report.tracks.filter((r) => r.watched === true).length,
      truncatedDevices: coverage.truncatedDevices.length,
    },
  };
  return report.activityStartMs === undefined ? view : { activityStartMs: report.activityStartMs, activityEndMs: report.activityEndMs, ...view };
}

// The Log's filter of choice ids as LogTab makes it: an id no choice has filters nothing.
function log_filter(report: Report, f: Partial<ViewFilter>): LogFilter {
  const find = (options: FilterOption[], id: string | undefined) => (id ? (options.find((o) => o.id === id) ?? null) : null);
  return { query: f.query ?? "", track: find(track_options(report), f.track), work: find(work_type_options(report), f.work) };
}

const kept = (items: EvidenceItem[], f: LogFilter) => (filtering(f) ? items.filter((i) => matches(i, f)) : items);

export function report_lines(report: Report, sessions: LogSession[], now: number, filter: ViewFilter): FilteredPeriod[] {
  const f = log_filter(report, filter);
  const out: FilteredPeriod[] = [];
  work_periods(sessions, [...report.evidence.values()], now).forEach((p, index) => {
    const items = kept(items_of(report, p), f);
    if (items.length > 0) out.push({ index, ...tally(items) });
  });
  return out;
}

// The selection's items by time, then id: the order the "Supporting record" lists them in.
const oldest_first = (a: EvidenceItem, b: EvidenceItem) => a.atMs - b.atMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

function selected(report: Report, sessions: LogSession[], now: number, selection: ItemSelection): ViewItem[] {
  const f = log_filter(report, selection);
  if ("period" in selection) {
    // A period's items are in that order already (work_periods sorts them so).
    const p = work_periods(sessions, [...report.evidence.values()], now)[selection.period];
    return p ? kept(items_of(report, p), f) : [];
  }
  return [...kept(items_by_type(report).get(selection.type) ?? [], f)].sort(oldest_first);
}

// A page of the selection (all of it without one); none when the period or type is not the view's.
export function report_items(report: Report, sessions: LogSession[], now: number, selection: ItemSelection, page?: ItemPage): ItemsAnswer {
  const items = selected(report, sessions, now, selection);
  const first = items[0];
  const shared = first !== undefined && items.every((i) => i.track === first.track && i.subject === first.subject);
  return { items: page ? items.slice(page.offset, page.offset + page.limit) : items, total: items.length, shared };
}

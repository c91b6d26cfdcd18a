// The Log's filters: track and work-type options that hold evidence, and the filtered lines.

import { lazily, least, type EvidenceItem, type Report } from "../../../lib/report-model";
import { day_text } from "../dates";
import type { LogLine } from "./periods";

export interface FilterOption {
  id: string;
  label: string;
  note?: string;
  evidenceIds: Set<string>;
}

export const UNASSIGNED = "unassigned";
export const OTHER_WORK = "other-work";

function starts_with_number(name: string, n: number): boolean {
  return new RegExp(`^${n}(?:[. -]|$)`).test(name);
}

// Whether each evidence item is one activity's own (as many items as activities): then every item
// sits in at most one track row and one work section, and what a filter leaves over is told by counting.
const one_place_each = (report: Report) => report.analysis?.activities.length === report.evidence.size;

// An option whose items are gathered the first time it is chosen: the Log opens on no filter.
function option(fields: Omit<FilterOption, "evidenceIds">, ids: () => Iterable<string>): FilterOption {
  return lazily(fields as FilterOption, { evidenceIds: () => new Set(ids()) });
}

function left_over(report: Report, held: string[][]): string[] {
  const taken = new Set<string>();
  for (const ids of held) for (const id of ids) taken.add(id);
  return [...report.evidence.keys()].filter((id) => !taken.has(id));
}

export function track_options(report: Report): FilterOption[] {
  const labels = report.tracks.map((r) => (r.number !== undefined && !starts_with_number(r.name, r.number) ? `${r.number}. ${r.name}` : r.name));
  const shared = new Map<string, number>();
  for (const l of labels) shared.set(l, (shared.get(l) ?? 0) + 1);
  const seen = new Map<string, number>();
  const out: FilterOption[] = [];
  report.tracks.forEach((row, i) => {
    if (row.evidenceIds.length === 0) return;
    let label = labels[i];
    if ((shared.get(label) ?? 0) > 1) {
      const k = (seen.get(label) ?? 0) + 1;
      seen.set(label, k);
      const first = least(row.evidenceIds.map((id) => report.evidence.get(id)?.atMs ?? Infinity));
      label += ` · Record ${k}${Number.isFinite(first) ? ` · ${day_text(first)}` : ""}`;
    }
    const fields: Omit<FilterOption, "evidenceIds"> = { id: `track:${row.id}`, label };
    if (row.ambiguousName) {
      fields.label += " · Identity unresolved";
      fields.note = "These edits could not be assigned to one of the same-named tracks.";
    }
    out.push(option(fields, () => row.evidenceIds));
  });
  const held = report.tracks.map((r) => r.evidenceIds);
  const rest = one_place_each(report) ? undefined : left_over(report, held);
  const any_rest = rest ? rest.length > 0 : held.reduce((n, ids) => n + ids.length, 0) < report.evidence.size;
  if (any_rest) {
    out.push(
      option({ id: UNASSIGNED, label: "Set-wide & unassigned", note: "Changes without a single track attribution." }, () => rest ?? left_over(report, held)),
    );
  }
  return out;
}

export function work_type_options(report: Report): FilterOption[] {
  const out: FilterOption[] = [];
  const held: string[][] = [];
  const one_place = one_place_each(report);
  const taken = new Set<string>();
  for (const section of report.workSections) {
    const own = one_place ? section.evidenceIds : section.evidenceIds.filter((id) => !taken.has(id));
    if (!one_place) for (const id of own) taken.add(id);
    held.push(own);
    if (own.length > 0) out.push(option({ id: `work:${section.kind}`, label: section.label, note: section.evidenceRule }, () => own));
  }
  const rest = one_place ? undefined : left_over(report, held);
  const any_rest = rest ? rest.length > 0 : held.reduce((n, ids) => n + ids.length, 0) < report.evidence.size;
  if (any_rest) {
    out.push(option({ id: OTHER_WORK, label: "Other recorded items", note: "Not assigned to an operation family" }, () => rest ?? left_over(report, held)));
  }
  return out;
}

export interface LogFilter {
  query: string;
  track: FilterOption | null;
  work: FilterOption | null;
}

export const filtering = (f: LogFilter) => f.query.trim() !== "" || f.track !== null || f.work !== null;

export function matches(item: EvidenceItem, f: LogFilter): boolean {
  if (f.track && !f.track.evidenceIds.has(item.id)) return false;
  if (f.work && !f.work.evidenceIds.has(item.id)) return false;
  const q = f.query.trim().toLowerCase();
  if (q && ![item.track ?? "", item.subject, item.detail].some((text) => text.toLowerCase().includes(q))) return false;
  return true;
}

export interface ShownLine extends LogLine {
  items: EvidenceItem[];
}

// With a filter only worked lines with matching evidence stay, each keeping only its matching items.
export function filter_lines(lines: LogLine[], report: Report, f: LogFilter): ShownLine[] {
  const items_of = (l: LogLine) =>
    (l.period?.evidenceIds ?? []).map((id) => report.evidence.get(id)).filter((i): i is EvidenceItem => i !== undefined);
  if (!filtering(f)) return lines.map((l) => ({ ...l, items: items_of(l) }));
  const out: ShownLine[] = [];
  for (const l of lines) {
    if (l.kind !== "worked") continue;
    const items = items_of(l).filter((i) => matches(i, f));
    if (items.length > 0) out.push({ ...l, items });
  }
  return out;
}

// "Bass · Keys · Filter Freq", "+{n} tracks" beyond two; else "Recorded edits".
export function worked_detail(items: EvidenceItem[]): string {
  const tracks: string[] = [];
  for (const i of items) if (i.track && !tracks.includes(i.track)) tracks.push(i.track);
  const subject = items.find((i) => i.subject)?.subject;
  const parts = [...tracks.slice(0, 2), ...(subject ? [subject] : [])];
  if (parts.length === 0) return "Recorded edits";
  return parts.join(" · ") + (tracks.length > 2 ? ` · +${tracks.length - 2} tracks` : "");
}

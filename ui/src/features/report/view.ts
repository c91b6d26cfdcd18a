// The Report's first view: what the Log, the Overview and "About this report" show, as compact
// figures the core sends (commands "load_report_view", "load_report_lines" and "load_report_items"),
// so the page never holds a take's records to open the Report. The same view is made here from a
// report the page built itself (the tour's sample takes), and the core's must equal it.

import type { EvidenceItem } from "../../lib/report-model";
import type { OverviewType } from "./overview";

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

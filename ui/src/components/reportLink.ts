// What the Report screen gets from the frame: the take and view it was asked to open, and the ways
// it can move the frame (another project or take, the Changelog, Projects).

import { createContext, useContext } from "react";

export interface ReportRequest {
  take_id: string | null;
  project_id: string | null;
  scope: string;
  tab: string;
}

export interface ReportLink {
  request: ReportRequest;
  // Sittings opened after this time are marked "New" in the Log.
  new_since_ms: number | null;
  select_project(project_id: string): void;
  // Keeps the scope and tab the screen shows now.
  select_take(take_id: string, scope: string, tab: string): void;
  open_changelog(take_id: string, evidence_id?: string): void;
  open_projects(): void;
}

const NOWHERE: ReportLink = {
  request: { take_id: null, project_id: null, scope: "sitting", tab: "log" },
  new_since_ms: null,
  select_project: () => undefined,
  select_take: () => undefined,
  open_changelog: () => undefined,
  open_projects: () => undefined,
};

export const ReportLinkContext = createContext<ReportLink>(NOWHERE);

export const useReportLink = () => useContext(ReportLinkContext);

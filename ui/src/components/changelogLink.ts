// What the Changelog gets from the frame: a request to land on a take (and maybe one of its
// edits), and the ways it can move the frame (another project or take, the Report, Projects).

import { createContext, useContext } from "react";

export type ChangelogScope = "sitting" | "version" | "project";

// One request from another screen; `seq` tells a repeated request from the one already handled.
export interface ChangelogFocus {
  seq: number;
  take_id: string;
  evidence_id: string | null;
  scope: ChangelogScope | null;
}

export interface ChangelogLink {
  focus: ChangelogFocus | null;
  select_project(project_id: string): void;
  select_take(take_id: string): void;
  open_report(take_id: string, scope: "version" | "project", tab: "log" | "flow"): void;
  open_projects(): void;
}

const NOWHERE: ChangelogLink = {
  focus: null,
  select_project: () => undefined,
  select_take: () => undefined,
  open_report: () => undefined,
  open_projects: () => undefined,
};

export const ChangelogLinkContext = createContext<ChangelogLink>(NOWHERE);

export const useChangelogLink = () => useContext(ChangelogLinkContext);

// The organizer's replies as the interface reads them, and the checks for the shapes that the
// notices and the flow must not trust blindly.

export interface SetGroup {
  name: string;
  main: string;
  backups: string[];
}

export interface SongGroup {
  name: string;
  sets: SetGroup[];
}

export interface PlanTotals {
  projects: number;
  sets: number;
  backups: number;
  filesMoved: number;
  filesCopied: number;
  bytesMoved: number;
  bytesCopied: number;
  bytesSets: number;
  setsWithMissing: number;
}

export interface PlannedFile {
  from: string;
  to: string;
  action: "move" | "copy";
}

export interface PlannedProject {
  name: string;
  folder: string;
  sets: { from: string; to: string; isBackup: boolean }[];
  files: PlannedFile[];
}

export interface OrganizePlan {
  source: string;
  destination: string;
  projects: PlannedProject[];
  deleteAfter: string[];
  problems: { path: string; reason: string }[];
  copyOnlyReason: string | null;
  movesNeedSpace: boolean;
  totals: PlanTotals;
}

export interface ReviewedPlan {
  planId: string;
  plan: OrganizePlan;
}

export interface Progress {
  done: number;
  total: number;
  project: string;
}

export interface Failed {
  name: string;
  reason: string;
}

export interface RunReport {
  runId: string;
  destination: string;
  // An empty text stands for a folder whose path is not known.
  organized: string[];
  failed: Failed[];
  cancelled: boolean;
  keptInPlace: string[];
  copy: string | null;
  unrestored: string[];
  restoredBeside: string[];
  journalProblem: string | null;
}

export interface UndoReport {
  restored: string[];
  kept: Failed[];
  restoredBeside: string[];
  unrestored: string[];
}

export interface RunSummary {
  runId: string;
  source: string;
  destination: string;
  organized: number;
}

export interface InterruptedRun {
  runId: string;
  destination: string;
  finishedProjects: number;
  halfDone: string | null;
}

export interface FolderSummary {
  folder: string;
  loose: boolean;
}

const is_object = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// Any other shape counts as no latest run.
export function run_summary_of(value: unknown): RunSummary | null {
  if (!is_object(value)) return null;
  const { runId, source, destination, organized } = value;
  if (typeof runId !== "string" || typeof destination !== "string" || typeof organized !== "number") return null;
  return { runId, source: typeof source === "string" ? source : "", destination, organized };
}

// Items of any other shape are dropped.
export function interrupted_runs_of(value: unknown): InterruptedRun[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item) => {
    if (!is_object(item)) return [];
    const { runId, destination, finishedProjects, halfDone } = item;
    if (typeof runId !== "string" || typeof destination !== "string" || typeof finishedProjects !== "number") return [];
    if (halfDone !== null && halfDone !== undefined && typeof halfDone !== "string") return [];
    return [{ runId, destination, finishedProjects, halfDone: halfDone ?? null }];
  });
}

// Project id → its folder; items without a text "projectId" or "folder" are dropped, and "loose"
// counts as true unless it is false.
export function folder_summaries_of(value: unknown): Map<string, FolderSummary> {
  const map = new Map<string, FolderSummary>();
  if (!Array.isArray(value)) return map;
  for (const item of value) {
    if (!is_object(item) || typeof item.projectId !== "string" || typeof item.folder !== "string") continue;
    map.set(item.projectId, { folder: item.folder, loose: item.loose !== false });
  }
  return map;
}

export function texts_of(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

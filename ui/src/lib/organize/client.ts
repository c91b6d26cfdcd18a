// The organize command client: every organizer step the interface takes is one of these calls.
// The interface never touches files itself.

import { invoke, listen, listening, shell } from "../bridge";
import {
  folder_summaries_of,
  interrupted_runs_of,
  run_summary_of,
  texts_of,
  type FolderSummary,
  type InterruptedRun,
  type Progress,
  type ReviewedPlan,
  type RunReport,
  type RunSummary,
  type SongGroup,
  type UndoReport,
} from "./types";

export interface SongChoice {
  name: string;
  sets: string[];
}

export interface OrganizeClient {
  candidates(path: string): Promise<SongGroup[]>;
  plan(path: string, songs: SongChoice[], destination: string | null): Promise<ReviewedPlan>;
  // A failed or cancelled picker counts as no choice.
  chooseFolder(start: string, title: string): Promise<string | null>;
  reveal(path: string): Promise<void>;
  run(planId: string, keepCopy: boolean, onProgress: (progress: Progress) => void): Promise<RunReport>;
  cancel(): Promise<void>;
  undo(runId: string): Promise<UndoReport>;
  folderSummaries(): Promise<Map<string, FolderSummary>>;
  latestRun(): Promise<RunSummary | null>;
  interruptedRuns(): Promise<InterruptedRun[]>;
  // What could not be put back.
  recover(runId: string): Promise<string[]>;
}

export const PROGRESS_EVENT = "organize-progress";

// The run going now. The core forgets a stop that comes before the run has begun (a run starts with
// no stop asked), so a stop asked before the run's first progress is asked again when it arrives:
// the run sends it before it looks for a stop, so its first project still finishes.
let current: { begun: boolean; stop_asked: boolean } | null = null;
const send_cancel = () => invoke("cancel_organize");

export const organize_client: OrganizeClient = {
  candidates: (path) => invoke<SongGroup[]>("list_organize_candidates", { path }),
  plan: (path, songs, destination) => invoke<ReviewedPlan>("plan_organize_projects", { path, songs, destination }),
  async chooseFolder(start, title) {
    try {
      const answer = await shell.open_dialog({ directory: true, multiple: false, defaultPath: start, title });
      const path = Array.isArray(answer) ? answer[0] : answer;
      return typeof path === "string" && path.trim() !== "" ? path : null;
    } catch {
      return null;
    }
  },
  reveal: async (path) => void (await shell.reveal_item_in_dir(path)),
  async run(planId, keepCopy, onProgress) {
    const run = { begun: false, stop_asked: false };
    current = run;
    const stop = listen<Progress>(PROGRESS_EVENT, (progress) => {
      if (!run.begun) {
        run.begun = true;
        if (run.stop_asked) send_cancel().catch(() => undefined);
      }
      onProgress(progress);
    });
    try {
      // The first progress names the project the run starts on: the run waits until the core will
      // send it here.
      await listening();
      return await invoke<RunReport>("run_organize", { planId, keepCopy });
    } finally {
      stop();
      if (current === run) current = null;
    }
  },
  async cancel() {
    if (current && !current.begun) current.stop_asked = true;
    await send_cancel();
  },
  undo: (runId) => invoke<UndoReport>("undo_organize", { runId }),
  folderSummaries: async () => folder_summaries_of(await invoke("organize_folder_summaries")),
  latestRun: async () => run_summary_of(await invoke("latest_organize_run")),
  interruptedRuns: async () => interrupted_runs_of(await invoke("interrupted_organize_runs")),
  recover: async (runId) => texts_of(await invoke("recover_organize_run", { runId })),
};

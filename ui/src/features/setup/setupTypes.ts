// The replies the setup screen reads, as far as it uses them.
import type { InstallDetection } from "../../lib/types";
import type { LibraryCandidate } from "./setupStage";

export interface Detection extends InstallDetection {
  candidates?: LibraryCandidate[];
  recommended?: string | null;
  unavailable_remembered_root?: string | null;
}

export interface InstallResult {
  installed_dir: string;
  script_version: string | null;
}

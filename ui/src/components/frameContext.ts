// What every surface may read from the frame and ask of it. Screens get it through useFrame().

import { createContext, useContext } from "react";
import type { LibraryState } from "../lib/libraryState";
import type { Sitting } from "../lib/takes";
import type { Visit } from "../lib/toasts";
import type { ConnectionStatus, Project, Take } from "../lib/types";

export interface FrameApi {
  desktop: boolean;
  connection: ConnectionStatus;
  takes: Take[];
  projects: Project[];
  library: LibraryState;
  retry_library: () => void;
  current_project_id: string | null;
  selected_take_id: string | null;
  // The take being captured while Live is there; an open take alone is not enough.
  live_take_id: string | null;
  // Shows the one failure notice and records it in the error log.
  show_failure: (title: string, error: unknown, recovery?: string) => void;
  // Selects the project and shows its Changelog.
  open_project: (projectId: string) => void;
  // The Planner's release dates lead to the Organizer; Notes and the resume notice show edit counts.
  open_organizer: () => void;
  // A sitting's counted edits, or null while they are still being counted.
  edit_count: (sitting: Sitting) => number | null;
  // Calls back whenever a count arrives; returns the way to stop.
  watch_edit_counts: (listener: () => void) => () => void;
  // Reads takes and projects again; failures show as the library's own banners.
  reload_library: () => Promise<void>;
  // project_id left out keeps the selected project.
  select_take: (take_id: string | null, project_id?: string | null) => void;
  // Shows the Report for this take (or the project's best take when it is null).
  open_report: (take_id: string | null, project_id: string | null) => void;
  // Shows the Changelog at this take.
  open_changelog: (take_id: string) => void;
  // The previous visit and this one, once the window came back from the tray.
  visit: Visit | null;
  // Set only while the guided tour runs: its sample song, shown in place of the producer's library.
  tour_project_id?: string;
}

export const FrameContext = createContext<FrameApi | null>(null);

export function useFrame(): FrameApi {
  const api = useContext(FrameContext);
  if (!api) throw new Error("useFrame outside the frame");
  return api;
}

// While the tour runs, the sample song is on screen: changes to it are refused, and a folder
// connected meanwhile is noticed.

import type { CommandGate } from "../../lib/bridge";
import { is_tour_sample_id } from "./sampleLibrary";

export const SAMPLE_REFUSAL =
  "This is the tour's sample song, so changes to it aren't saved. Finish or skip the tour to work on your own projects.";

// Commands that change a project or a take.
const CHANGES = new Set([
  "add_report_reflection",
  "archive_project",
  "assign_session_to_project",
  "connect_project_folder",
  "delete_report_reflection",
  "delete_saved_session",
  "materialize_session_schema",
  "new_take_for_project",
  "refresh_project_folder_metadata",
  "relink_take",
  "rename_capture",
  "rename_project",
  "rescan_project_folder",
  "save_session_change_counts",
  "unarchive_project",
  "update_report_reflection",
]);

function names_sample(value: unknown): boolean {
  if (Array.isArray(value)) return value.some(names_sample);
  if (value && typeof value === "object") return Object.values(value).some(names_sample);
  return is_tour_sample_id(value);
}

export function tour_command_gate(on_folder_connected: () => void): CommandGate {
  return {
    refusal: (command, args) => (CHANGES.has(command) && names_sample(args) ? SAMPLE_REFUSAL : null),
    succeeded: (command) => {
      if (command === "connect_project_folder") on_folder_connected();
    },
  };
}

// The system folder picker for Ableton folders. A cancelled picker answers null.
import { shell } from "../../lib/bridge";
import type { T } from "../../lib/i18n";
import { path_key } from "../../lib/history";

export const FOLDER_PICKER_TITLE = "Choose an Ableton project folder, or the folder that holds all of them";

export async function pick_folder(t: T): Promise<string | null> {
  const answer = await shell.open_dialog({ directory: true, multiple: false, title: t(FOLDER_PICKER_TITLE) });
  const path = Array.isArray(answer) ? answer[0] : answer;
  return typeof path === "string" && path.trim() !== "" ? path : null;
}

// The projects connecting `folder` covers: the folder itself and the project folders directly
// inside it (what the import reads), not projects further down, which connecting leaves alone.
export function projects_in_folder<P extends { id: string; ableton_path: string | null }>(projects: readonly P[], folder: string): string[] {
  const root = path_key(folder) ?? ""; // "" for the file system's root
  return projects
    .filter((p) => {
      const k = project_folder(p.ableton_path);
      return k !== null && (k === root || k.slice(0, k.lastIndexOf("/")) === root);
    })
    .map((p) => p.id);
}

// A project's folder as a key: a set path stands for its folder.
function project_folder(path: string | null): string | null {
  const key = path_key(path);
  if (key === null || !key.endsWith(".als")) return key;
  return key.slice(0, key.lastIndexOf("/"));
}

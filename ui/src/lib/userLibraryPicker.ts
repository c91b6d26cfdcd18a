// The folder picker for the Ableton User Library, shared by setup and Settings.
import { shell } from "./bridge";

// The folder the producer picked, or null when they cancelled. Throws when no picker could open.
export async function choose_user_library(title: string, current: string): Promise<string | null> {
  const chosen = await shell.open_dialog({ directory: true, multiple: false, title, ...(current !== "" ? { defaultPath: current } : {}) });
  const picked = Array.isArray(chosen) ? chosen[0] : chosen;
  return typeof picked === "string" && picked !== "" ? picked : null;
}

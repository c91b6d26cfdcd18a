// The app-wide edit counts, read from the core's store for the frame's take list.

import { useEffect } from "react";
import { invoke } from "../bridge";
import { sittings } from "../takes";
import type { Take } from "../types";
import { EditCounter, type StoredCount } from "./editCounter";

let counter: EditCounter | null = null;

export function edit_counter(): EditCounter {
  counter ??= new EditCounter({
    read_counts: () => invoke<StoredCount[]>("get_session_change_counts"),
    set_timer: (run, ms) => window.setTimeout(run, ms),
    clear_timer: (handle) => window.clearTimeout(handle as number),
    log: (message, error) => console.warn(message, error),
  });
  return counter;
}

export function useEditCounting(takes: Take[], enabled: boolean): void {
  useEffect(() => {
    if (enabled) edit_counter().update(sittings(takes));
  }, [takes, enabled]);
}

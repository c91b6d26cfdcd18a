// The app-wide edit counter, fed from the frame's take list.

import { useEffect } from "react";
import { invoke } from "../bridge";
import { sittings } from "../takes";
import type { Take } from "../types";
import { change_count, from_bundle, type BundleCapture } from "../report-model";
import { EditCounter, type StoredCount } from "./editCounter";

async function count_takes(take_ids: string[]): Promise<number> {
  const bundle = await invoke<{ captures: BundleCapture[] }>("load_version_bundle", { sessionIds: take_ids });
  return change_count((bundle?.captures ?? []).map(from_bundle));
}

let counter: EditCounter | null = null;

export function edit_counter(): EditCounter {
  counter ??= new EditCounter({
    read_counts: () => invoke<StoredCount[]>("get_session_change_counts"),
    save_counts: (counts) => invoke("save_session_change_counts", { counts }),
    count: count_takes,
    now: () => Date.now(),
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

// The core's newest capture confirmation ("tavrin-capture-activity"). Only the newest is kept, and only
// the readouts that show it redraw when it changes: at a fast capture rate confirmations come dozens of
// times a second, and the frame around the readouts need not redraw for each.

import { useSyncExternalStore } from "react";
import { listen } from "./bridge";
import type { CaptureActivity } from "./types";

let latest: CaptureActivity | null = null;
const watchers = new Set<() => void>();

// Listens until the returned function is called (the frame, for its life); starts with none.
export function follow_capture_activity(): () => void {
  latest = null;
  return listen<CaptureActivity>("tavrin-capture-activity", (payload) => {
    if (!payload || typeof payload !== "object") return;
    latest = payload;
    for (const watcher of [...watchers]) watcher();
  });
}

function watch(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

const watch_nothing = () => () => {};
const nothing = () => null;

// A reading that does not show the confirmation (the sidebar's never does) passes `shown` false: it
// then neither reads nor redraws for confirmations, which at a fast capture rate come dozens of times
// a second.
export function useCaptureActivity(shown = true): CaptureActivity | null {
  return useSyncExternalStore(shown ? watch : watch_nothing, shown ? () => latest : nothing);
}

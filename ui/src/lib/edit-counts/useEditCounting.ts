// The app-wide edit counter, fed from the frame's take list.

import { useEffect } from "react";
import { invoke, invoke_text } from "../bridge";
import { sittings } from "../takes";
import type { Take } from "../types";
import { create_count_client } from "./countClient";
import { EditCounter, type StoredCount } from "./editCounter";

// Parsing and folding the pages takes seconds of a large library's first count: it runs in a worker, so
// the screens the producer waits for never wait behind it. The page only sends the commands.
function count_client(): (take_ids: string[]) => Promise<number> {
  let on_page: Promise<(take_ids: string[]) => Promise<number>> | null = null;
  return create_count_client(
    typeof Worker === "undefined" ? null : () => new Worker(new URL("./count.worker.ts", import.meta.url), { type: "module" }),
    invoke_text,
    async (take_ids) => {
      on_page ??= import("./takeCounts").then(({ create_take_counts }) => create_take_counts(invoke_text));
      return (await on_page)(take_ids);
    },
  );
}

let counter: EditCounter | null = null;

export function edit_counter(): EditCounter {
  counter ??= new EditCounter({
    read_counts: () => invoke<StoredCount[]>("get_session_change_counts"),
    save_counts: (counts) => invoke("save_session_change_counts", { counts }),
    count: count_client(),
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

// The app-wide edit counts, kept by sitting. The frame feeds it the take list; any screen reads a
// sitting's count or a total from it. How one sitting is counted is handed in by whoever owns that rule.

import { invoke } from "../bridge";
import { EditCounter, type StoredCount } from "./editCounter";

export { EditCounter, sitting_stamp, type StoredCount } from "./editCounter";

type CountTakes = (take_ids: string[]) => Promise<number>;

let count_takes: CountTakes | null = null;
let counter: EditCounter | null = null;

export function set_edit_count_rule(count: CountTakes): void {
  count_takes = count;
}

export function edit_counter(): EditCounter {
  counter ??= new EditCounter({
    read_counts: () => invoke<StoredCount[]>("get_session_change_counts"),
    save_counts: (counts) => invoke("save_session_change_counts", { counts }),
    count: (ids) => (count_takes ? count_takes(ids) : Promise.reject(new Error("no edit-count rule yet"))),
    now: () => Date.now(),
    set_timer: (run, ms) => window.setTimeout(run, ms),
    clear_timer: (handle) => window.clearTimeout(handle as number),
    log: (message, error) => console.warn(message, error),
  });
  return counter;
}

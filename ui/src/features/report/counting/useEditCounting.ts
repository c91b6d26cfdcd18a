// The Report's counting rule, handed to the app-wide edit counter, and the hook the frame feeds it with.

import { useEffect } from "react";
import { invoke } from "../../../lib/bridge";
import { edit_counter, set_edit_count_rule } from "../../../lib/editCounts";
import { sittings } from "../../../lib/takes";
import type { Take } from "../../../lib/types";
import { change_count, from_bundle, type BundleCapture } from "../model";

async function count_takes(take_ids: string[]): Promise<number> {
  const bundle = await invoke<{ captures: BundleCapture[] }>("load_version_bundle", { sessionIds: take_ids });
  return change_count((bundle?.captures ?? []).map(from_bundle));
}

set_edit_count_rule(count_takes);

export function useEditCounting(takes: Take[], enabled: boolean): void {
  useEffect(() => {
    if (enabled) edit_counter().update(sittings(takes));
  }, [takes, enabled]);
}

// The library's captured edits for the start screen: the stored counts of every sitting added up,
// null until each sitting has a current count.

import { useEffect, useMemo, useState } from "react";
import { edit_counter } from "../../lib/edit-counts/useEditCounting";
import { sittings } from "../../lib/takes";
import type { Take } from "../../lib/types";

export function useEditsCaptured(takes: Take[]): number | null {
  const all = useMemo(() => sittings(takes), [takes]);
  const [edits, setEdits] = useState<number | null>(() => edit_counter().total(all));
  useEffect(() => {
    const refresh = () => setEdits(edit_counter().total(all));
    refresh();
    return edit_counter().subscribe(refresh);
  }, [all]);
  return edits;
}

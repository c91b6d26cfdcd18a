// The screen's side of the loader: one loader per mounted screen, fed the scope as it changes.

import { useEffect, useRef, useState } from "react";
import { IDLE, load_report, ReportLoader, type LoadRequest, type LoadState } from "./loading";

export function useReportLoad(request: LoadRequest): LoadState {
  const [state, setState] = useState<LoadState>(IDLE);
  const loader = useRef<ReportLoader | null>(null);
  if (loader.current === null) {
    loader.current = new ReportLoader({
      load: load_report,
      set_timer: (run, ms) => window.setTimeout(run, ms),
      clear_timer: (handle) => window.clearTimeout(handle as number),
      changed: setState,
    });
  }
  useEffect(() => () => loader.current?.dispose(), []);
  const ids = request.takeIds.join(",");
  useEffect(() => {
    loader.current!.request({ ...request, takeIds: ids === "" ? [] : ids.split(",") });
    // The id list is compared by its text, so a new array with the same takes is no new scope.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ids, request.scope, request.events, request.refresh]);
  return state;
}

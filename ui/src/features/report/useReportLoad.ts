// The screen's side of the loader: one loader per mounted screen, fed the scope as it changes, with
// the records of the takes read and the report last built, kept for the page's life so the Report
// opens again at once (dropped when the producer asks for a fresh report).

import { useEffect, useRef, useState } from "react";
import { IDLE, ReportLoader, TakeRecords, type LoadRequest, type LoadState } from "./loading";

const shared = new TakeRecords();

export function useReportLoad(request: LoadRequest): LoadState {
  const [state, setState] = useState<LoadState>(IDLE);
  const loader = useRef<ReportLoader | null>(null);
  const refresh = useRef(request.refresh);
  if (loader.current === null) {
    loader.current = new ReportLoader({
      load: (ids, figures) => shared.report(ids, figures),
      set_timer: (run, ms) => window.setTimeout(run, ms),
      clear_timer: (handle) => window.clearTimeout(handle as number),
      changed: setState,
    });
  }
  useEffect(() => () => loader.current?.dispose(), []);
  const ids = request.takeIds.join(",");
  // Each take's figures are a list row's text, commas and all: the list travels as JSON.
  const figures = JSON.stringify(request.figures ?? []);
  useEffect(() => {
    if (request.refresh !== refresh.current) {
      refresh.current = request.refresh;
      shared.forget();
    }
    loader.current!.request({ ...request, takeIds: ids === "" ? [] : ids.split(","), figures: JSON.parse(figures) as string[] });
    // The id list is compared by its text, so a new array with the same takes is no new scope.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ids, request.scope, request.events, request.refresh]);
  return state;
}

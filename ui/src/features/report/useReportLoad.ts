// The screen's side of the loaders: one per mounted screen and kind, fed the scope as it changes. The
// view is asked of the core at each change; the records of the takes read and the model last built
// are kept for the page's life, so Project history and Device chains open again at once (dropped when
// the producer asks for a fresh report).

import { useEffect, useRef, useState } from "react";
import { listen } from "../../lib/bridge";
import type { Report } from "../../lib/report-model";
import { IDLE, open_view, ReportLoader, TakeRecords, type LoadRequest, type LoadState, type OpenedView } from "./loading";

const shared = new TakeRecords();

function useLoader<T>(request: LoadRequest, load: (r: LoadRequest) => Promise<T>, wanted: boolean): LoadState<T> {
  const [state, setState] = useState<LoadState<T>>(IDLE);
  const loader = useRef<ReportLoader<T> | null>(null);
  if (loader.current === null) {
    loader.current = new ReportLoader<T>({
      load,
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
    // Not wanted: what was loaded stays as it is, and is brought up to date when wanted again.
    if (!wanted) return;
    loader.current!.request({ ...request, takeIds: ids === "" ? [] : ids.split(","), figures: JSON.parse(figures) as string[] });
    // The id list is compared by its text, so a new array with the same takes is no new scope.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wanted, ids, request.scope, request.events, request.refresh, request.now]);
  return state;
}

// The scope's view, asked again (quietly) as its takes grow or, with one open, as `now` moves.
export function useReportLoad(request: LoadRequest): LoadState<OpenedView> {
  const refresh = useRef(request.refresh);
  if (request.refresh !== refresh.current) {
    // Before either loader asks again, so neither reads through the caches the producer dropped.
    refresh.current = request.refresh;
    shared.forget();
  }
  return useLoader(request, (r) => open_view(r, shared), true);
}

// The whole model of the scope, built only while a view that needs it is shown (`wanted`).
export function useFullReport(request: LoadRequest, wanted: boolean): LoadState<Report> {
  return useLoader({ ...request, now: undefined }, (r) => shared.report(r.takeIds, r.figures), wanted);
}

// How many of the scope's takes the core has read, told while a view loads; none otherwise. A year
// read from a cold disk takes seconds: the screen says how far it is.
export interface ReadProgress {
  read: number;
  takes: number;
}

export function useReadProgress(loading: boolean): ReadProgress | null {
  const [progress, setProgress] = useState<ReadProgress | null>(null);
  // Listened to while the screen is open: door 2's stream, opened only once a load began, would miss
  // the load's first counts.
  useEffect(() => listen<ReadProgress>("report-progress", setProgress), []);
  // Each load starts from nothing, not from the last one's count.
  useEffect(() => setProgress(null), [loading]);
  return loading ? progress : null;
}

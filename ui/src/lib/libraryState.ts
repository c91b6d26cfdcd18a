// The project library's state as the frame shows it: loading, ready, a failure with or without data
// still on screen, and the short "recovered" moment after a failure clears.

import { PREFIX, failure_text } from "./errors";

export type LibraryStatus = "loading" | "ready" | "error" | "stale" | "retrying" | "recovered";

export interface LibraryState {
  status: LibraryStatus;
  error: string | null;
  loaded: boolean;
}

export type LibraryEvent =
  | { type: "loaded" }
  | { type: "failed"; text: string }
  | { type: "retry" }
  | { type: "settled" };

export const RECOVERED_SETTLE_MS = 6000;

export function initial_library_state(desktop: boolean): LibraryState {
  return desktop ? { status: "loading", error: null, loaded: false } : { status: "ready", error: null, loaded: true };
}

export function library_reducer(state: LibraryState, event: LibraryEvent): LibraryState {
  switch (event.type) {
    case "loaded":
      if (state.status === "error" || state.status === "stale" || state.status === "retrying") {
        return { status: "recovered", error: null, loaded: true };
      }
      if (state.status === "recovered" || (state.status === "ready" && state.loaded)) return state;
      return { status: "ready", error: null, loaded: true };
    case "failed":
      return state.loaded
        ? { status: "stale", error: event.text, loaded: true }
        : { status: "error", error: event.text, loaded: false };
    case "retry":
      return { ...state, status: "retrying" };
    case "settled":
      return state.status === "recovered" ? { ...state, status: "ready" } : state;
  }
}

export function library_loading(s: LibraryState): boolean {
  return s.status === "loading" || (s.status === "retrying" && !s.loaded);
}

export function library_read(s: LibraryState): boolean {
  return s.loaded && (s.status === "ready" || s.status === "recovered");
}

export function library_failure_text(error: unknown): string {
  const detail = failure_text(error).replace(PREFIX, "").trim().replace(/\s+/g, " ");
  if (detail === "" || detail === "[object Object]" || detail === "{}") {
    return "Tavrin could not read the project library.";
  }
  return `Tavrin could not read the project library (${detail}).`;
}

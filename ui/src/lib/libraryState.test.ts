import { describe, expect, it } from "vitest";
import {
  initial_library_state,
  library_failure_text,
  library_loading,
  library_read,
  library_reducer,
  type LibraryEvent,
  type LibraryState,
} from "./libraryState";

const S = (status: LibraryState["status"], loaded: boolean, error: string | null = null): LibraryState => ({ status, error, loaded });

describe("library state machine", () => {
  it("starts loading in the desktop shell and ready in a browser", () => {
    expect(initial_library_state(true)).toEqual(S("loading", false));
    expect(initial_library_state(false)).toEqual(S("ready", true));
  });

  const cases: [string, LibraryState, LibraryEvent, LibraryState][] = [
    ["first load", S("loading", false), { type: "loaded" }, S("ready", true)],
    ["load after a failure recovers", S("error", false, "x"), { type: "loaded" }, S("recovered", true)],
    ["load while stale recovers", S("stale", true, "x"), { type: "loaded" }, S("recovered", true)],
    ["load after retrying recovers", S("retrying", true, "x"), { type: "loaded" }, S("recovered", true)],
    ["load while recovered stays", S("recovered", true), { type: "loaded" }, S("recovered", true)],
    ["load while ready stays", S("ready", true), { type: "loaded" }, S("ready", true)],
    ["failure before anything loaded", S("loading", false), { type: "failed", text: "t" }, S("error", false, "t")],
    ["failure after a good read keeps the data", S("ready", true), { type: "failed", text: "t" }, S("stale", true, "t")],
    ["retry keeps error and loaded", S("stale", true, "t"), { type: "retry" }, S("retrying", true, "t")],
    ["retry before any load", S("error", false, "t"), { type: "retry" }, S("retrying", false, "t")],
    ["settled after recovery", S("recovered", true), { type: "settled" }, S("ready", true)],
    ["settled otherwise does nothing", S("stale", true, "t"), { type: "settled" }, S("stale", true, "t")],
  ];
  it.each(cases)("%s", (_name, from, event, to) => {
    expect(library_reducer(from, event)).toEqual(to);
  });

  it("an unchanged state is the same object, so nothing redraws", () => {
    const ready = S("ready", true);
    expect(library_reducer(ready, { type: "loaded" })).toBe(ready);
  });

  it.each([
    [S("loading", false), true, false],
    [S("retrying", false, "x"), true, false],
    [S("retrying", true, "x"), false, false],
    [S("ready", true), false, true],
    [S("recovered", true), false, true],
    [S("stale", true, "x"), false, false],
  ])("loading / read flags for %o", (state, loading, read) => {
    expect(library_loading(state)).toBe(loading);
    expect(library_read(state)).toBe(read);
  });
});

describe("library failure text", () => {
  it.each([
    ["[LIBRARY_OPEN/DB_LOCKED] Opening your library: database is locked", "Tavrin could not read the project library (Opening your library: database is locked)."],
    ["  spread\n  over   lines ", "Tavrin could not read the project library (spread over lines)."],
    [new Error("[PROJECTS_LIST] boom"), "Tavrin could not read the project library (boom)."],
    ["", "Tavrin could not read the project library."],
    ["[LIBRARY_OPEN]   ", "Tavrin could not read the project library."],
    [{}, "Tavrin could not read the project library."],
    ["[object Object]", "Tavrin could not read the project library."],
  ])("%o", (error, text) => {
    expect(library_failure_text(error)).toBe(text);
  });
});

// The notes data layer: reading the notebook for the Notes screen and for other screens, and the
// page store that writes edits back. Inside the desktop program the pages live in the library;
// in a plain browser they live under the old notebook key.
import { invoke as bridge_invoke, is_desktop } from "../bridge";
import { failure_text } from "../errors";
import { carry_in_old_notebook, core_form } from "./carryIn";
import { OLD_NOTEBOOK_KEY, read_old_notebook, type KeyStore, type NotePage, type NotesProblem } from "./oldNotebook";

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface NotebookDeps {
  desktop: boolean;
  invoke: Invoke;
  carry_in: () => Promise<NotesProblem | null>;
  store: () => KeyStore;
  now: () => number;
}

export interface LoadedNotebook {
  pages: NotePage[];
  problem: NotesProblem | null;
}

export const NEWER_COPY = "The library already has a newer copy of this note, so this edit was not saved.";

function local(deps: NotebookDeps, keep_damaged: boolean): LoadedNotebook {
  try {
    return read_old_notebook(deps.store(), deps.now(), keep_damaged);
  } catch (error) {
    return { pages: [], problem: { kind: "unavailable", detail: failure_text(error) } };
  }
}

// For the Notes screen: a list that fails leaves no pages and says why.
export async function load_notebook(deps: NotebookDeps): Promise<LoadedNotebook> {
  if (!deps.desktop) return local(deps, true);
  const problem = await deps.carry_in();
  try {
    return { pages: (await deps.invoke("list_producer_notes")) as NotePage[], problem };
  } catch (error) {
    return { pages: [], problem: { kind: "unavailable", detail: failure_text(error) } };
  }
}

// For other screens: the pages only, never setting a damaged copy aside.
export async function read_notes(deps: NotebookDeps): Promise<NotePage[]> {
  if (!deps.desktop) return local(deps, false).pages;
  await deps.carry_in();
  return (await deps.invoke("list_producer_notes")) as NotePage[];
}

export interface PageStore {
  // Remembers the pages as the library has them, so that only later changes are sent.
  loaded(pages: NotePage[]): void;
  save(pages: NotePage[]): Promise<void>;
  remove(id: string, remaining: NotePage[]): Promise<void>;
}

// Operations run strictly one after another, in call order, whatever became of the one before.
function serial() {
  let last: Promise<unknown> = Promise.resolve();
  return <T>(op: () => Promise<T>): Promise<T> => {
    const run = last.then(op, op);
    last = run.catch(() => undefined);
    return run;
  };
}

export function page_store(deps: NotebookDeps): PageStore {
  const queue = serial();
  if (!deps.desktop) {
    const write = (pages: NotePage[]) => deps.store().setItem(OLD_NOTEBOOK_KEY, JSON.stringify(pages));
    return {
      loaded: () => undefined,
      save: (pages) => queue(async () => write(pages)),
      remove: (_id, remaining) => queue(async () => write(remaining)),
    };
  }
  const sent = new Map<string, NotePage>();
  return {
    loaded: (pages) => pages.forEach((page) => sent.set(page.id, page)),
    save: (pages) =>
      queue(async () => {
        for (const page of pages) {
          if (sent.get(page.id) === page) continue;
          const written = await deps.invoke("save_producer_note", { note: core_form(page) });
          if (written === false) throw new Error(NEWER_COPY);
          sent.set(page.id, page);
        }
      }),
    remove: (id) =>
      queue(async () => {
        await deps.invoke("delete_producer_note", { id });
        sent.delete(id);
      }),
  };
}

export function notebook_deps(): NotebookDeps {
  return {
    desktop: is_desktop(),
    invoke: (command, args) => bridge_invoke(command, args),
    carry_in: carry_in_old_notebook,
    store: () => window.localStorage,
    now: () => Date.now(),
  };
}

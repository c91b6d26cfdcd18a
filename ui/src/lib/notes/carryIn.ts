// Carrying the old notebook into the library: at most once per page load, concurrent callers
// sharing one attempt. The library's own fact stops a second carry-in; the old key is never
// removed or rewritten here.
import { invoke as bridge_invoke } from "../bridge";
import { message_of, read_old_notebook, type KeyStore, type NotePage, type NotesProblem } from "./oldNotebook";

export interface CarryInDeps {
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  store: () => KeyStore;
  now: () => number;
}

// A time as the core takes it: a whole, non-negative number of milliseconds.
const whole_ms = (value: number) => (Number.isFinite(value) ? Math.max(0, Math.floor(value)) : 0);

export const core_form = (page: NotePage): NotePage => ({
  ...page,
  project_id: page.project_id ?? null,
  created_at_ms: whole_ms(page.created_at_ms),
  updated_at_ms: whole_ms(page.updated_at_ms),
});

// Resolves to the problem to show, or null. A failed attempt, or one that could not read local
// storage, lets the next caller try again.
export function create_carry_in(deps: CarryInDeps): () => Promise<NotesProblem | null> {
  let attempt: Promise<NotesProblem | null> | null = null;

  async function run(): Promise<{ problem: NotesProblem | null; settled: boolean }> {
    let store: KeyStore;
    try {
      store = deps.store();
    } catch {
      return { problem: null, settled: false };
    }
    const old = read_old_notebook(store, deps.now());
    if (old.problem?.kind === "unavailable") return { problem: null, settled: false };
    try {
      const carried = await deps.invoke("import_producer_notes", { notes: old.pages.map(core_form) });
      return { problem: carried === true ? old.problem : null, settled: true };
    } catch (error) {
      return { problem: { kind: "not-imported", detail: message_of(error) }, settled: false };
    }
  }

  return () => {
    if (!attempt) {
      attempt = run().then(({ problem, settled }) => {
        if (!settled) attempt = null;
        return problem;
      });
    }
    return attempt;
  };
}

// The page's one carry-in, shared by every screen that reads notes.
export const carry_in_old_notebook = create_carry_in({
  invoke: (command, args) => bridge_invoke(command, args),
  store: () => window.localStorage,
  now: () => Date.now(),
});

// The notebook earlier interfaces kept in local storage, read leniently: pages that can be read are
// kept, the rest are counted, and a damaged text is copied aside once so that nothing written to
// the notebook key later can lose it.

export const OLD_NOTEBOOK_KEY = "tavrin-studio.notes.v1";
export const UNREADABLE_PREFIX = "tavrin-studio.notes.v1.unreadable-";

// A page in the core's form.
export interface NotePage {
  id: string;
  title: string;
  body: string;
  project_id: string | null;
  created_at_ms: number;
  updated_at_ms: number;
}

export type NotesProblem =
  | { kind: "unavailable"; detail: string }
  | { kind: "unreadable"; detail: string; unreadCount: number | null; keptAs: string | null }
  | { kind: "not-imported"; detail: string };

export interface OldNotebook {
  pages: NotePage[];
  problem: NotesProblem | null;
}

// The parts of the web view's Storage used here, so tests can refuse reads or writes.
export type KeyStore = Pick<Storage, "getItem" | "setItem" | "key" | "length">;

export const message_of = (error: unknown) => (error instanceof Error ? error.message : String(error));

const finite_or_zero = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

function readable_page(entry: unknown): NotePage | null {
  if (typeof entry !== "object" || entry === null || Array.isArray(entry)) return null;
  const page = entry as Record<string, unknown>;
  const project = page.project_id;
  if (typeof page.id !== "string" || typeof page.body !== "string") return null;
  if (project !== undefined && project !== null && typeof project !== "string") return null;
  return {
    id: page.id,
    title: typeof page.title === "string" ? page.title : "",
    body: page.body,
    project_id: typeof project === "string" ? project : null,
    created_at_ms: finite_or_zero(page.created_at_ms),
    updated_at_ms: finite_or_zero(page.updated_at_ms),
  };
}

// The key that holds this damaged text: one that already holds exactly it, else a new one; null
// when storage refuses.
export function set_aside(store: KeyStore, raw: string, now_ms: number): string | null {
  try {
    for (let i = 0; i < store.length; i++) {
      const key = store.key(i);
      if (key !== null && key.startsWith(UNREADABLE_PREFIX) && store.getItem(key) === raw) return key;
    }
    const key = `${UNREADABLE_PREFIX}${now_ms}`;
    store.setItem(key, raw);
    return key;
  } catch {
    return null;
  }
}

// `keep_damaged`: copy a damaged text aside (the plain read of other screens does not).
export function read_old_notebook(store: KeyStore, now_ms: number, keep_damaged = true): OldNotebook {
  let raw: string | null;
  try {
    raw = store.getItem(OLD_NOTEBOOK_KEY);
  } catch (error) {
    return { pages: [], problem: { kind: "unavailable", detail: message_of(error) } };
  }
  if (raw === null || raw === "") return { pages: [], problem: null };

  const unreadable = (detail: string, unreadCount: number | null): OldNotebook => ({
    pages: [],
    problem: { kind: "unreadable", detail, unreadCount, keptAs: keep_damaged ? set_aside(store, raw, now_ms) : null },
  });
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch (error) {
    return unreadable(message_of(error), null);
  }
  if (!Array.isArray(parsed)) return unreadable("The saved notes are not a list.", null);

  const pages = parsed.map(readable_page).filter((page): page is NotePage => page !== null);
  const dropped = parsed.length - pages.length;
  if (dropped === 0) return { pages, problem: null };
  return {
    ...unreadable(`${dropped} of ${parsed.length} saved entries are not notes Tavrin can read.`, dropped),
    pages,
  };
}

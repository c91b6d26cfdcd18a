import { describe, expect, it, vi } from "vitest";
import { create_carry_in } from "./carryIn";
import { memory_store } from "./memoryStore.test-support";
import { OLD_NOTEBOOK_KEY, UNREADABLE_PREFIX, read_old_notebook } from "./oldNotebook";


const page = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  title: `Title ${id}`,
  body: `Body ${id}`,
  created_at_ms: 10,
  updated_at_ms: 20,
  ...extra,
});

const FIVE_PAGES = JSON.stringify([
  page("a"),
  page("b", { body: 3 }),
  page("c", { title: null, project_id: "p1", updated_at_ms: "soon" }),
  { id: "d", title: "no body" },
  page("e"),
]);

describe("read_old_notebook", () => {
  it("keeps readable pages, counts the rest and sets the damaged text aside once", () => {
    const store = memory_store({ [OLD_NOTEBOOK_KEY]: FIVE_PAGES });
    const first = read_old_notebook(store, 1000);
    expect(first.pages.map((p) => p.id)).toEqual(["a", "c", "e"]);
    expect(first.pages[1]).toEqual({ id: "c", title: "", body: "Body c", project_id: "p1", created_at_ms: 10, updated_at_ms: 0 });
    expect(first.problem).toEqual({
      kind: "unreadable",
      detail: "2 of 5 saved entries are not notes Tavrin can read.",
      unreadCount: 2,
      keptAs: `${UNREADABLE_PREFIX}1000`,
    });
    const second = read_old_notebook(store, 2000);
    expect(second.problem).toMatchObject({ keptAs: `${UNREADABLE_PREFIX}1000` });
    expect([...store.map.keys()].filter((k) => k.startsWith(UNREADABLE_PREFIX))).toHaveLength(1);
    expect(store.map.get(OLD_NOTEBOOK_KEY)).toBe(FIVE_PAGES);
  });

  it.each([
    ["not JSON", "{oops", null],
    ["not a list", '{"id":"a"}', "The saved notes are not a list."],
  ])("reports a text that is %s as unreadable without a count", (_, raw, detail) => {
    const result = read_old_notebook(memory_store({ [OLD_NOTEBOOK_KEY]: raw }), 5);
    expect(result.pages).toEqual([]);
    expect(result.problem).toMatchObject({ kind: "unreadable", unreadCount: null, keptAs: `${UNREADABLE_PREFIX}5` });
    if (detail) expect(result.problem).toMatchObject({ detail });
  });

  it("reports no key when storage refuses the copy, and unavailable when it refuses the read", () => {
    const refused = read_old_notebook(memory_store({ [OLD_NOTEBOOK_KEY]: "[1]" }, { writes: true }), 5);
    expect(refused.problem).toMatchObject({ kind: "unreadable", unreadCount: 1, keptAs: null });
    expect(read_old_notebook(memory_store({}, { reads: true }), 5).problem).toEqual({
      kind: "unavailable",
      detail: "SecurityError: storage is blocked",
    });
    expect(read_old_notebook(memory_store({ [OLD_NOTEBOOK_KEY]: "" }), 5)).toEqual({ pages: [], problem: null });
  });
});

describe("carry-in", () => {
  function setup(replies: Array<boolean | Error>, store = memory_store({ [OLD_NOTEBOOK_KEY]: FIVE_PAGES })) {
    const invoke = vi.fn(async () => {
      const reply = replies.shift();
      if (reply instanceof Error) throw reply;
      return reply;
    });
    return { invoke, carry_in: create_carry_in({ invoke, store: () => store, now: () => 1000 }) };
  }

  it("sends the readable pages once for concurrent callers and reports the reading problem", async () => {
    const { invoke, carry_in } = setup([true]);
    const [first, second] = await Promise.all([carry_in(), carry_in()]);
    expect(invoke).toHaveBeenCalledTimes(1);
    const sent = (invoke.mock.calls[0] as unknown[])[1] as { notes: Array<Record<string, unknown>> };
    expect(sent.notes.map((n) => n.id)).toEqual(["a", "c", "e"]);
    expect(first).toMatchObject({ kind: "unreadable", unreadCount: 2, keptAs: `${UNREADABLE_PREFIX}1000` });
    expect(second).toBe(first);
    expect(await carry_in()).toBe(first);
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it("sends whole non-negative times and reports nothing when the library had the pages already", async () => {
    const store = memory_store({ [OLD_NOTEBOOK_KEY]: JSON.stringify([page("a", { created_at_ms: -5, updated_at_ms: 12.9 })]) });
    const { invoke, carry_in } = setup([false], store);
    expect(await carry_in()).toBeNull();
    const sent = (invoke.mock.calls[0] as unknown[])[1] as { notes: Array<Record<string, unknown>> };
    expect(sent.notes[0]).toMatchObject({ project_id: null, created_at_ms: 0, updated_at_ms: 12 });
  });

  it("reports a failed call as not imported and lets the next caller try again", async () => {
    const { invoke, carry_in } = setup([new Error("[NOTES_IMPORT] Moving your notes into the library: disk I/O error"), true]);
    expect(await carry_in()).toEqual({
      kind: "not-imported",
      detail: "[NOTES_IMPORT] Moving your notes into the library: disk I/O error",
    });
    expect(await carry_in()).toMatchObject({ kind: "unreadable" });
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it("tries again later when local storage cannot be read", async () => {
    const { invoke, carry_in } = setup([true], memory_store({}, { reads: true }));
    expect(await carry_in()).toBeNull();
    expect(invoke).not.toHaveBeenCalled();
  });
});

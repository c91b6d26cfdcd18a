import { describe, expect, it, vi } from "vitest";
import { translate, type Values } from "../../lib/i18n";
import { NEWER_COPY, load_notebook, page_store, type NotebookDeps } from "../../lib/notes/notebook";
import { memory_store } from "../../lib/notes/memoryStore.test-support";
import { OLD_NOTEBOOK_KEY, type NotePage, type NotesProblem } from "../../lib/notes/oldNotebook";
import { edited, export_name, export_text, matches, word_count } from "./pages";
import { describeReadProblem, is_held } from "./readProblem";

const t = (text: string, values?: Values) => translate("en", text, values);

const page = (id: string, extra: Partial<NotePage> = {}): NotePage => ({
  id,
  title: `Title ${id}`,
  body: "",
  project_id: null,
  created_at_ms: 1,
  updated_at_ms: 1,
  ...extra,
});

function deps(invoke: NotebookDeps["invoke"], extra: Partial<NotebookDeps> = {}): NotebookDeps {
  return { desktop: true, invoke, carry_in: async () => null, store: () => memory_store(), now: () => 5, ...extra };
}

describe("pages", () => {
  it("makes every edit strictly newer, even twice within one millisecond", () => {
    const first = edited(page("a", { updated_at_ms: 1000 }), { body: "x" }, 1000);
    const second = edited(first, { body: "xy" }, 1000);
    expect([first.updated_at_ms, second.updated_at_ms]).toEqual([1001, 1002]);
    expect(edited(second, { title: "later" }, 5000).updated_at_ms).toBe(5000);
  });

  it.each([
    ["", 0],
    ["   \n ", 0],
    ["one", 1],
    ["  two   words\n\tand a tab ", 5],
  ])("counts %j as %i words", (body, n) => expect(word_count(body)).toBe(n));

  it.each([
    ["mix", page("a", { title: "MIX ideas" }), true],
    ["  vocal ", page("a", { title: "Ideas", body: "the VOCAL chain" }), true],
    ["ideas\nthe", page("a", { title: "Ideas", body: "the end" }), true],
    ["", page("a"), true],
    ["drums", page("a", { title: "MIX ideas" }), false],
  ])("search %j", (query, p, found) => expect(matches(p, query)).toBe(found));

  it.each([
    ["a/b: c", "a-b- c.md"],
    ["  ", "note.md"],
    ['x\\y*z?"<>|', "x-y-z-----.md"],
    [" Ideas ", "Ideas.md"],
  ])("exports %j as %j", (title, name) => expect(export_name(title)).toBe(name));

  it("writes the title as a heading, a blank line, then the body", () => {
    expect(export_text(page("a", { title: " Ideas ", body: "first line\nsecond" }))).toBe("# Ideas\n\nfirst line\nsecond");
    expect(export_text(page("a", { title: " ", body: "only body" }))).toBe("only body");
  });
});

describe("describeReadProblem", () => {
  const rows: Array<[string, NotesProblem, Partial<ReturnType<typeof describeReadProblem>>]> = [
    [
      "unavailable",
      { kind: "unavailable", detail: "[NOTES_LIST] Reading your notes: database is locked" },
      {
        title: "Couldn't open your saved notes",
        cause: "Another app, or another part of Tavrin, is using the file right now.",
        recovery: "Notes written now stay on screen until Tavrin closes, but may not be saved. Export any note you need to keep.",
        code: "NOTES_LIST",
      },
    ],
    [
      "not imported",
      { kind: "not-imported", detail: "boom" },
      { title: "Some earlier notes aren't here yet", cause: "Tavrin couldn't move the notes you wrote before this update into your library.", detail: "boom" },
    ],
    [
      "whole text unreadable, set aside",
      { kind: "unreadable", detail: "Unexpected token", unreadCount: null, keptAs: "k.1" },
      {
        title: "Couldn't read your saved notes",
        cause: "The saved copy is damaged.",
        recovery: "Tavrin set the original aside unchanged, so writing here won't overwrite it.",
        detail: "Unexpected token Kept as k.1.",
      },
    ],
    [
      "some entries unreadable, not set aside",
      { kind: "unreadable", detail: "2 of 5", unreadCount: 2, keptAs: null },
      {
        title: "Couldn't read 2 saved notes",
        cause: "The saved copy is damaged. The notes listed here were read in full.",
        recovery: "Tavrin couldn't set the original aside, so it won't save over it: edits here aren't saved. Export any note you need to keep.",
        detail: "2 of 5",
      },
    ],
    ["one entry unreadable", { kind: "unreadable", detail: "1 of 5", unreadCount: 1, keptAs: "k" }, { title: "Couldn't read 1 saved note" }],
  ];
  it.each(rows)("%s", (_, problem, expected) => expect(describeReadProblem(problem, t)).toMatchObject(expected));

  it("holds writes only outside the desktop program, for a damaged copy that could not be set aside", () => {
    const lost: NotesProblem = { kind: "unreadable", detail: "", unreadCount: null, keptAs: null };
    expect(is_held(false, lost)).toBe(true);
    expect(is_held(true, lost)).toBe(false);
    expect(is_held(false, { ...lost, keptAs: "k" })).toBe(false);
    expect(is_held(false, null)).toBe(false);
  });
});

describe("loading the notebook", () => {
  it("turns a failed list into no pages and an unavailable problem", async () => {
    const result = await load_notebook(deps(async () => Promise.reject(new Error("[NOTES_LIST] Reading your notes: disk I/O error"))));
    expect(result).toEqual({ pages: [], problem: { kind: "unavailable", detail: "[NOTES_LIST] Reading your notes: disk I/O error" } });
  });

  it("reports the carry-in's problem beside the library's pages", async () => {
    const problem: NotesProblem = { kind: "not-imported", detail: "x" };
    const result = await load_notebook(deps(async () => [page("a")], { carry_in: async () => problem }));
    expect(result).toEqual({ pages: [page("a")], problem });
  });
});

describe("the page store", () => {
  it("sends only the pages whose objects changed, in the core's form", async () => {
    const invoke = vi.fn(async () => true);
    const store = page_store(deps(invoke));
    const a = page("a");
    const b = page("b");
    store.loaded([a, b]);
    const changed = { ...b, body: "new", updated_at_ms: 7.9 };
    await store.save([a, changed]);
    expect(invoke.mock.calls).toEqual([["save_producer_note", { note: { ...changed, updated_at_ms: 7 } }]]);
    await store.save([a, changed]);
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it("stops at a newer library copy and sends that page again next time", async () => {
    const replies = [true, false, true, true];
    const invoke = vi.fn(async () => replies.shift());
    const store = page_store(deps(invoke));
    const pages = [page("a"), page("b"), page("c")];
    await expect(store.save(pages)).rejects.toThrow(NEWER_COPY);
    expect(invoke).toHaveBeenCalledTimes(2);
    await store.save(pages);
    expect(invoke.mock.calls.map((c) => ((c as unknown[])[1] as { note: NotePage }).note.id)).toEqual(["a", "b", "b", "c"]);
  });

  it("runs operations one after another in call order, also after a failure", async () => {
    const log: string[] = [];
    let release_first: () => void = () => undefined;
    const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
      const id = command === "delete_producer_note" ? (args as { id: string }).id : (args as { note: NotePage }).note.id;
      log.push(`start ${command} ${id}`);
      if (id === "a") await new Promise<void>((r) => (release_first = r));
      log.push(`end ${id}`);
      if (id === "a") throw new Error("offline");
      return true;
    });
    const store = page_store(deps(invoke));
    const first = store.save([page("a")]);
    const second = store.remove("b", []);
    await Promise.resolve();
    release_first();
    await expect(first).rejects.toThrow("offline");
    await second;
    expect(log).toEqual(["start save_producer_note a", "end a", "start delete_producer_note b", "end b"]);
  });

  it("outside the desktop program writes the whole list, and a refused write fails", async () => {
    const area = memory_store();
    const store = page_store(deps(vi.fn(), { desktop: false, store: () => area }));
    await store.save([page("a"), page("b")]);
    await store.remove("a", [page("b")]);
    expect(JSON.parse(area.map.get(OLD_NOTEBOOK_KEY)!)).toEqual([page("b")]);
    const refusing = page_store(deps(vi.fn(), { desktop: false, store: () => memory_store({}, { writes: true }) }));
    await expect(refusing.save([page("a")])).rejects.toThrow("QuotaExceededError");
  });
});

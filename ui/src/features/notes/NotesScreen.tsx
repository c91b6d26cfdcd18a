import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { FailureNotice } from "../../components/FailureNotice";
import { Spinner } from "../../components/Spinner";
import { SurfaceHeader } from "../../components/SurfaceHeader";
import { useFrame } from "../../components/frameContext";
import { invoke, shell } from "../../lib/bridge";
import { build_failure, type Failure } from "../../lib/errors";
import { error_log } from "../../lib/errorLog";
import { useLanguage, useT } from "../../lib/i18n";
import { load_notebook, notebook_deps, page_store, type LoadedNotebook } from "../../lib/notes/notebook";
import type { NotePage } from "../../lib/notes/oldNotebook";
import { edited, export_name, export_text, matches, new_page, newest_first, word_count } from "./pages";
import { describeReadProblem, is_held } from "./readProblem";
import { SideColumn } from "./SideColumn";
import "./notes.css";

export const AUTOSAVE_MS = 400;

type SaveStatus = "saved" | "saving" | "failed" | "held";

export default function NotesScreen() {
  const t = useT();
  const language = useLanguage();
  const { projects } = useFrame();
  const deps = useMemo(notebook_deps, []);
  const store = useMemo(() => page_store(deps), [deps]);
  const [loaded, setLoaded] = useState<LoadedNotebook | null>(null);
  const [pages, setPages] = useState<NotePage[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [problemShown, setProblemShown] = useState(true);
  const [status, setStatus] = useState<SaveStatus>("saved");
  const [failure, setFailure] = useState<Failure | null>(null);
  const [deleting, setDeleting] = useState<NotePage | null>(null);
  const timer = useRef<number | undefined>(undefined);
  const sequence = useRef(0);
  const changed = useRef(false);
  const pagesRef = useRef(pages);
  pagesRef.current = pages;
  const titleRef = useRef<HTMLInputElement>(null);
  const focusTitle = useRef(false);

  const held = loaded !== null && is_held(deps.desktop, loaded.problem);
  const heldRef = useRef(held);
  heldRef.current = held;

  useEffect(() => {
    let live = true;
    void load_notebook(deps).then((result) => {
      if (!live) return;
      store.loaded(result.pages);
      setLoaded(result);
      setPages(result.pages);
      const first = deps.desktop ? newest_first(result.pages)[0] : result.pages[0];
      setSelectedId(first?.id ?? null);
      if (is_held(deps.desktop, result.problem)) setStatus("held");
      if (result.problem) error_log.record("Notes", describeReadProblem(result.problem, (s) => s).title, result.problem.detail);
    });
    return () => {
      live = false;
    };
  }, [deps, store]);

  const record = useCallback((title: string, error: unknown, recovery: string) => {
    const built = build_failure(title, error, recovery);
    error_log.record("Notes", title, built.detail);
    setFailure(built);
  }, []);

  // Every change after loading saves 400 ms after the last one; only the latest save's result counts.
  const change_pages = useCallback(
    (update: (pages: NotePage[]) => NotePage[]) => {
      setPages((current) => update(current));
      changed.current = true;
      if (heldRef.current) return;
      setStatus("saving");
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => {
        timer.current = undefined;
        const mine = ++sequence.current;
        store.save(pagesRef.current).then(
          () => {
            if (mine !== sequence.current || timer.current !== undefined) return;
            setStatus("saved");
            setFailure(null);
          },
          (error) => {
            if (mine !== sequence.current || timer.current !== undefined) return;
            setStatus("failed");
            record(t("Couldn't save your notes"), error, t("Your text is still here. Export the note to keep a copy; Tavrin tries again on your next edit."));
          },
        );
      }, AUTOSAVE_MS);
    },
    [store, record, t],
  );

  // Leaving with changes saves once more, at once.
  useEffect(
    () => () => {
      window.clearTimeout(timer.current);
      if (changed.current && !heldRef.current) store.save(pagesRef.current).catch((error) => console.error("Could not save notes on leaving:", error));
    },
    [store],
  );

  useEffect(() => {
    if (focusTitle.current) {
      focusTitle.current = false;
      titleRef.current?.focus();
    }
  });

  const sorted = useMemo(() => newest_first(pages), [pages]);
  const shown = useMemo(() => sorted.filter((p) => matches(p, query)), [sorted, query]);
  const page = pages.find((p) => p.id === selectedId) ?? sorted[0] ?? null;

  const edit = (change: Partial<Pick<NotePage, "title" | "body" | "project_id">>) => {
    if (!page) return;
    const id = page.id;
    change_pages((list) => list.map((p) => (p.id === id ? edited(p, change, Date.now()) : p)));
  };

  const start_page = () => {
    const fresh = new_page(Date.now());
    change_pages((list) => [fresh, ...list]);
    setSelectedId(fresh.id);
    setQuery("");
    focusTitle.current = true;
  };

  const remove = async (target: NotePage) => {
    change_pages((list) => list.filter((p) => p.id !== target.id));
    setSelectedId(null);
    if (held) return;
    try {
      await store.remove(target.id, pagesRef.current.filter((p) => p.id !== target.id));
    } catch (error) {
      setPages((list) => (list.some((p) => p.id === target.id) ? list : [target, ...list]));
      record(t("Couldn't delete the note"), error, t("The note is back in the list, unchanged. Try deleting it again."));
    }
  };

  const export_page = async (target: NotePage) => {
    try {
      const path = await shell.save_dialog({
        title: t("Export note"),
        defaultPath: export_name(target.title),
        filters: [
          { name: t("Markdown"), extensions: ["md"] },
          { name: t("Text"), extensions: ["txt"] },
        ],
      });
      if (!path) return;
      await invoke("write_text_file", { path, contents: export_text(target) });
    } catch (error) {
      record(t("Couldn't export the note"), error, t("The note is unchanged here. Try another folder or file name."));
    }
  };

  if (loaded === null) {
    return (
      <div className="surface-body notes">
        <p role="status" className="notes-opening">
          <Spinner /> {t("Opening your notes…")}
        </p>
      </div>
    );
  }

  const problem = loaded.problem;
  const date = (ms: number) => new Date(ms).toLocaleDateString(language, { month: "short", day: "numeric", year: "numeric" });
  const words = (body: string) => {
    const n = word_count(body);
    return t(n === 1 ? "{n} word" : "{n} words", { n: n.toLocaleString(language) });
  };
  const problemNotice = problem && (problemShown || held) && (
    <div className="notes-notice">
      <FailureNotice failure={describeReadProblem(problem, t)} onDismiss={() => setProblemShown(false)} dismissible={!held} />
    </div>
  );
  const failureNotice = failure && (
    <div className="notes-notice">
      <FailureNotice failure={failure} onDismiss={() => setFailure(null)} />
    </div>
  );

  return (
    <div className="surface-body notes">
      <div className="notes-layout">
        <nav className="notes-list" aria-label={t("Notebook")}>
          <div className="notes-list-head">
            <SurfaceHeader title="Notes" eyebrow="Notebook" help="notes" />
            <button type="button" className="primary" onClick={start_page}>
              {t("New note")}
            </button>
          </div>
          {pages.length > 0 && (
            <div className="notes-search">
              <input
                type="search"
                value={query}
                placeholder={t("Find a note")}
                aria-label={t("Find a note")}
                onChange={(e) => setQuery(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Escape" && query !== "") {
                    e.stopPropagation();
                    setQuery("");
                  }
                }}
              />
              {query !== "" && (
                <button type="button" className="notes-clear" aria-label={t("Clear note search")} title={t("Clear search")} onClick={() => setQuery("")}>
                  ×
                </button>
              )}
            </div>
          )}
          {pages.length === 0 ? (
            <p className="notes-muted">
              {problem
                ? t("No readable notes. The notice on this page says what happened.")
                : t("Lyric ideas, mix checklists, things to try next session. Link a note to a project when it belongs to one.")}
            </p>
          ) : shown.length === 0 ? (
            <div className="notes-muted">
              <p>{t("No notes match “{query}”.", { query })}</p>
              <button type="button" onClick={() => setQuery("")}>
                {t("Clear search")}
              </button>
            </div>
          ) : (
            <ul className="notes-pages">
              {shown.map((p) => (
                <li key={p.id}>
                  <button type="button" className="notes-page-button" aria-current={p.id === page?.id ? "true" : undefined} onClick={() => setSelectedId(p.id)}>
                    <span className="notes-page-title">{p.title.trim() || t("Untitled note")}</span>
                    <span className="notes-muted">
                      {date(p.updated_at_ms)}
                      {p.body.trim() !== "" && ` · ${words(p.body)}`}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </nav>
        {page ? (
          <>
            <section className="notes-editor" aria-label={t("Note")}>
              {problemNotice}
              {failureNotice}
              <div className="notes-bar">
                <span className={`notes-status is-${status}`} role="status">
                  {status === "saving" ? (
                    <>
                      <Spinner /> {t("Saving…")}
                    </>
                  ) : status === "saved" ? (
                    t("Saved")
                  ) : (
                    t("Not saved")
                  )}
                </span>
                <div className="button-row">
                  <button type="button" onClick={() => export_page(page)}>
                    {t("Export…")}
                  </button>
                  <button type="button" onClick={() => setDeleting(page)}>
                    {t("Delete…")}
                  </button>
                </div>
              </div>
              <input
                ref={titleRef}
                className="notes-title"
                value={page.title}
                placeholder={t("Untitled note")}
                aria-label={t("Note title")}
                onChange={(e) => edit({ title: e.target.value })}
              />
              <textarea
                className="notes-body"
                value={page.body}
                placeholder={t("Write anything. It saves as you type.")}
                aria-label={t("Note body")}
                onChange={(e) => edit({ body: e.target.value })}
              />
              <p className="notes-muted notes-foot">
                {words(page.body)} · {t("Started {date}", { date: date(page.created_at_ms) })}
              </p>
            </section>
            <SideColumn page={page} projects={projects} onLink={(project_id) => edit({ project_id })} />
          </>
        ) : (
          <section className="notes-editor notes-empty">
            {problemNotice}
            {failureNotice}
            <h2>{problem ? t("No notes could be shown.") : t("Your notebook is empty.")}</h2>
            <p className="notes-muted">
              {!problem
                ? t("Keep session notes, lyric sketches, and mix reminders here — they save as you type.")
                : problem.kind === "not-imported"
                  ? t("Starting a new note is safe: it saves normally, and your earlier notes are kept untouched.")
                  : problem.kind === "unreadable" && problem.keptAs
                    ? t("Starting a new note is safe: the copy Tavrin couldn't read is set aside unchanged.")
                    : t("A new note stays on screen but may not be saved. Export it to keep it.")}
            </p>
            <button type="button" className="primary" onClick={start_page}>
              {t("Start a note")}
            </button>
          </section>
        )}
      </div>
      {deleting && (
        <ConfirmDialog
          title={t("Delete “{title}”?", { title: deleting.title.trim() || t("Untitled note") })}
          removes={[t("The note and everything written in it")]}
          keeps={[
            deleting.project_id ? t("The project it's linked to, and that project's captured work") : t("Your projects and captured work"),
            t("Any copy you exported"),
          ]}
          irreversible
          confirmLabel={t("Delete note")}
          busyLabel={t("Deleting…")}
          failureTitle={t("Couldn't delete the note")}
          action={async () => void remove(deleting)}
          onClose={() => setDeleting(null)}
        />
      )}
    </div>
  );
}

import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useFrame } from "../../components/frameContext";
import { Spinner } from "../../components/Spinner";
import { SurfaceHeader } from "../../components/SurfaceHeader";
import { invoke } from "../../lib/bridge";
import { edit_counter } from "../../lib/edit-counts/useEditCounting";
import { useLanguage, useT } from "../../lib/i18n";
import { useOrganizeLink } from "../../lib/organize/link";
import { project_seen } from "../../lib/projectSeen";
import { read_local } from "../../lib/storage";
import { SESSIONS_HINT } from "../../lib/takes";
import { away_summary } from "../../lib/toasts";
import type { Take } from "../../lib/types";
import { ActionsContext, useActionRunner } from "./actions";
import { ArchivedProjects } from "./ArchivedProjects";
import { short_date } from "./dates";
import { pick_folder, projects_in_folder } from "./folders";
import { card_shows, first_suggestion, mark_folder_connected, type CardState } from "./guides";
import { FolderCard, LibraryTip } from "./LibraryTips";
import { OrganizeNotices } from "./OrganizeNotices";
import { InlineName } from "./InlineName";
import { ProjectRow } from "./ProjectRow";
import {
  file_name,
  import_message,
  library_sittings,
  new_sittings,
  open_set_name,
  parse_sort,
  project_matches,
  query_of,
  refresh_message,
  report_target,
  row_duration,
  session_rows,
  set_mismatch,
  sort_by_column,
  sort_projects,
  SORT_CHOICES,
  take_label,
  DEFAULT_SORT,
  type ProjectFacts,
  type Sort,
  type SortKey,
} from "./rules";
import { SessionRow } from "./SessionRow";
import "./projects.css";

const PAGE = 8;
const LAST_SEEN_KEY = "tavrin-studio.last-seen-ms";
const TICK_MS = 30_000;

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = window.setInterval(() => setNow(Date.now()), TICK_MS);
    return () => window.clearInterval(id);
  }, []);
  return now;
}

// Redraws whenever the shared edit counts learn something.
function useEditCountChanges(): void {
  const [, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => edit_counter().subscribe(bump), []);
}

interface JustConnected {
  folder: string;
  ids: string[];
}

export default function ProjectsScreen() {
  const t = useT();
  const language = useLanguage();
  const frame = useFrame();
  const { projects, takes, library, desktop } = frame;
  const actions = useActionRunner(frame.show_failure);
  const now = useNow();
  useEditCountChanges();

  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<Sort>(DEFAULT_SORT);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [drafting, setDrafting] = useState(false);
  const [visible, setVisible] = useState(PAGE);
  const [justConnected, setJustConnected] = useState<JustConnected | null>(null);
  const [card, setCard] = useState<CardState>({ suggestion: null, asked: false, dismissed: false });
  const suggestRequest = useRef(0);
  const organize = useOrganizeLink();
  const seen = useMemo(() => project_seen(), []);
  // The end of the previous visit, as the shell recorded it, for projects never opened since.
  const lastSeen = useMemo(() => {
    const ms = Number(read_local(LAST_SEEN_KEY));
    return Number.isFinite(ms) && ms > 0 ? ms : null;
  }, []);

  const query = query_of(filter);
  const counter = edit_counter();
  // Read on every draw: the edit counts change under the same take list.
  const byProject = new Map<string, Take[]>();
  for (const x of takes) if (x.project_id) byProject.set(x.project_id, [...(byProject.get(x.project_id) ?? []), x]);
  const facts: ProjectFacts[] = projects.map((project) => {
    const own = byProject.get(project.id) ?? [];
    const list = library_sittings(own);
    return { project, takes: own, sittings: list, edits: counter.total(list) };
  });
  const sorted = sort_projects(
    facts.filter((f) => project_matches(f.project, f.takes, query)),
    sort,
  );
  const unfiled = useMemo(() => takes.filter((x) => !x.project_id && (query === "" || take_label(x).toLowerCase().includes(query))), [takes, query]);

  // After a folder was connected, the rows reach at least to its last project.
  const lastJust = justConnected ? Math.max(-1, ...justConnected.ids.map((id) => sorted.findIndex((f) => f.project.id === id))) : -1;
  const shown = Math.max(visible, lastJust + 1);
  const rows = sorted.slice(0, shown);
  const hidden = Math.max(0, sorted.length - rows.length);

  const allSittings = library_sittings(takes);
  const totalEdits = counter.total(allSittings);
  const capturing = takes.find((x) => x.id === frame.live_take_id) ?? null;
  const boundProject = capturing?.project_id ? projects.find((p) => p.id === capturing.project_id) : undefined;
  const mismatch = capturing && boundProject && set_mismatch(capturing, boundProject) ? { take: capturing, project: boundProject } : null;
  const target = report_target(takes, frame.live_take_id, frame.selected_take_id);
  const visit = frame.visit;
  const summary = visit ? away_summary(visit, takes, projects) : null;

  const reload = () => frame.reload_library();
  const resetPaging = () => setVisible(PAGE);

  // The latest answer wins; a failure means no suggestion.
  const askSuggestion = useCallback(() => {
    if (!desktop) return;
    const mine = ++suggestRequest.current;
    const keep = (value: unknown) => mine === suggestRequest.current && setCard((c) => ({ ...c, suggestion: first_suggestion(value) }));
    invoke("suggest_music_folders").then(keep, () => keep(null));
  }, [desktop]);
  // Asked again whenever the library's folders or captured sets change, so the card never offers a
  // folder from before Live opened a song elsewhere, even while Projects stays open.
  const suggestionKey = useMemo(
    () =>
      [...projects.map((p) => `${p.id}\u0000${p.ableton_path ?? ""}`), ...new Set(takes.map((x) => x.als_path ?? ""))].join("\u0001"),
    [projects, takes],
  );
  useEffect(askSuggestion, [askSuggestion, suggestionKey]);

  // With a path (the card's folder) the picker is skipped.
  const importFolder = (chosen?: string) => {
    setCard((c) => ({ ...c, asked: false }));
    void actions.run(
      "Importing projects...",
      async () => {
        // A cancelled picker adds nothing and says nothing.
        const path = chosen ?? (await pick_folder(t));
        if (!path) return;
        const known = new Set(projects.map((p) => p.id));
        const created = await invoke<number>("connect_project_folder", { path, projectId: null });
        mark_folder_connected();
        await reload();
        const listed = await invoke<typeof projects>("list_projects", { includeArchived: false }).catch(() => projects);
        // Only what this connect added is "Just connected": a project captured before stays as it was.
        const added = projects_in_folder(listed, path).filter((id) => !known.has(id));
        setJustConnected(added.length > 0 ? { folder: path, ids: added } : null);
        return import_message(typeof created === "number" ? created : 0, t);
      },
      { title: "Couldn't import from that folder", advice: "Nothing was added. Check the folder still exists, then try again." },
    ).finally(askSuggestion);
  };
  // A pending suggestion is offered first; the picker only without one.
  const connectFolder = () => {
    if (card.suggestion) setCard((c) => ({ ...c, asked: true, dismissed: false }));
    else importFolder();
  };

  const refreshFiles = () =>
    void actions.run("Reading connected folders...", async () => {
      const reply = await invoke<{ refreshed?: number; unavailable?: number }>("refresh_project_folder_metadata");
      await reload();
      return refresh_message(reply?.refreshed ?? 0, reply?.unavailable ?? 0, t);
    });

  const createProject = (displayName: string) =>
    void actions.run("Adding project...", async () => {
      await invoke("create_project", { displayName });
      await reload();
    });

  const startForOpenSet = (open: string) =>
    void actions.run(`Starting a session for ${open}...`, async () => {
      const status = await invoke<{ session_id?: string | null }>("start_new_session");
      await reload();
      if (status?.session_id) frame.select_take(status.session_id);
    });

  const chooseColumn = (key: SortKey) => {
    setSort((s) => sort_by_column(s, key));
    resetPaging();
  };
  const toggle = (id: string) =>
    setExpanded((set) => {
      const next = new Set(set);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  const ready = library.loaded && library.status !== "loading" && library.status !== "retrying";
  const projectPaths = projects.map((p) => `${p.id}\u0000${p.ableton_path ?? ""}`).join("\u0001");
  const firstLoad = !library.loaded && (library.status === "loading" || library.status === "retrying");
  const busy = actions.busy !== null;
  const cardShown = card_shows(card, { ready, busy, projects: projects.length });
  const feedback = actions.failure
    ? null
    : actions.busy
      ? t(actions.busy)
      : actions.message
        ? actions.message
        : library.status === "retrying"
          ? t("Trying the project library again…")
          : library.status === "loading"
            ? t("Opening your project library…")
            : null;

  const unfiledRows = session_rows(unfiled, true).rows;
  const unfiledLongest = Math.max(1, ...unfiledRows.map((r) => row_duration(r.take, r.sitting, now)));
  const head = (key: SortKey, label: string, className = "") => (
    <button
      type="button"
      className={`column ${className}${sort.key === key ? " active" : ""}`}
      aria-sort={sort.key === key ? (sort.dir === "asc" ? "ascending" : "descending") : undefined}
      onClick={() => chooseColumn(key)}
    >
      {t(label)}
      {sort.key === key && <span aria-hidden="true">{sort.dir === "asc" ? " ↑" : " ↓"}</span>}
    </button>
  );

  return (
    <ActionsContext.Provider value={actions}>
      <div className="surface-body projects-screen">
        <SurfaceHeader eyebrow="Project library" title="Projects" help="projects" context={t("Every Ableton project Tavrin has captured.")} />
        {organize.available && <OrganizeNotices refreshKey={projectPaths} onReload={reload} />}
        {ready && <LibraryTip onConnectFolder={connectFolder} folderCardShown={cardShown} />}
        {card.suggestion && cardShown && (
          <FolderCard
            suggestion={card.suggestion}
            focus={card.asked}
            busy={busy}
            onConnect={() => importFolder(card.suggestion!.path)}
            onChooseAnother={() => importFolder()}
            onNotNow={() => setCard((c) => ({ ...c, asked: false, dismissed: true }))}
          />
        )}

        {summary && (
          <p className="since-visit">
            {t("Since your last visit · ")}
            {short_date(summary.since, language)}
            {" · "}
            {t(summary.sittings === 1 ? "{n} session" : "{n} sessions", { n: summary.sittings })}
            {summary.projects.length > 0 && t(" in ")}
            {summary.projects.map((p, i) => (
              <span key={p.id}>
                {i > 0 && ", "}
                <button
                  type="button"
                  className="link"
                  aria-label={t("Open {name} on the Changelog at the latest session", { name: p.name })}
                  onClick={() => frame.open_changelog(p.latest_take_id)}
                >
                  {p.name}
                </button>
              </span>
            ))}
            {" · "}
            {(() => {
              const away = new Set(summary.take_ids);
              const n = counter.total(allSittings.filter((s) => s.takes.some((x) => away.has(x.id))));
              return n === null ? t("counting edits") : t(n === 1 ? "{n} captured edit" : "{n} captured edits", { n });
            })()}
          </p>
        )}

        <dl className="library-figures">
          <div>
            <dt>{t(projects.length === 1 ? "project" : "projects")}</dt>
            <dd>{projects.length}</dd>
          </div>
          <div title={t(SESSIONS_HINT)}>
            <dt>{t(allSittings.length === 1 ? "session" : "sessions")}</dt>
            <dd>{allSittings.length}</dd>
          </div>
          <div>
            <dt>{totalEdits === null ? t("counting edits") : t(totalEdits === 1 ? "captured edit" : "captured edits")}</dt>
            <dd>{totalEdits === null ? "…" : totalEdits}</dd>
          </div>
          <div className={capturing ? "live" : ""}>
            <dt>{t("capturing now")}</dt>
            <dd>{capturing ? 1 : 0}</dd>
          </div>
        </dl>

        {mismatch && (
          <div className="mismatch-notice" role="status">
            <p>
              <strong>{t("This session is capturing into {bound}.", { bound: mismatch.project.display_name || mismatch.project.ableton_name || t("another project") })}</strong>
            </p>
            <p>
              {t("Ableton has ")}
              <strong>{open_set_name(mismatch.take)}</strong>
              {t(" open — moves you make now are being saved under")}{" "}
              {mismatch.project.display_name || mismatch.project.ableton_name || t("another project")}.
            </p>
            <button type="button" disabled={busy} onClick={() => startForOpenSet(open_set_name(mismatch.take))}>
              {busy && actions.busy?.startsWith("Starting a session for") ? t("Starting…") : t("Start a session for {open}", { open: open_set_name(mismatch.take) })}
            </button>
          </div>
        )}

        {actions.failure ? (
          <p className="feedback failed" role="status">
            {t(actions.failure)}
          </p>
        ) : (
          feedback && (
            <p className="feedback" role="status">
              {(actions.busy || library.status === "loading" || library.status === "retrying") && <Spinner />}
              {feedback}
            </p>
          )
        )}

        {library.loaded && (library.status === "stale" || (library.status === "retrying" && library.error)) && (
          <div className="library-banner" role="alert">
            <strong>{library.status === "retrying" ? t("Trying the project library again…") : t("Project library refresh failed")}</strong>
            <p>
              {library.error}{" "}
              {projects.length > 0 || takes.length > 0
                ? t("The projects below are the last library Tavrin read successfully.")
                : t("The last library Tavrin read successfully was empty.")}
            </p>
            {library.status !== "retrying" && (
              <button type="button" onClick={frame.retry_library}>
                {t("Retry library")}
              </button>
            )}
          </div>
        )}
        {library.status === "recovered" && (
          <div className="library-banner recovered" role="status">
            <strong>{t("Project library reconnected")}</strong>
            <p>{t("The list below is current again.")}</p>
          </div>
        )}

        <div className="explorer-bar">
          <div className="filter">
            <input
              type="search"
              placeholder={t("Filter projects")}
              aria-label={t("Filter projects")}
              value={filter}
              onChange={(e) => {
                setFilter(e.target.value);
                resetPaging();
              }}
            />
            {filter !== "" && (
              <button type="button" className="clear" aria-label={t("Clear filter")} title={t("Clear filter")} onClick={() => (setFilter(""), resetPaging())}>
                ×
              </button>
            )}
          </div>
          <label className="sort">
            <span>{t("Sort by")}</span>
            <select
              value={`${sort.key}:${sort.dir}`}
              onChange={(e) => {
                setSort(parse_sort(e.target.value));
                resetPaging();
              }}
            >
              {SORT_CHOICES.map((c) => (
                <option key={c.value} value={c.value}>
                  {t(c.label)}
                </option>
              ))}
            </select>
          </label>
          <div className="bar-actions">
            <button
              type="button"
              disabled={!target}
              title={t("Open the producer report for every session in {name}", { name: target?.project_name || t("this project") })}
              onClick={() => target && frame.open_report(target.id, target.project_id)}
            >
              {target && target.id === frame.live_take_id ? t("Open Live Report") : t("Open Report")}
            </button>
            <button type="button" disabled={busy} onClick={connectFolder}>
              {t("Connect Folder")}
            </button>
            <button type="button" disabled={busy} title={t("Read file details from every connected project folder")} onClick={refreshFiles}>
              {t("Refresh files")}
            </button>
            <button type="button" className="primary" disabled={busy} onClick={() => setDrafting(true)}>
              {t("New Project")}
            </button>
          </div>
        </div>

        {justConnected && (
          <p className="just-connected-line" role="status">
            <strong>{file_name(justConnected.folder) || justConnected.folder}</strong>
            {t(" is in your library.")}{" "}
            {justConnected.ids.length === 1 ? t("Its new project is") : t("Its {n} new projects are", { n: justConnected.ids.length })}
            {t(" marked Just connected below.")}{" "}
            <button type="button" className="link" onClick={() => setJustConnected(null)}>
              {t("Dismiss")}
            </button>
          </p>
        )}

        {!library.loaded && library.status === "error" ? (
          <section className="library-unavailable" role="alert">
            <h2>{t("Project library unavailable")}</h2>
            <p>
              {library.error}
              {t(
                " This is local storage, not the Ableton connection. Retry, then confirm Tavrin's app-data folder is available if the problem continues.",
              )}
            </p>
            <button type="button" onClick={frame.retry_library}>
              {t("Retry library")}
            </button>
          </section>
        ) : (
          <div className="project-table" role="region" aria-label={t("Projects")}>
            <div className="column-head">
              {head("name", "Name", "name-col")}
              {head("takes", "Sessions", "num")}
              {head("updated", "Updated")}
              <span className="column">{t("Files")}</span>
              <span className="column actions-col" aria-hidden="true" />
            </div>
            {firstLoad ? (
              <ul className="project-list" aria-label={t("Loading projects")}>
                {[0, 1, 2, 3].map((i) => (
                  <li key={i} className="project-row placeholder" aria-hidden="true" />
                ))}
              </ul>
            ) : (
              <>
                {drafting && (
                  <div className="project-row draft">
                    <div className="project-line">
                      <div className="project-name-cell">
                        <span className="expand-space" />
                        <InlineName
                          initial=""
                          label="New project name"
                          placeholder="New project name"
                          onCommit={createProject}
                          onClose={() => setDrafting(false)}
                        />
                      </div>
                      <div className="num">0</div>
                      <div className="updated">{t("now")}</div>
                      <div className="files">—</div>
                      <div />
                    </div>
                  </div>
                )}
                {(query !== "" || hidden > 0) && sorted.length > 0 && (
                  <p className="count-line">
                    {query !== "" && `${t("Search results")} · `}
                    {t("{n} visible", { n: rows.length })}
                    {hidden > 0 && t(" · {m} more", { m: hidden })}
                  </p>
                )}
                {projects.length === 0 ? (
                  !drafting && (
                    <div className="empty-state">
                      <h2>{t("No projects yet.")}</h2>
                      <p>{t("Create a project or connect an Ableton folder.")}</p>
                    </div>
                  )
                ) : sorted.length === 0 ? (
                  <div className="empty-state">
                    <h2>{t("Nothing matches \"{query}\".", { query: filter.trim() })}</h2>
                    <p>{t("Try a different name, or clear the filter.")}</p>
                  </div>
                ) : (
                  <ul className="project-list">
                    {rows.map((f) => (
                      <ProjectRow
                        key={f.project.id}
                        facts={f}
                        fresh={new_sittings(f.sittings, seen[f.project.id] ?? visit?.left_at ?? lastSeen, visit?.returned_at ?? now)}
                        expanded={query !== "" || expanded.has(f.project.id)}
                        onToggle={() => toggle(f.project.id)}
                        justConnected={justConnected?.ids.includes(f.project.id) ?? false}
                        now={now}
                        projects={projects}
                      />
                    ))}
                  </ul>
                )}
                {(hidden > 0 || rows.length > PAGE) && (
                  <div className="paging">
                    <div>
                      <p className="eyebrow">{t("More in your library")}</p>
                      <p>
                        {hidden > 0
                          ? t(hidden === 1 ? "{m} project not shown yet" : "{m} projects not shown yet", { m: hidden })
                          : t("All matching projects are visible")}
                      </p>
                    </div>
                    <div className="button-row">
                      {rows.length > PAGE && (
                        <button type="button" onClick={() => setVisible(PAGE)}>
                          {t("Show fewer")}
                        </button>
                      )}
                      {hidden > 0 && (
                        <>
                          <button type="button" onClick={() => setVisible(sorted.length)}>
                            {t("Show all")}
                          </button>
                          <button type="button" onClick={() => setVisible(shown + Math.min(PAGE, hidden))}>
                            {t("Show {k} more", { k: Math.min(PAGE, hidden) })}
                          </button>
                        </>
                      )}
                    </div>
                  </div>
                )}
              </>
            )}
          </div>
        )}

        {unfiledRows.length > 0 && (
          <section className="unfiled">
            <p className="eyebrow">{t("Unfiled sessions")}</p>
            <p className="muted">
              {t(unfiledRows.length === 1 ? "{n} session waiting for a project" : "{n} sessions waiting for a project", { n: unfiledRows.length })}
            </p>
            <ul className="project-session-list">
              {unfiledRows.map((row) => (
                <SessionRow
                  key={row.take.id}
                  row={row}
                  longest={unfiledLongest}
                  now={now}
                  projects={projects}
                  latest_path={row.take.als_path}
                  unfiled
                />
              ))}
            </ul>
          </section>
        )}

        {desktop && library.loaded && <ArchivedProjects onRestored={() => void reload()} />}
      </div>
    </ActionsContext.Provider>
  );
}


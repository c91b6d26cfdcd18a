import { useRef, useState, type KeyboardEvent } from "react";
import { useFrame } from "../../components/frameContext";
import { ExportSongTile } from "../../components/song-export/ExportSongTile";
import { invoke } from "../../lib/bridge";
import { useLanguage, useT, type T } from "../../lib/i18n";
import { flow_request, useOrganizeLink } from "../../lib/organize/link";
import type { Project } from "../../lib/types";
import { open_in_live_step, useActions } from "./actions";
import { short_date } from "./dates";
import { pick_folder } from "./folders";
import { mark_folder_connected } from "./guides";
import { InlineName } from "./InlineName";
import { ArchiveDialog } from "./LibraryDialogs";
import { Popover } from "./Popover";
import { best_take, file_name, latest_set_path, row_duration, session_rows, size_text, type ProjectFacts } from "./rules";
import { SessionRow } from "./SessionRow";
import { SplitNotice } from "./SplitNotice";

interface FolderFacts {
  file_count?: number;
  total_size_bytes?: number;
  als_file_count?: number;
  audio_file_count?: number;
  latest_file_modified_at_ms?: number | null;
}

const count = (t: T, n: number, one: string, many: string) => t(n === 1 ? one : many, { n });

function FilesCell({ project, recording }: { project: Project; recording: boolean }) {
  const t = useT();
  const language = useLanguage();
  if (recording) {
    return (
      <span className="files-cell recording">
        <span className="rec-dot" aria-hidden="true" />
        {t("Recording")}
      </span>
    );
  }
  const facts = project.folder_metadata as FolderFacts | null;
  if (facts) {
    const sets = facts.als_file_count ?? 0;
    const size = size_text(facts.total_size_bytes ?? 0);
    const lines = [
      project.ableton_path ?? "",
      count(t, facts.file_count ?? 0, "{n} file", "{n} files"),
      count(t, sets, "{n} Ableton set", "{n} Ableton sets"),
      count(t, facts.audio_file_count ?? 0, "{n} audio file", "{n} audio files"),
      size,
    ];
    if (facts.latest_file_modified_at_ms) lines.push(t("Latest file change: {date}", { date: short_date(facts.latest_file_modified_at_ms, language) }));
    return (
      <span className="files-cell" title={lines.filter(Boolean).join("\n")}>
        {count(t, sets, "{n} set", "{n} sets")} · {size}
      </span>
    );
  }
  const where = project.ableton_path ?? project.ableton_name;
  if (where) {
    return (
      <span className="files-cell muted" title={`${where}\n${t("Use Refresh files to read this folder.")}`}>
        {t("Not scanned")}
      </span>
    );
  }
  return (
    <span className="files-cell muted" title={t("No Ableton folder is linked to this project yet.")}>
      {t("No folder")}
    </span>
  );
}

export interface ProjectRowProps {
  facts: ProjectFacts;
  fresh: number;
  expanded: boolean;
  onToggle: () => void;
  justConnected: boolean;
  now: number;
  projects: Project[];
}

export function ProjectRow({ facts, fresh, expanded, onToggle, justConnected, now, projects }: ProjectRowProps) {
  const t = useT();
  const language = useLanguage();
  const frame = useFrame();
  const actions = useActions();
  const { project, takes } = facts;
  const [renaming, setRenaming] = useState(false);
  const [menu, setMenu] = useState(false);
  const [archiving, setArchiving] = useState(false);
  const [closeSetFirst, setCloseSetFirst] = useState(false);
  const organize = useOrganizeLink();
  const splittable = organize.available ? organize.folders.get(project.id) : undefined;
  const grid = useRef<HTMLDivElement>(null);
  const busy = actions.busy !== null;
  const recording = project.active_capture_count > 0 && frame.connection.connected;
  const latest = latest_set_path(takes);
  const open = takes.find((x) => x.ended_at_ms === null);
  const name = project.display_name;

  const reload = () => frame.reload_library();
  const act = (label: string, step: () => Promise<string | void>) => {
    setMenu(false);
    void actions.run(label, step);
  };
  const rename = (displayName: string) =>
    act("Renaming project...", async () => {
      await invoke("rename_project", { projectId: project.id, displayName });
      await reload();
    });
  const connect = () =>
    act("Connecting folder...", async () => {
      const path = await pick_folder(t);
      if (!path) return;
      await invoke("connect_project_folder", { path, projectId: project.id });
      mark_folder_connected();
      await reload();
    });
  const rescan = () =>
    act("Rescanning folder...", async () => {
      await invoke("rescan_project_folder", { projectId: project.id });
      await reload();
    });
  const newSession = () =>
    act("Starting new session...", async () => {
      const status = await invoke<{ session_id?: string | null }>("new_take_for_project", { projectId: project.id });
      await reload();
      const id = status?.session_id ?? null;
      frame.select_take(id, project.id);
      if (id) frame.open_changelog(id);
      else frame.open_project(project.id);
    });
  const archive = () => {
    setArchiving(false);
    void actions.run("Archiving project...", async () => {
      await invoke("archive_project", { projectId: project.id });
      await reload();
    });
  };
  const openInLive = () =>
    latest &&
    act("Opening in Live...", () => open_in_live_step(latest, true, t));

  // Three tiles a line: the arrow keys move by one or by a line; Tab leaves and closes.
  const onGridKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    if (target.closest(".dialog")) return;
    if (e.key === "Tab") {
      setMenu(false);
      return;
    }
    const step = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: 3, ArrowUp: -3 }[e.key];
    if (!step || !grid.current) return;
    const tiles = [...grid.current.querySelectorAll<HTMLButtonElement>(".tile:not(:disabled)")];
    const at = tiles.indexOf(target as HTMLButtonElement);
    const next = tiles[at + step];
    if (next) {
      e.preventDefault();
      next.focus();
    }
  };

  const sessions = facts.sittings.length;
  const listing = expanded ? session_rows(takes) : null;
  const longest = listing ? Math.max(1, ...listing.rows.map((r) => row_duration(r.take, r.sitting, now))) : 1;
  const report = best_take(takes);

  return (
    <li className={`project-row${recording ? " recording" : ""}${justConnected ? " just-connected" : ""}`}>
      <div className="project-line">
        <div className="project-name-cell">
          {takes.length > 0 ? (
            <button
              type="button"
              className="expand"
              aria-expanded={expanded}
              aria-label={expanded ? t("Collapse sessions") : t("Expand sessions")}
              title={expanded ? t("Collapse sessions") : t("Expand sessions")}
              onClick={onToggle}
            >
              <span aria-hidden="true">{expanded ? "▾" : "▸"}</span>
            </button>
          ) : (
            <span className="expand-space" />
          )}
          {renaming ? (
            <InlineName initial={name} label="Project name" onCommit={rename} onClose={() => setRenaming(false)} />
          ) : (
            <span className="project-title">
              <strong className="project-name" title={name}>
                {name}
              </strong>
              {frame.current_project_id === project.id && <span className="badge">{t("On Changelog")}</span>}
              {justConnected && <span className="badge">{t("Just connected")}</span>}
            </span>
          )}
        </div>
        <div className="num">
          {sessions}
          {fresh > 0 && (
            <span
              className="fresh"
              title={t(fresh === 1 ? "{n} session since you last opened {name}" : "{n} sessions since you last opened {name}", { n: fresh, name })}
            >
              +{fresh}
            </span>
          )}
        </div>
        <div className="updated">{short_date(project.last_updated_at_ms, language)}</div>
        <div className="files">
          <FilesCell project={project} recording={recording} />
        </div>
        <div className="menu-anchor actions-cell">
          <button
            type="button"
            className="menu-button"
            aria-haspopup="true"
            aria-expanded={menu}
            aria-label={t("Actions for {name}", { name })}
            title={t("Actions for {name}", { name })}
            disabled={busy}
            onClick={() => setMenu((m) => !m)}
          >
            {t("Actions")}
          </button>
          {menu && (
            <Popover className="action-grid" label={t("Actions for {name}", { name })} onClose={() => setMenu(false)}>
              <div ref={grid} className="tiles" onKeyDown={onGridKey}>
                {takes.length > 0 && report && (
                  <button
                    type="button"
                    className="tile"
                    aria-label={t("Read {name}'s report", { name })}
                    onClick={() => (setMenu(false), frame.open_report(report.id, project.id))}
                  >
                    {t("Report")}
                  </button>
                )}
                {latest && (
                  <button type="button" className="tile" aria-label={t("Open {file} in Live", { file: file_name(latest) })} onClick={openInLive}>
                    {t("Open in Live")}
                  </button>
                )}
                <ExportSongTile takes={takes} className="tile" onExported={(m) => actions.say(m)} />
                <button
                  type="button"
                  className="tile"
                  aria-label={t("Open {name}'s Changelog", { name })}
                  onClick={() => (setMenu(false), frame.open_project(project.id))}
                >
                  {t("Changelog")}
                </button>
                <button type="button" className="tile" aria-label={t("Rename project")} onClick={() => (setMenu(false), setRenaming(true))}>
                  {t("Rename")}
                </button>
                <button
                  type="button"
                  className="tile"
                  aria-label={project.ableton_path ? t("Replace Ableton folder") : t("Connect Ableton folder")}
                  onClick={connect}
                >
                  {project.ableton_path ? t("Replace folder") : t("Connect folder")}
                </button>
                {project.ableton_path && (
                  <button type="button" className="tile" aria-label={t("Rescan folder for new versions")} onClick={rescan}>
                    {t("Rescan")}
                  </button>
                )}
                {open && (
                  <button type="button" className="tile" aria-label={t("Start another session")} onClick={newSession}>
                    {t("New session")}
                  </button>
                )}
                {splittable && (
                  <button
                    type="button"
                    className="tile"
                    aria-label={t("Split into separate projects…")}
                    onClick={() => {
                      setMenu(false);
                      if (recording) setCloseSetFirst(true);
                      else organize.open(flow_request(splittable, takes));
                    }}
                  >
                    {t("Split")}
                  </button>
                )}
                <button type="button" className="tile" aria-label={t("Archive project")} onClick={() => (setMenu(false), setArchiving(true))}>
                  {t("Archive")}
                </button>
              </div>
            </Popover>
          )}
        </div>
      </div>
      {listing && (
        <div className="project-sessions">
          {takes.length === 0 ? (
            <p className="muted">{t("No sessions recorded yet.")}</p>
          ) : (
            <ul className="project-session-list">
              {listing.rows.map((row) => (
                <SessionRow key={row.take.id} row={row} longest={longest} now={now} projects={projects} latest_path={latest} unfiled={false} />
              ))}
            </ul>
          )}
          {listing.idle > 0 && (
            <p className="muted idle-line">
              {t(
                listing.idle === 1
                  ? "1 more time this set was open, Tavrin saw nothing you did."
                  : "{n} more times this set was open, Tavrin saw nothing you did.",
                { n: listing.idle },
              )}
            </p>
          )}
        </div>
      )}
      {closeSetFirst && <SplitNotice onClose={() => setCloseSetFirst(false)} />}
      {archiving && <ArchiveDialog name={name} sessions={sessions} onConfirm={archive} onClose={() => setArchiving(false)} />}
    </li>
  );
}

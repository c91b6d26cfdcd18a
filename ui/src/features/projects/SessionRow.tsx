import { useState } from "react";
import { useFrame } from "../../components/frameContext";
import { invoke } from "../../lib/bridge";
import { edit_counter } from "../../lib/edit-counts/useEditCounting";
import { useLanguage, useT } from "../../lib/i18n";
import type { Project } from "../../lib/types";
import { open_in_live_step, useActions } from "./actions";
import { short_date } from "./dates";
import { InlineName } from "./InlineName";
import { Popover } from "./Popover";
import { RelinkDialog } from "../../components/RelinkDialog";
import { DeleteSessionDialog } from "./LibraryDialogs";
import {
  delete_order,
  delete_takes,
  duration_text,
  file_name,
  is_active,
  is_latest_set,
  is_scanned,
  reselect,
  row_duration,
  take_label,
  type SessionRowData,
} from "./rules";

export interface SessionRowProps {
  row: SessionRowData;
  longest: number;
  now: number;
  projects: Project[];
  latest_path: string | null;
  unfiled: boolean;
}

export function SessionRow({ row, longest, now, projects, latest_path, unfiled }: SessionRowProps) {
  const t = useT();
  const language = useLanguage();
  const frame = useFrame();
  const actions = useActions();
  const { take, sitting } = row;
  const [renaming, setRenaming] = useState(false);
  const [menu, setMenu] = useState(false);
  const [dialog, setDialog] = useState<"relink" | "delete" | null>(null);
  const label = take_label(take);
  const scanned = is_scanned(take);
  const active = is_active(take, frame.live_take_id);
  const selected = take.id === frame.selected_take_id;
  const busy = actions.busy !== null;
  const path = take.als_path?.trim() ? take.als_path : null;
  const share = Math.min(1, Math.max(0, row_duration(take, sitting, now) / Math.max(1, longest)));
  const edits = sitting ? edit_counter().shown(sitting) : 0;

  const reload = () => frame.reload_library();
  const rename = (name: string) =>
    void actions.run("Renaming session...", async () => {
      await invoke("rename_capture", { sessionId: take.id, captureName: name });
      await reload();
    });
  const move = (projectId: string | null) => {
    setMenu(false);
    void actions.run("Moving session...", async () => {
      await invoke("assign_session_to_project", { sessionId: take.id, projectId });
      await reload();
    });
  };
  const relink = (alsPath: string) => {
    setDialog(null);
    void actions.run("Relinking version...", async () => {
      await invoke("relink_take", { sessionId: take.id, alsPath });
      await reload();
    });
  };
  const remove = () => {
    setDialog(null);
    const selectedBefore = frame.selected_take_id;
    void actions.run("Deleting session...", async () => {
      try {
        await delete_takes(delete_order(take, sitting), (id) => invoke("delete_saved_session", { sessionId: id }));
      } finally {
        // Whatever was deleted before a failure is gone from the list too.
        const takes = await invoke<typeof frame.takes>("list_saved_sessions").catch(() => null);
        await reload();
        if (takes) {
          const next = reselect(takes, selectedBefore);
          if (next !== selectedBefore) frame.select_take(next, takes.find((x) => x.id === next)?.project_id ?? null);
        }
      }
    });
  };
  const openInLive = () => {
    if (!path || busy) return;
    void actions.run("Opening in Live...", () => open_in_live_step(path, is_latest_set(path, latest_path), t));
  };

  const classes = ["session-row", selected && "selected", scanned && "scanned", active && "active"].filter(Boolean).join(" ");
  return (
    <li className={classes}>
      <div className="session-main">
      <div className="session-name">
        {renaming ? (
          <InlineName initial={label} label="Session name" onCommit={rename} onClose={() => setRenaming(false)} />
        ) : (
          <span className="session-label" onDoubleClick={() => !busy && setRenaming(true)} title={label}>
            {label}
          </span>
        )}
        {scanned && <span className="badge">{t("Found")}</span>}
      </div>
      <div className="session-meta">
        <span>{short_date(take.started_at_ms, language)}</span>
        {scanned ? (
          <span>
            {" · "}
            {t("version on disk · not recorded yet")}
          </span>
        ) : (
          <>
            <span className="run-bar" aria-hidden="true">
              <span style={{ width: `${Math.round(share * 100)}%` }} />
            </span>
            <span>{t("Ran {time}", { time: t(duration_text(take, sitting, active)) })}</span>
            {active && <span className="live-mark">{t("live")}</span>}
          </>
        )}
      </div>
      </div>
      <div className="session-edits">
        {scanned ? "" : edits === null ? t("Counting edits") : t(edits === 1 ? "{n} edit" : "{n} edits", { n: edits })}
      </div>
      <div className="session-buttons">
        <button type="button" disabled={busy} onClick={() => frame.open_report(take.id, take.project_id)}>
          {t("Report")}
        </button>
        {take.project_id && (
          <button type="button" disabled={busy} onClick={() => frame.open_changelog(take.id)}>
            {t("Changelog")}
          </button>
        )}
        {path && (
          <button type="button" disabled={busy} title={t("Open {file} in Live", { file: file_name(path) })} onClick={openInLive}>
            {t("Open in Live")}
          </button>
        )}
        {unfiled && (
          <button type="button" className="destructive" disabled={busy} onClick={() => setDialog("delete")}>
            {t("Delete")}
          </button>
        )}
        <span className="menu-anchor">
          <button
            type="button"
            className="menu-button"
            aria-haspopup="menu"
            aria-expanded={menu}
            aria-label={t("Session actions")}
            title={t("Session actions")}
            disabled={busy}
            onClick={() => setMenu((m) => !m)}
          >
            ⋯
          </button>
          {menu && (
            <Popover className="session-menu" role="menu" label={t("Session actions")} onClose={() => setMenu(false)}>
              <button type="button" role="menuitem" onClick={() => (setMenu(false), setRenaming(true))}>
                {t("Rename")}
              </button>
              {take.project_id && (
                <button type="button" role="menuitem" onClick={() => (setMenu(false), setDialog("relink"))}>
                  {t("Relink to file…")}
                </button>
              )}
              <hr />
              <p className="menu-label">{t("Move entire session to")}</p>
              <button type="button" role="menuitem" disabled={unfiled || !take.project_id} onClick={() => move(null)}>
                {t("Unfiled sessions")}
              </button>
              {projects.map((p) => (
                <button key={p.id} type="button" role="menuitem" disabled={p.id === take.project_id} onClick={() => move(p.id)}>
                  {p.display_name}
                </button>
              ))}
              <hr />
              <button type="button" role="menuitem" className="destructive" onClick={() => (setMenu(false), setDialog("delete"))}>
                {t("Delete session")}
              </button>
            </Popover>
          )}
        </span>
      </div>
      {dialog === "relink" && take.project_id && (
        <RelinkDialog projectId={take.project_id} current={take.als_path} onChoose={relink} onClose={() => setDialog(null)} />
      )}
      {dialog === "delete" && (
        <DeleteSessionDialog label={label} takes={sitting?.takes.length ?? 1} onConfirm={remove} onClose={() => setDialog(null)} />
      )}
    </li>
  );
}

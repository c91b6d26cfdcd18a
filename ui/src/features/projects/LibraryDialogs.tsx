import { useEffect, useState } from "react";
import { ModalDialog } from "../../components/ModalDialog";
import { invoke } from "../../lib/bridge";
import { failure_sentence } from "../../lib/errors";
import { useT } from "../../lib/i18n";
import { path_key } from "./rules";

interface SetFile {
  name: string;
  path: string;
}

type Listing = { state: "reading" } | { state: "failed"; error: string } | { state: "read"; files: SetFile[] };

export function RelinkDialog({
  projectId,
  current,
  onChoose,
  onClose,
}: {
  projectId: string;
  current: string | null;
  onChoose: (path: string) => void;
  onClose: () => void;
}) {
  const t = useT();
  const [listing, setListing] = useState<Listing>({ state: "reading" });
  useEffect(() => {
    let live = true;
    invoke<SetFile[]>("list_project_als_files", { projectId })
      .then((files) => live && setListing({ state: "read", files: Array.isArray(files) ? files : [] }))
      .catch((error) => live && setListing({ state: "failed", error: failure_sentence(error) }));
    return () => {
      live = false;
    };
  }, [projectId]);
  const currentKey = path_key(current);
  return (
    <ModalDialog labelledBy="relink-title" className="projects-dialog" onClose={onClose}>
      <h2 id="relink-title">{t("Relink this session to a version file")}</h2>
      <p>
        {t("Choose the ")}
        <code>.als</code>
        {t(" version this captured work belongs to.")}
      </p>
      {listing.state === "reading" && <p role="status">{t("Reading folder…")}</p>}
      {listing.state === "failed" && (
        <div role="alert" className="dialog-failure">
          <strong>{t("Couldn't read this project's folder")}</strong>
          <p>{t("Check the folder is still where Tavrin last saw it, then open this again.")}</p>
          {listing.error && <p className="detail">{listing.error}</p>}
        </div>
      )}
      {listing.state === "read" && listing.files.length === 0 && <p>{t("No .als files found in this project's folder.")}</p>}
      {listing.state === "read" && listing.files.length > 0 && (
        <ul className="relink-files">
          {listing.files.map((f) => {
            const isCurrent = path_key(f.path) === currentKey;
            return (
              <li key={f.path}>
                <button type="button" disabled={isCurrent} title={f.path} onClick={() => onChoose(f.path)}>
                  <span>{f.name}</span>
                  {isCurrent && <span className="badge">{t("current")}</span>}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div className="button-row">
        <button type="button" onClick={onClose}>
          {t("Cancel")}
        </button>
      </div>
    </ModalDialog>
  );
}

export function DeleteSessionDialog({
  label,
  takes,
  onConfirm,
  onClose,
}: {
  label: string;
  takes: number;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const t = useT();
  return (
    <ModalDialog labelledBy="delete-session-title" className="projects-dialog" onClose={onClose}>
      <h2 id="delete-session-title">{t("Delete the session “{label}”?", { label })}</h2>
      <div className="confirm-lists">
        <div>
          <h3>{t("This removes")}</h3>
          <ul>
            <li>{t("Its captured edits, saved moments and notes")}</li>
            <li>{t("Reflections that refer to it")}</li>
            {takes > 1 && <li>{t("All {n} captures Tavrin split this session into", { n: takes })}</li>}
          </ul>
        </div>
        <div>
          <h3>{t("This keeps")}</h3>
          <ul>
            <li>{t("The .als file on disk, and every other session")}</li>
            <li>{t("The project itself")}</li>
          </ul>
        </div>
      </div>
      <p className="warning-line">{t("This can't be undone.")}</p>
      <div className="button-row">
        <button type="button" onClick={onClose}>
          {t("Cancel")}
        </button>
        <button type="button" className="destructive" onClick={onConfirm}>
          {t("Delete session")}
        </button>
      </div>
    </ModalDialog>
  );
}

export function ArchiveDialog({
  name,
  sessions,
  onConfirm,
  onClose,
}: {
  name: string;
  sessions: number;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const t = useT();
  return (
    <ModalDialog labelledBy="archive-title" className="projects-dialog" onClose={onClose}>
      <h2 id="archive-title">{t("Archive “{name}”?", { name })}</h2>
      <div className="confirm-lists">
        <div>
          <h3>{t("This hides")}</h3>
          <ul>
            <li>
              {t(
                "The project from your library, Changelog and Report. Restore it any time from Archived projects at the bottom of the library.",
              )}
            </li>
          </ul>
        </div>
        <div>
          <h3>{t("This keeps")}</h3>
          <ul>
            <li>
              {t(
                sessions === 1
                  ? "Its {n} session and their captured evidence, stored in Tavrin"
                  : "Its {n} sessions and their captured evidence, stored in Tavrin",
                { n: sessions },
              )}
            </li>
            <li>{t("Your Ableton sets and files on disk")}</li>
          </ul>
        </div>
      </div>
      <div className="button-row">
        <button type="button" onClick={onClose}>
          {t("Cancel")}
        </button>
        <button type="button" className="primary" onClick={onConfirm}>
          {t("Archive project")}
        </button>
      </div>
    </ModalDialog>
  );
}

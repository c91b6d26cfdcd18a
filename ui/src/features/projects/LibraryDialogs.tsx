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

// A confirmation that says what goes and what stays before anything happens.
function ConfirmDialog({
  id,
  title,
  sections,
  warning,
  confirm,
  destructive,
  onConfirm,
  onClose,
}: {
  id: string;
  title: string;
  sections: { heading: string; lines: string[] }[];
  warning?: string;
  confirm: string;
  destructive?: boolean;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const t = useT();
  return (
    <ModalDialog labelledBy={id} className="projects-dialog" onClose={onClose}>
      <h2 id={id}>{title}</h2>
      <div className="confirm-lists">
        {sections.map((section) => (
          <div key={section.heading}>
            <h3>{section.heading}</h3>
            <ul>
              {section.lines.map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          </div>
        ))}
      </div>
      {warning && <p className="warning-line">{warning}</p>}
      <div className="button-row">
        <button type="button" onClick={onClose}>
          {t("Cancel")}
        </button>
        <button type="button" className={destructive ? "destructive" : "primary"} onClick={onConfirm}>
          {confirm}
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
  const removes = [t("Its captured edits, saved moments and notes"), t("Reflections that refer to it")];
  if (takes > 1) removes.push(t("All {n} captures Tavrin split this session into", { n: takes }));
  return (
    <ConfirmDialog
      id="delete-session-title"
      title={t("Delete the session “{label}”?", { label })}
      sections={[
        { heading: t("This removes"), lines: removes },
        { heading: t("This keeps"), lines: [t("The .als file on disk, and every other session"), t("The project itself")] },
      ]}
      warning={t("This can't be undone.")}
      confirm={t("Delete session")}
      destructive
      onConfirm={onConfirm}
      onClose={onClose}
    />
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
  const kept =
    sessions === 1
      ? "Its {n} session and their captured evidence, stored in Tavrin"
      : "Its {n} sessions and their captured evidence, stored in Tavrin";
  return (
    <ConfirmDialog
      id="archive-title"
      title={t("Archive “{name}”?", { name })}
      sections={[
        {
          heading: t("This hides"),
          lines: [
            t(
              "The project from your library, Changelog and Report. Restore it any time from Archived projects at the bottom of the library.",
            ),
          ],
        },
        { heading: t("This keeps"), lines: [t(kept, { n: sessions }), t("Your Ableton sets and files on disk")] },
      ]}
      confirm={t("Archive project")}
      onConfirm={onConfirm}
      onClose={onClose}
    />
  );
}

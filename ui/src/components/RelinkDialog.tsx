// Relink a captured session to another .als file of its project folder: lists the folder's sets,
// marks the take's own as current, and hands the chosen path to the caller, which runs the relink.
import { useEffect, useState } from "react";
import { invoke } from "../lib/bridge";
import { failure_sentence } from "../lib/errors";
import { path_key } from "../lib/history";
import { useT } from "../lib/i18n";
import { ModalDialog } from "./ModalDialog";
import "./relink.css";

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
  projectId: string | null;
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
    <ModalDialog labelledBy="relink-title" className="relink-dialog" onClose={onClose}>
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
            const isCurrent = currentKey !== null && path_key(f.path) === currentKey;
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

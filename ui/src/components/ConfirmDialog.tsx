import "./confirmDialog.css";
import { useId, useState } from "react";
import { build_failure, type Failure } from "../lib/errors";
import { useT } from "../lib/i18n";
import { FailureNotice } from "./FailureNotice";
import { ModalDialog } from "./ModalDialog";
import { Spinner } from "./Spinner";

// Asks before something is removed: what goes, what stays, whether it can be undone. The action runs
// on confirmation with the busy label showing; a failure stays in the dialog under its title.
export function ConfirmDialog({
  title,
  removes,
  keeps,
  irreversible,
  confirmLabel,
  busyLabel,
  failureTitle,
  onClose,
  action,
}: {
  title: string;
  removes: string[];
  keeps: string[];
  irreversible: boolean;
  confirmLabel: string;
  busyLabel: string;
  failureTitle: string;
  onClose: () => void;
  action: () => Promise<void>;
}) {
  const t = useT();
  const heading = useId();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const confirm = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await action();
      onClose();
    } catch (error) {
      setFailure(build_failure(failureTitle, error));
      setBusy(false);
    }
  };
  return (
    <ModalDialog labelledBy={heading} className="confirm-dialog" onClose={() => !busy && onClose()}>
      <h2 id={heading}>{title}</h2>
      <p className="confirm-label">{t("Removes")}</p>
      <ul className="confirm-removes">
        {removes.map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      {keeps.length > 0 && (
        <>
          <p className="confirm-label">{t("Keeps")}</p>
          <ul className="confirm-keeps">
            {keeps.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
        </>
      )}
      {irreversible && <p className="confirm-warning">{t("This can't be undone.")}</p>}
      {failure && <FailureNotice failure={failure} onDismiss={() => setFailure(null)} />}
      <div className="dialog-actions">
        <button type="button" onClick={onClose} disabled={busy}>
          {t("Cancel")}
        </button>
        <button type="button" className="danger" onClick={confirm} disabled={busy}>
          {busy ? (
            <>
              <Spinner /> {busyLabel}
            </>
          ) : (
            confirmLabel
          )}
        </button>
      </div>
    </ModalDialog>
  );
}

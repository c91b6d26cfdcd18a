import "./confirm.css";
import { useId, useState } from "react";
import { build_failure, type Failure } from "../lib/errors";
import { useT } from "../lib/i18n";
import { FailureNotice } from "./FailureNotice";
import { ModalDialog } from "./ModalDialog";
import { Spinner } from "./Spinner";

// Asks before something is removed (or put back): what goes, what stays, whether it can be undone.
// The action runs on confirmation with the busy label showing; it cannot be closed while busy, and
// a failure stays in the dialog under its title so the producer can try again.
export function ConfirmDialog({
  title,
  removes,
  keeps,
  removesLabel,
  keepsLabel,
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
  removesLabel?: string;
  keepsLabel?: string;
  irreversible: boolean;
  confirmLabel: string;
  busyLabel?: string;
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
      <p className="confirm-heading">{removesLabel ?? t("This removes")}</p>
      <ul className="confirm-removes">
        {removes.map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      {keeps.length > 0 && (
        <>
          <p className="confirm-heading">{keepsLabel ?? t("This keeps")}</p>
          <ul className="confirm-keeps">
            {keeps.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
        </>
      )}
      {irreversible && (
        <p>
          <strong>{t("This can't be undone.")}</strong>
        </p>
      )}
      {failure && <FailureNotice failure={failure} onDismiss={() => setFailure(null)} />}
      <div className="button-row">
        <button type="button" onClick={onClose} disabled={busy}>
          {t("Cancel")}
        </button>
        <button type="button" className="danger" onClick={confirm} disabled={busy}>
          {busy ? (
            <>
              <Spinner /> {busyLabel ?? t("Working…")}
            </>
          ) : (
            confirmLabel
          )}
        </button>
      </div>
    </ModalDialog>
  );
}

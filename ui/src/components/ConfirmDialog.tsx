import { useId, useState } from "react";
import { build_failure, failure_sentence } from "../lib/errors";
import { useT } from "../lib/i18n";
import { ModalDialog } from "./ModalDialog";
import "./confirm.css";

// Asks before something is removed for good: what goes, what stays, and that it can't be undone.
// A failed confirm keeps the dialog open with the failure, so the producer can try again.
export function ConfirmDialog({
  title,
  removes,
  keeps,
  confirm,
  busy,
  failureTitle,
  onConfirm,
  onClose,
}: {
  title: string;
  removes: string[];
  keeps: string[];
  confirm: string;
  busy: string;
  failureTitle: string;
  onConfirm: () => Promise<void>;
  onClose: () => void;
}) {
  const t = useT();
  const id = useId();
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<{ title: string; sentence: string } | null>(null);
  const run = async () => {
    setRunning(true);
    setFailure(null);
    try {
      await onConfirm();
      onClose();
    } catch (error) {
      const built = build_failure(failureTitle, error);
      setFailure({ title: built.title, sentence: failure_sentence(error) || built.recovery || "" });
      setRunning(false);
    }
  };
  return (
    <ModalDialog labelledBy={id} className="confirm-dialog" onClose={() => !running && onClose()}>
      <h2 id={id}>{title}</h2>
      <p className="confirm-heading">{t("This removes")}</p>
      <ul>
        {removes.map((text) => (
          <li key={text}>{text}</li>
        ))}
      </ul>
      <p className="confirm-heading">{t("This keeps")}</p>
      <ul>
        {keeps.map((text) => (
          <li key={text}>{text}</li>
        ))}
      </ul>
      <p>
        <strong>{t("This can't be undone.")}</strong>
      </p>
      {failure && (
        <div className="failure-notice" role="alert">
          <strong className="failure-title">{failure.title}</strong>
          <p>{failure.sentence}</p>
        </div>
      )}
      <div className="button-row">
        <button type="button" onClick={onClose} disabled={running}>
          {t("Cancel")}
        </button>
        <button type="button" className="danger" onClick={run} disabled={running}>
          {running ? busy : confirm}
        </button>
      </div>
    </ModalDialog>
  );
}

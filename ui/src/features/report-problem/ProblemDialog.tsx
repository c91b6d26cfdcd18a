import { useEffect, useRef, useState } from "react";
import { useDialogFocus } from "../../components/useDialogFocus";
import { error_log, type ErrorLogEntry } from "../../lib/errorLog";
import { useT } from "../../lib/i18n";

// Sending reports is not in this build; the dialog shows what a report would carry so nothing is hidden.
export default function ProblemDialog({ focus, onClose }: { focus?: string; onClose: () => void }) {
  const t = useT();
  const [entries, setEntries] = useState<ErrorLogEntry[]>(() => error_log.list());
  const dialogRef = useRef<HTMLDivElement>(null);
  useDialogFocus(dialogRef);
  useEffect(() => error_log.subscribe(setEntries), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div className="dialog-backdrop">
      <div ref={dialogRef} tabIndex={-1} className="dialog" role="dialog" aria-modal="true" aria-labelledby="problem-heading">
        <h2 id="problem-heading">{t("Report a problem")}</h2>
        <p>{t("Sending problem reports is not in this build yet. These are the errors Tavrin recorded in this run.")}</p>
        {entries.length === 0 ? (
          <p>{t("No errors recorded.")}</p>
        ) : (
          <ol className="error-log">
            {entries.map((e) => (
              <li key={e.id} className={e.id === focus ? "focused" : undefined}>
                <time dateTime={new Date(e.at_ms).toISOString()}>{new Date(e.at_ms).toLocaleTimeString()}</time>{" "}
                <span className="scope">{e.scope}</span> <strong>{e.message}</strong>
                {e.detail && <pre>{e.detail}</pre>}
              </li>
            ))}
          </ol>
        )}
        <button type="button" onClick={onClose}>
          {t("Close")}
        </button>
      </div>
    </div>
  );
}

import { useState } from "react";
import type { Failure } from "../lib/errors";
import { useT } from "../lib/i18n";

export function FailureNotice({
  failure,
  onDismiss,
  onReport,
  action,
  dismissible = true,
}: {
  failure: Failure;
  onDismiss: () => void;
  onReport?: () => void;
  action?: { label: string; run: () => void };
  // A notice that offers the only way on (such as Try again) has no Dismiss.
  dismissible?: boolean;
}) {
  const t = useT();
  const [copy, setCopy] = useState<string | null>(null);
  const sentence = [failure.cause, failure.recovery].filter(Boolean).map((s) => t(s!)).join(" ");
  const copyDetails = async () => {
    try {
      await navigator.clipboard.writeText(failure.detail ?? "");
      setCopy(t("Copied."));
    } catch {
      setCopy(t("Couldn't copy. Select the text above instead."));
    }
  };
  return (
    <div className="failure-notice" role="alert">
      <strong className="failure-title">{t(failure.title)}</strong>
      {sentence && <p>{sentence}</p>}
      {failure.code && <p className="failure-code">{t("Code: {code}", { code: failure.code })}</p>}
      {failure.detail && (
        <details>
          <summary>{t("Technical details")}</summary>
          <pre className="failure-detail">{failure.detail}</pre>
          <button type="button" onClick={copyDetails}>
            {t("Copy details")}
          </button>
          {copy && <span className="copy-status">{copy}</span>}
        </details>
      )}
      <div className="notice-actions">
        {onReport && (
          <button type="button" onClick={onReport}>
            {t("Report this")}
          </button>
        )}
        {action && (
          <button type="button" onClick={action.run}>
            {t(action.label)}
          </button>
        )}
        {dismissible && (
          <button type="button" onClick={onDismiss}>
            {t("Dismiss")}
          </button>
        )}
      </div>
    </div>
  );
}

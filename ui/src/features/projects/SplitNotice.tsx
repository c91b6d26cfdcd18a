import { useId } from "react";
import { ModalDialog } from "../../components/ModalDialog";
import { useT } from "../../lib/i18n";

// Splitting moves a project's files, so it waits until Live has let go of the set.
export function SplitNotice({ onClose }: { onClose: () => void }) {
  const t = useT();
  const heading = useId();
  return (
    <ModalDialog labelledBy={heading} className="split-notice" onClose={onClose}>
      <h2 id={heading}>{t("Close the set in Live first")}</h2>
      <p>{t("A set from this project is open in Live. Splitting moves its files, so close it in Live, then split.")}</p>
      <div className="button-row">
        <button type="button" className="primary" onClick={onClose}>
          {t("Got it")}
        </button>
      </div>
    </ModalDialog>
  );
}

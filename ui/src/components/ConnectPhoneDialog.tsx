// The share panel's way to put Tavrin on a phone: a code made at once, Close first in focus.
import { useId } from "react";
import { useT } from "../lib/i18n";
import type { ShareBridge } from "../lib/sharing";
import { ModalDialog } from "./ModalDialog";
import { PhonePairingPanel } from "./PhonePairingPanel";

export function ConnectPhoneDialog({ onClose, bridge }: { onClose: () => void; bridge?: ShareBridge }) {
  const t = useT();
  const heading = useId();
  return (
    <ModalDialog labelledBy={heading} className="ui-dialog connect-phone" onClose={onClose}>
      <header className="connect-phone-head">
        <h2 id={heading}>{t("Connect your phone")}</h2>
        <button type="button" onClick={onClose}>
          {t("Close")}
        </button>
      </header>
      <p className="section-note">{t("Scan this with your phone's camera. Your share links and the links friends send you open there, in Tavrin on your phone.")}</p>
      <PhonePairingPanel makeCode bridge={bridge} />
    </ModalDialog>
  );
}

// Settings → "Tavrin on your phone": every press of the button starts a fresh code.
import { useState } from "react";
import { PhonePairingPanel } from "../../components/PhonePairingPanel";
import { useT } from "../../lib/i18n";

export function PhoneSettingsSection() {
  const t = useT();
  const [presses, setPresses] = useState(0);
  return (
    <>
      <p className="section-note">
        {t("Your share links and the links friends send you, on your phone. It opens like an app from your home screen and can only listen and share links: it can't upload or turn links off.")}
      </p>
      <button type="button" className="primary" onClick={() => setPresses((n) => n + 1)}>
        {presses === 0 ? t("Connect a phone") : t("Make a new code")}
      </button>
      <PhonePairingPanel key={presses} makeCode={presses > 0} />
    </>
  );
}

// Settings → "Tavrin on your phone": every press of the button starts a fresh code. A copy built
// without a share service cannot pair a phone, so it says why and what works instead.
import { useEffect, useState } from "react";
import { PhonePairingPanel } from "../../components/PhonePairingPanel";
import { invoke } from "../../lib/bridge";
import { useT } from "../../lib/i18n";

// Whether this copy has a share service: `share_status` answers it for no release in particular.
function useShareService(): boolean | null {
  const [configured, setConfigured] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    invoke<{ configured?: unknown }>("share_status", { projectId: "" }).then(
      (status) => live && setConfigured(status?.configured !== false),
      () => live && setConfigured(true), // unknown: the button stays and explains its own failure
    );
    return () => {
      live = false;
    };
  }, []);
  return configured;
}

export function PhoneSettingsSection() {
  const t = useT();
  const [presses, setPresses] = useState(0);
  const configured = useShareService();
  return (
    <>
      <p className="section-note">
        {t("Your share links and the links friends send you, on your phone. It opens like an app from your home screen and can only listen and share links: it can't upload or turn links off.")}
      </p>
      {configured === false ? (
        <p className="phone-unavailable" role="status">
          {t("This copy of Tavrin has no share service, so it can't connect a phone. To listen on your phone, use Export preview in the Organizer and copy the file to it.")}
        </p>
      ) : (
        <>
          <button type="button" className="primary" disabled={configured === null} onClick={() => setPresses((n) => n + 1)}>
            {presses === 0 ? t("Connect a phone") : t("Make a new code")}
          </button>
          <PhonePairingPanel key={presses} makeCode={presses > 0} />
        </>
      )}
    </>
  );
}

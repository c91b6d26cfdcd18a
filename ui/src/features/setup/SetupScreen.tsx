import { useState } from "react";
import { SurfaceHeader } from "../../components/SurfaceHeader";
import { useT } from "../../lib/i18n";

// First-run setup. The guided install of the control surface is not in this build; the producer can
// still finish setup and reach the library.
export default function SetupScreen({
  checking,
  onComplete,
}: {
  checking: boolean;
  onComplete: () => Promise<void>;
}) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  if (checking) {
    return (
      <main className="setup-screen">
        <p role="status">{t("Opening your library")}</p>
      </main>
    );
  }
  const finish = () => {
    setBusy(true);
    // The frame reports a failure; setup simply stays open.
    onComplete()
      .catch(() => undefined)
      .finally(() => setBusy(false));
  };
  return (
    <main className="setup-screen">
      <SurfaceHeader title="Connecting Tavrin to Ableton" help="setup" />
      <p>
        {t(
          "Tavrin listens to Ableton Live through its control surface. Guided installation is not in this build yet: choose Tavrin in an empty Control Surface slot under Preferences → Link/Tempo/MIDI in Live, then continue.",
        )}
      </p>
      <button type="button" className="primary" disabled={busy} onClick={finish}>
        {t("Continue")}
      </button>
    </main>
  );
}

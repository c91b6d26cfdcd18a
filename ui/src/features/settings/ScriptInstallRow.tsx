// Installing the Ableton script from Settings, for a producer who finished setup without it or whose
// Live loads a copy Tavrin cannot find.

import { useId, useState } from "react";
import { FailureNotice } from "../../components/FailureNotice";
import { usePathEndInView } from "../../components/usePathEndInView";
import { invoke } from "../../lib/bridge";
import { build_failure, type Failure } from "../../lib/errors";
import { choose_user_library } from "../../lib/userLibraryPicker";
import { useT } from "../../lib/i18n";
import type { InstallDetection } from "../../lib/types";
import "./script-install.css";

export function ScriptInstallRow({ detection, onInstalled }: { detection: InstallDetection; onInstalled: () => void }) {
  const t = useT();
  const fieldId = useId();
  const [path, setPath] = useState(typeof detection.recommended === "string" ? detection.recommended : "");
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState<string | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const pathField = usePathEndInView(path);

  const browse = async () => {
    setFailure(null);
    try {
      const picked = await choose_user_library(t("Choose your Ableton User Library"), path);
      if (picked !== null) setPath(picked);
    } catch (error) {
      setFailure(build_failure("Couldn't open the folder picker", error, "Type or paste the User Library path into the field instead."));
    }
  };

  const install = async () => {
    setBusy(true);
    setFailure(null);
    setDone(null);
    try {
      const result = await invoke<{ installed_dir?: string | null }>("install_bridge", { targetRoot: path });
      setDone(result?.installed_dir ?? path);
      onInstalled();
    } catch (error) {
      setFailure(build_failure("Couldn't install the control surface", error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="script-install">
      <h3>{t("Install the script")}</h3>
      <label className="section-note" htmlFor={fieldId}>
        {t("Ableton User Library")}
      </label>
      <div className="script-install-row">
        <input ref={pathField} id={fieldId} type="text" value={path} title={path} spellCheck={false} placeholder={t("Choose your Ableton User Library")} onChange={(e) => setPath(e.target.value)} />
        <button type="button" onClick={() => void browse()} disabled={busy}>
          {t("Browse…")}
        </button>
        <button type="button" className="primary" onClick={() => void install()} disabled={busy || path.trim() === ""}>
          {busy ? t("Installing…") : t("Install")}
        </button>
      </div>
      {done && (
        <p role="status" className="section-note">
          {t("Installed in {path}. Restart Ableton, then choose Tavrin as a Control Surface under Preferences → Link/Tempo/MIDI.", { path: done })}
        </p>
      )}
      {failure && <FailureNotice failure={failure} onDismiss={() => setFailure(null)} />}
    </div>
  );
}

import type { SetupNoticeKind } from "../lib/bridgeState";
import { useT } from "../lib/i18n";

export function SetupNotice({
  state,
  running,
  shipped,
  onOpenSetup,
}: {
  state: SetupNoticeKind;
  running: string | null;
  shipped: string | null;
  onOpenSetup: () => void;
}) {
  const t = useT();
  if (state === "restart-required") {
    let body = t("Tavrin has already updated the control surface.");
    if (running && shipped) body += " " + t("Ableton is still running v{running}; Tavrin v{shipped} is ready.", { running, shipped });
    body += " " + t("Live only loads it when it starts up.");
    return (
      <div className="setup-notice" role="status">
        <strong>{t("Restart Ableton to finish updating")}</strong>
        <p>{body}</p>
      </div>
    );
  }
  return (
    <div className="setup-notice" role="status">
      <strong>{t("Ableton isn't connected to Tavrin")}</strong>
      <p>
        {t(
          "The control surface is installed, but Live isn't talking to it yet. Setup walks through the two steps only you can do.",
        )}
      </p>
      <button type="button" onClick={onOpenSetup}>
        {t("Open setup")}
      </button>
    </div>
  );
}

// "About this report": what the capture can and cannot see.

import { useT } from "../../../lib/i18n";
import type { ViewCoverage } from "../view";

export function AboutReport({ coverage }: { coverage: ViewCoverage }) {
  const t = useT();
  const watched = coverage.watchedTracks;
  const limited = coverage.truncatedDevices;
  return (
    <details className="about-report">
      <summary>{t("About this report")}</summary>
      <p>{t("Tavrin counts captured edits and saved moments. It cannot measure listening, thinking, or edits made while capture was off.")}</p>
      <dl className="facts about-facts">
        <dt>{t("Track coverage")}</dt>
        <dd>{coverage.observed ? t("{n} tracks selected during capture", { n: watched }) : t("Selection coverage unavailable")}</dd>
        <dt>{t("Capture limits")}</dt>
        <dd>{limited > 0 ? t("{n} devices exceeded the control limit", { n: limited }) : t("No device-limit warnings recorded")}</dd>
      </dl>
      <p className="section-note">
        {t("Selected tracks may not have been captured continuously. Tavrin keeps tracks with the same name separate when it cannot confirm they are the same track.")}
      </p>
      <p className="section-note">{t("Work types describe recorded edits. Times use your local timezone.")}</p>
    </details>
  );
}

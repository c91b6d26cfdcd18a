// "About this report": what the capture can and cannot see.

import { useMemo } from "react";
import { useT } from "../../../lib/i18n";
import type { Report } from "../../../lib/report-model";
import { coverage_of } from "../../../lib/report-model/coverage";

export function AboutReport({ report }: { report: Report }) {
  const t = useT();
  const coverage = useMemo(() => coverage_of(report.session.events), [report]);
  const watched = report.tracks.filter((r) => r.watched === true).length;
  const limited = coverage.truncatedDevices.length;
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

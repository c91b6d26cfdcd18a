// The Overview: one paragraph naming the main kind of recorded work, with its evidence one click away.

import { useMemo } from "react";
import { useT } from "../../../lib/i18n";
import { edits_text, work_summary } from "../overview";
import type { ReportView } from "../view";
import type { RecordRequest } from "./SupportingRecord";

export function Overview({ view, scopeLabel, onRecord }: { view: ReportView; scopeLabel: string; onRecord: (r: RecordRequest) => void }) {
  const t = useT();
  const summary = useMemo(() => work_summary(view.typeCounts), [view]);
  const title = summary.values ? t(summary.title, { t: t(summary.values.t as string) }) : t(summary.title);
  return (
    <section className="work-summary" aria-labelledby="work-summary-title">
      <p className="eyebrow">{t("Work summary")}</p>
      <p className="section-note">{scopeLabel}</p>
      <h2 id="work-summary-title">{title}</h2>
      <p>{summary.description}</p>
      {summary.type && (
        <button type="button" className="link-button" onClick={() => onRecord({ title, subtitle: edits_text(summary.changes), selection: { type: summary.type! } })}>
          {t("See supporting edits")} <span aria-hidden="true">↗</span>
        </button>
      )}
    </section>
  );
}

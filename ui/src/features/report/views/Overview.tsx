// The Overview: one paragraph naming the main kind of recorded work, with its evidence one click away.

import { useMemo } from "react";
import { useT } from "../../../lib/i18n";
import type { Report } from "../../../lib/report-model";
import { change_counts, edits_text, items_by_type, work_summary } from "../overview";
import type { RecordRequest } from "./SupportingRecord";

export function Overview({ report, scopeLabel, onRecord }: { report: Report; scopeLabel: string; onRecord: (r: RecordRequest) => void }) {
  const t = useT();
  const byType = useMemo(() => items_by_type(report), [report]);
  const summary = useMemo(() => work_summary(change_counts(byType)), [byType]);
  const title = summary.values ? t(summary.title, { t: t(summary.values.t as string) }) : t(summary.title);
  return (
    <section className="work-summary" aria-labelledby="work-summary-title">
      <p className="eyebrow">{t("Work summary")}</p>
      <p className="section-note">{scopeLabel}</p>
      <h2 id="work-summary-title">{title}</h2>
      <p>{summary.description}</p>
      {summary.type && (
        <button
          type="button"
          className="link-button"
          onClick={() =>
            onRecord({ title, subtitle: edits_text(summary.changes), evidenceIds: byType.get(summary.type!)!.map((i) => i.id) })
          }
        >
          {t("See supporting edits")} <span aria-hidden="true">↗</span>
        </button>
      )}
    </section>
  );
}

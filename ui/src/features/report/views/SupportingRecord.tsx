// The "Supporting record" panel: the evidence behind a claim, oldest first, values as recorded.

import { useEffect, useMemo, useState } from "react";
import { ModalDialog } from "../../../components/ModalDialog";
import { parse_failure } from "../../../lib/errors";
import { useT } from "../../../lib/i18n";
import type { EvidenceItem } from "../../../lib/report-model";
import type { OpenedView } from "../loading";
import { PAGE, record_rows, shared_heading } from "../supporting";
import type { ItemSelection } from "../view";

export interface RecordRequest {
  title: string;
  subtitle?: string;
  // Whose items: a period's or a work type's, within the Log's filter when one was set.
  selection: ItemSelection;
}

const NONE: EvidenceItem[] = [];

export function SupportingRecord({
  from,
  request,
  onClose,
  onOpenChangelog,
}: {
  // The view the request was made on: its period indexes are the ones the request names.
  from: Pick<OpenedView, "items">;
  request: RecordRequest;
  onClose: () => void;
  onOpenChangelog: (item: EvidenceItem) => void;
}) {
  const t = useT();
  const [shown, setShown] = useState(PAGE);
  const [answer, setAnswer] = useState<{ items: EvidenceItem[] } | { error: unknown } | null>(null);
  useEffect(() => {
    let current = true;
    setAnswer(null);
    from.items(request.selection).then(
      (items) => current && setAnswer({ items }),
      (error: unknown) => current && setAnswer({ error }),
    );
    return () => {
      current = false;
    };
  }, [from, request]);
  const items = answer && "items" in answer ? answer.items : NONE;
  const rows = useMemo(() => record_rows(items), [items]);
  const shared = useMemo(() => shared_heading(items), [items]);
  const remaining = rows.length - shown;

  return (
    <ModalDialog labelledBy="record-title" className="record-panel" onClose={onClose}>
      <header className="record-head">
        <div>
          <p className="eyebrow">{t("Supporting record")}</p>
          <h2 id="record-title">{request.title}</h2>
          {request.subtitle && <p className="section-note">{request.subtitle}</p>}
        </div>
        <button type="button" onClick={onClose}>
          {t("Close")}
        </button>
      </header>
      {answer === null ? (
        <p role="status" className="section-note">
          {t("Loading the record…")}
        </p>
      ) : "error" in answer ? (
        <p role="alert" className="section-note">{`${t("This report could not be loaded.")} ${parse_failure(answer.error).rest}`}</p>
      ) : items.length === 0 ? (
        <p className="section-note">{t("The linked items are not available in this report.")}</p>
      ) : (
        <>
          <p className="record-caption">
            {t("{n} supporting records · Oldest first · Values as recorded · Positions are observed", { n: items.length })}
          </p>
          {shared && <p className="record-shared">{shared}</p>}
          <ol className="record-list">
            {rows.slice(0, shown).map((row) => (
              <li key={row.item.id} className="record-item">
                <div className="record-line">
                  {row.time && <time dateTime={new Date(row.item.atMs).toISOString()}>{row.time}</time>}
                  {!shared && <strong className="record-heading">{row.heading}</strong>}
                  {row.repeat > 1 && <span className="badge">×{row.repeat}</span>}
                  <button type="button" className="link-button" onClick={() => onOpenChangelog(row.item)}>
                    {t("Changelog")}
                  </button>
                </div>
                {row.detail && <p className="record-detail">{row.detail}</p>}
                {row.item.position && <p className="record-position">{row.item.position}</p>}
                <details>
                  <summary>{t("Exact values & source")}</summary>
                  <dl className="facts">
                    <dt>{t("Capture")}</dt>
                    <dd>{row.item.captureId}</dd>
                    <dt>{t("Source record")}</dt>
                    <dd>{row.item.sourceId}</dd>
                    <dt>{t("Time")}</dt>
                    <dd>{new Date(row.item.atMs).toISOString()}</dd>
                  </dl>
                  {(row.item.control || row.item.midi) && <pre>{JSON.stringify(row.item.control ?? row.item.midi, null, 2)}</pre>}
                </details>
              </li>
            ))}
          </ol>
          <div className="button-row">
            {remaining > 0 && (
              <button type="button" onClick={() => setShown((n) => n + PAGE)}>
                {t("Show more items ({n} remaining)", { n: remaining })}
              </button>
            )}
            {shown > PAGE && (
              <button type="button" onClick={() => setShown(PAGE)}>
                {t("Show fewer items")}
              </button>
            )}
          </div>
        </>
      )}
    </ModalDialog>
  );
}

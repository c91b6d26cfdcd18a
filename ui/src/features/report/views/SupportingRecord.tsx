// The "Supporting record" panel: the evidence behind a claim, oldest first, values as recorded.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ModalDialog } from "../../../components/ModalDialog";
import { parse_failure } from "../../../lib/errors";
import { useT } from "../../../lib/i18n";
import type { EvidenceItem } from "../../../lib/report-model";
import type { OpenedView } from "../loading";
import { complete_rows, heading_of, held_rows, PAGE, rows_remaining, type HeldItems } from "../supporting";
import type { ItemSelection } from "../view";

export interface RecordRequest {
  title: string;
  subtitle?: string;
  // Whose items: a period's or a work type's, within the Log's filter when one was set.
  selection: ItemSelection;
}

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
  const [shown, setShownState] = useState(PAGE);
  const [answer, setAnswer] = useState<{ held: HeldItems } | { error: unknown } | null>(null);
  // The items are asked a page at a time; an answer for an earlier request or view is dropped.
  const asking = useRef(0);
  // A view loaded again asks for as many rows as were shown.
  const shownRef = useRef(PAGE);
  const setShown = (n: number) => {
    shownRef.current = n;
    setShownState(n);
  };
  const load = useCallback(
    (held: HeldItems | null, rows: number, then?: () => void) => {
      const mine = ++asking.current;
      held_rows((page) => from.items(request.selection, page), held, rows).then(
        (next) => {
          if (mine !== asking.current) return;
          setAnswer({ held: next });
          then?.();
        },
        (error: unknown) => mine === asking.current && setAnswer({ error }),
      );
    },
    [from, request],
  );
  useEffect(() => {
    setAnswer(null);
    load(null, shownRef.current);
    return () => {
      asking.current++;
    };
  }, [load]);
  const held = answer && "held" in answer ? answer.held : null;
  const rows = useMemo(() => (held ? complete_rows(held) : []), [held]);
  const remaining = held ? rows_remaining(held, shown) : 0;
  const shared = held?.shared && held.items.length > 0 ? heading_of(held.items[0]) : undefined;
  const show_more = () => {
    const next = shown + PAGE;
    if (held && rows.length < next && held.items.length < held.total) load(held, next, () => setShown(next));
    else setShown(next);
  };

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
      ) : held === null || held.total === 0 ? (
        <p className="section-note">{t("The linked items are not available in this report.")}</p>
      ) : (
        <>
          <p className="record-caption">
            {t("{n} supporting records · Oldest first · Values as recorded · Positions are observed", { n: held.total })}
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
              <button type="button" onClick={show_more}>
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

// The Log: when the project was open, when work was recorded, and nothing claimed beyond that.

import { Fragment, useEffect, useMemo, useState } from "react";
import { parse_failure } from "../../../lib/errors";
import { useT } from "../../../lib/i18n";
import { read_local, write_local } from "../../../lib/storage";
import { date_time, day_text, local_midnight, month_day, same_day, time_text } from "../dates";
import type { OpenedView } from "../loading";
import type { FilterChoice, FilteredPeriod, ReportView, ViewFilter, ViewPeriod } from "../view";
import type { RecordRequest } from "../views/SupportingRecord";
import { CombinedChart, TakeChart } from "./ActivityChart";
import { chart_buckets, chart_unit, day_buckets, listed_sessions, session_rows, streaks, type ChartBucket, type SessionRow } from "./days";
import { capture_time, duration_text, log_lines, span_text, time_logged, TONES, with_periods, type LogLine, type LogSession } from "./periods";
import { useRowsInView } from "./useRowsInView";

export const ORDER_KEY = "tavrin-studio.report.log-order.v1";
const ROWS_SHOWN = 8;
const DAY_MS = 86_400_000;

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

function line_label(kind: string, n: number): string {
  switch (kind) {
    case "opened":
      return "Opened";
    case "worked":
      return `Worked · ${plural(n, "edit", "edits")}`;
    case "quiet":
      return "Tavrin saw nothing here";
    case "closed":
      return "Closed";
    case "open-now":
      return "Open now";
    default:
      return "Tavrin not running";
  }
}

function last_session_text(row: SessionRow | undefined, now: number): string {
  if (!row) return "—";
  if (row.live) return "Open now";
  const days = Math.round((local_midnight(now) - local_midnight(row.openedAtMs)) / DAY_MS);
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days < 7) return `${days} days ago`;
  return day_text(row.openedAtMs);
}

// A track choice as the producer reads it: a shared name told apart by its rank and first day.
export function track_label(o: FilterChoice): string {
  let label = o.label;
  if (o.record !== undefined) label += ` · Record ${o.record}${o.firstMs !== undefined ? ` · ${day_text(o.firstMs)}` : ""}`;
  if (o.unresolved) label += " · Identity unresolved";
  return label;
}

// A line as the table shows it: a worked line with its period's index in the view and its items
// counted (all of them, or those a filter keeps).
interface ShownLine extends LogLine<ViewPeriod> {
  index?: number;
  items: number;
  changes: number;
  detail: string;
}

function shown_lines(lines: LogLine<ViewPeriod>[], view: ReportView, kept: FilteredPeriod[] | null): ShownLine[] {
  const index = new Map(view.periods.map((p, i) => [p, i]));
  const counted = (l: LogLine<ViewPeriod>) => (l.period ? { ...l, index: index.get(l.period), items: l.period.items, changes: l.period.changes, detail: l.period.detail } : { ...l, items: 0, changes: 0, detail: "" });
  if (kept === null) return lines.map(counted);
  const found = new Map(kept.map((k) => [k.index, k]));
  const out: ShownLine[] = [];
  for (const l of lines) {
    const k = l.kind === "worked" && l.period ? found.get(index.get(l.period) ?? -1) : undefined;
    if (k) out.push({ ...l, index: k.index, items: k.items, changes: k.changes, detail: k.detail });
  }
  return out;
}

// The lines a filter keeps, asked of the view; the last answer stays until the next one comes.
type Kept = { key: string; from: OpenedView; periods: FilteredPeriod[] } | { key: string; error: unknown };

function useKept(opened: OpenedView, filter: ViewFilter, filtered: boolean): Kept | null {
  const [kept, setKept] = useState<Kept | null>(null);
  const key = JSON.stringify(filter);
  useEffect(() => {
    if (!filtered) return;
    let current = true;
    const from = opened;
    opened.lines(filter).then(
      (periods) => current && setKept({ key, from, periods }),
      (error: unknown) => current && setKept({ key, error }),
    );
    return () => {
      current = false;
    };
    // The filter is compared by its text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [opened, key, filtered]);
  return filtered && kept?.key === key ? kept : null;
}

export function LogTab({
  opened,
  sessions: takes,
  wholeProject,
  newSinceMs,
  now,
  onRecord,
}: {
  opened: OpenedView;
  sessions: LogSession[];
  wholeProject: boolean;
  newSinceMs: number | null;
  now: number;
  // With the view the line's period index belongs to.
  onRecord: (r: RecordRequest, from: OpenedView) => void;
}) {
  const t = useT();
  const view = opened.view;
  const periods = view.periods;
  // The takes as their own edits place them, wherever Live's clock stamped those.
  const sessions = useMemo(() => with_periods(takes, periods), [takes, periods]);
  const lines = useMemo(() => log_lines(sessions, periods, now), [sessions, periods, now]);
  const rows = useMemo(() => session_rows(sessions, periods, now), [sessions, periods, now]);
  const listed = useMemo(() => listed_sessions(rows), [rows]);
  const days = useMemo(() => day_buckets(sessions, periods, now), [sessions, periods, now]);
  const streak = useMemo(() => streaks(days, now), [days, now]);
  const unit = chart_unit(days.length);
  const buckets = useMemo(() => chart_buckets(days, unit), [days, unit]);
  const tracks = view.tracks;
  const works = view.works;

  const [full, setFull] = useState(false);
  const [query, setQuery] = useState("");
  const [trackId, setTrackId] = useState("");
  const [workId, setWorkId] = useState("");
  const [newest, setNewest] = useState(() => read_local(ORDER_KEY) === "newest");
  const [allRows, setAllRows] = useState(false);
  const [bucket, setBucket] = useState<ChartBucket | null>(null);
  const [chartTake, setChartTake] = useState<string | null>(null);

  // A choice no longer offered (the view changed under it) filters nothing.
  const filter: ViewFilter = {
    query,
    track: tracks.some((o) => o.id === trackId) ? trackId : "",
    work: works.some((o) => o.id === workId) ? workId : "",
  };
  const filtered = filter.query.trim() !== "" || filter.track !== "" || filter.work !== "";
  const kept = useKept(opened, filter, filtered);
  const waiting = filtered && kept === null;
  const failed = kept !== null && "error" in kept ? kept.error : null;
  const shown = useMemo(() => {
    // The kept lines are placed on the view they were found in, so their indexes hold while a newer view loads.
    const source =
      kept && "from" in kept ? shown_lines(log_lines(with_periods(takes, kept.from.view.periods), kept.from.view.periods, now), kept.from.view, kept.periods) : filtered ? [] : shown_lines(lines, view, null);
    const list = source.filter((l) => full || filtered || l.kind !== "quiet");
    return newest ? list.reverse() : list;
  }, [kept, filtered, takes, now, lines, view, full, newest]);
  // A new filter, order or record choice starts again from the top rows.
  const rowsInView = useRowsInView(shown.length, `${JSON.stringify(filter)} ${newest} ${full}`);
  const quietCount = lines.filter((l) => l.kind === "quiet").length;
  const runs = lines.filter((l) => l.kind === "worked").length;
  const clear = () => (setQuery(""), setTrackId(""), setWorkId(""));
  const order = (next: boolean) => {
    setNewest(next);
    write_local(ORDER_KEY, next ? "newest" : "oldest");
  };

  if (lines.length === 0) return <p className="section-note">{t("Tavrin has never watched this project.")}</p>;

  const logged = time_logged(periods);
  const bucketRows = bucket ? listed.rows.filter((r) => r.openedAtMs >= bucket.startMs && r.openedAtMs < bucket.endMs) : listed.rows;
  const visibleRows = allRows ? bucketRows : bucketRows.slice(0, ROWS_SHOWN);
  const maxOpen = Math.max(1, ...visibleRows.map((r) => r.openMs));
  const combined = sessions.length >= 2 && chartTake === null;
  const chartRow = rows.find((r) => r.sessionId === chartTake) ?? rows[0];
  const first = Math.min(...sessions.map((s) => s.startedAtMs));
  const live = sessions.some((s) => s.endedAtMs === null);
  const lastEnd = Math.max(...rows.map((r) => r.toMs));

  let previousDate: number | null = null;
  return (
    <section className="log-tab" aria-label={t("Log")}>
      <dl className="counts-band">
        <div>
          <dt>{t("Time logged")}</dt>
          <dd>{duration_text(logged)}</dd>
        </div>
        {wholeProject ? (
          <>
            <div>
              <dt>{t("Sessions")}</dt>
              {/* The table's rows: those under a minute are counted in the note under it, not here. */}
              <dd>{listed.rows.length}</dd>
            </div>
            <div>
              <dt>{t("Days worked")}</dt>
              <dd>{streak.daysWorked}</dd>
            </div>
            <div>
              <dt>{t("Streak")}</dt>
              <dd>
                {`${streak.current}d${streak.bestRun > streak.current ? ` / ${streak.bestRun}d` : ""}`}
                <span
                  className="streak-strip"
                  title={`Worked ${streak.lastDays.filter((d) => d.worked).length} of the last ${streak.lastDays.length} days. Best streak ${plural(streak.bestRun, "day", "days")}.`}
                >
                  {streak.lastDays.map((d) => (
                    <span key={d.dayMs} className={`streak-day${d.worked ? " worked" : ""}`} />
                  ))}
                </span>
              </dd>
            </div>
            <div>
              <dt>{t("Last session")}</dt>
              <dd>
                {listed.rows[0] ? duration_text(listed.rows[0].workedMs) : "—"}{" "}
                <span className="section-note">{t(last_session_text(listed.rows[0], now))}</span>
              </dd>
            </div>
          </>
        ) : (
          <>
            <div>
              <dt>{t("Open for")}</dt>
              <dd>
                {duration_text(listed.rows.reduce((n, r) => n + r.openMs, 0))}{" "}
                <span className="section-note">{plural(listed.rows.length, t("session"), t("sessions"))}</span>
              </dd>
            </div>
            <div>
              <dt>{t("Opened")}</dt>
              <dd>{listed.rows.length ? date_time(listed.rows[listed.rows.length - 1].openedAtMs) : "—"}</dd>
            </div>
            <div>
              <dt>{t("Closed")}</dt>
              <dd>{listed.rows[0] ? (listed.rows[0].live ? t("Open now") : date_time(listed.rows[0].toMs)) : "—"}</dd>
            </div>
          </>
        )}
        <div>
          <dt>{t("Capture time")}</dt>
          <dd>{duration_text(capture_time(sessions, now))}</dd>
        </div>
      </dl>

      {combined ? (
        <CombinedChart
          buckets={buckets}
          unit={unit}
          startMs={first}
          endMs={lastEnd}
          live={live}
          timeLoggedMs={logged}
          openings={sessions.length}
          daysWorked={streak.daysWorked}
          dayCount={days.length}
          onBucket={setBucket}
        />
      ) : (
        chartRow && (
          <>
            {sessions.length >= 2 && (
              <button type="button" className="link-button" onClick={() => setChartTake(null)}>
                {t("All sessions")}
              </button>
            )}
            <TakeChart row={chartRow} />
          </>
        )
      )}

      <h3>{t("Sessions")}</h3>
      {bucket && (
        <p className="filter-chip">
          {`${month_day(bucket.startMs)}`}
          <button type="button" aria-label={t("Remove the chart filter")} onClick={() => setBucket(null)}>
            ×
          </button>
        </p>
      )}
      {visibleRows.length === 0 ? (
        <p className="section-note">{`${t("No sessions ")}${bucket ? t("started then") : t("longer than a minute")}.`}</p>
      ) : (
        <table className="session-table">
          <thead>
            <tr>
              <th>{t("Session")}</th>
              <th>{t("Opened – closed")}</th>
              <th>{t("Open for")}</th>
              <th>{t("Worked")}</th>
              <th aria-hidden="true" />
            </tr>
          </thead>
          <tbody>
            {visibleRows.map((r) => (
              <tr key={r.sessionId}>
                <td>
                  <button type="button" className="link-button" onClick={() => setChartTake(r.sessionId)}>
                    {day_text(r.openedAtMs)}
                  </button>{" "}
                  {r.live && <span className="badge live-badge">{t("Open now")}</span>}
                  {!r.live && newSinceMs !== null && r.openedAtMs > newSinceMs && <span className="badge">{t("New")}</span>}
                  {listed.longest === r.sessionId && <span className="badge">{t("Longest")}</span>}
                </td>
                <td>
                  {`${time_text(r.openedAtMs)} – ${r.live ? t("now") : same_day(r.openedAtMs, r.toMs) ? time_text(r.toMs) : date_time(r.toMs)}`}
                </td>
                <td>{duration_text(r.openMs)}</td>
                <td>{duration_text(r.workedMs)}</td>
                <td>
                  <span className="session-strip" style={{ width: `${(r.openMs / maxOpen) * 100}%` }}>
                    <span className="session-fill" style={{ width: `${r.openMs > 0 ? (r.workedMs / r.openMs) * 100 : 0}%` }} />
                  </span>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {listed.hidden > 0 && <p className="section-note">{`${plural(listed.hidden, t("session"), t("sessions"))} ${t("under a minute not listed")}`}</p>}
      {bucketRows.length > ROWS_SHOWN && (
        <button type="button" onClick={() => setAllRows((v) => !v)}>
          {allRows ? t("Show recent sessions") : t("Show all {n} sessions", { n: bucketRows.length })}
        </button>
      )}

      <h3>{t("Log")}</h3>
      <div className="log-controls">
        <input type="search" aria-label={t("Find recorded work")} placeholder={t("Track, device, setting…")} value={query} onChange={(e) => setQuery(e.target.value)} />
        <select aria-label={t("Track")} value={trackId} onChange={(e) => setTrackId(e.target.value)}>
          <option value="">{t("All tracks")}</option>
          {tracks.map((o) => (
            <option key={o.id} value={o.id} title={o.note}>
              {track_label(o)}
            </option>
          ))}
        </select>
        <select aria-label={t("Work type")} value={workId} onChange={(e) => setWorkId(e.target.value)}>
          <option value="">{t("All work types")}</option>
          {works.map((o) => (
            <option key={o.id} value={o.id} title={o.note}>
              {t(o.label)}
            </option>
          ))}
        </select>
        {filtered && (
          <button type="button" onClick={clear}>
            {t("Clear filters")}
          </button>
        )}
        <span className="log-order" role="group" aria-label={t("Order")}>
          <button type="button" aria-pressed={!newest} onClick={() => order(false)}>
            {t("Oldest first")}
          </button>
          <button type="button" aria-pressed={newest} onClick={() => order(true)}>
            {t("Newest first")}
          </button>
        </span>
        {quietCount > 0 && !filtered && (
          <button type="button" onClick={() => setFull((v) => !v)}>
            {full ? t("Focus on work") : `Show full record (${plural(quietCount, "quiet span", "quiet spans")})`}
          </button>
        )}
      </div>
      <p className="section-note" role="status">
        {waiting
          ? t("Loading the record…")
          : failed !== null
          ? ""
          : filtered
          ? `${shown.length} of ${runs} recorded ${runs === 1 ? "stretch" : "stretches"} match. Clear filters to return to the full log.`
          : full
            ? t("Full record · every watched interval is shown.")
            : `Work and openings · ${plural(quietCount, "observed span", "observed spans")} with no edits collapsed.`}
      </p>
      {failed !== null ? (
        <p role="alert" className="section-note">{`${t("This report could not be loaded.")} ${parse_failure(failed).rest}`}</p>
      ) : waiting ? null : shown.length === 0 ? (
        <p className="section-note">{t("No recorded work matches these filters. Clear filters to see the full record.")}</p>
      ) : (
        <table className="log-table" aria-rowcount={shown.length + 1}>
          <thead>
            <tr>
              <th>{t("What")}</th>
              <th>{t("Detail")}</th>
              <th>{t("When")}</th>
              <th>{t("Span")}</th>
            </tr>
          </thead>
          <tbody>
            {shown.slice(0, rowsInView.shown).map((l, i) => {
              const changes = l.changes;
              const showDate = previousDate === null || !same_day(previousDate, l.fromMs);
              previousDate = l.fromMs;
              const end = l.toMs !== undefined && l.toMs !== l.fromMs ? ` – ${same_day(l.fromMs, l.toMs) ? time_text(l.toMs) : date_time(l.toMs)}` : "";
              return (
                <tr key={`${l.kind}-${l.fromMs}-${i}`} className={`log-line tone-${TONES[l.kind]}`} ref={i === rowsInView.sentinelAt ? rowsInView.sentinel : undefined}>
                  <td>{line_label(l.kind, l.items)}</td>
                  <td>
                    {l.kind === "worked" ? (
                      <Fragment>
                        {l.detail}{" "}
                        <button
                          type="button"
                          className="link-button"
                          onClick={() =>
                            onRecord(
                              {
                              title: `Work recorded ${day_text(l.fromMs)} · ${time_text(l.fromMs)}`,
                              subtitle: `${plural(changes, "edit", "edits")} in this stretch`,
                              selection: { period: l.index!, ...(filtered ? filter : {}) },
                              },
                              kept && "from" in kept ? kept.from : opened,
                            )
                          }
                        >
                          {`Review ${plural(changes, "edit", "edits")}`}
                        </button>
                      </Fragment>
                    ) : l.kind === "away" ? (
                      t("Tavrin was not watching this time")
                    ) : null}
                  </td>
                  <td>
                    {showDate && <span className="log-date">{day_text(l.fromMs)} </span>}
                    {time_text(l.fromMs)}
                    {end}
                  </td>
                  <td>{span_text((l.toMs ?? l.fromMs) - l.fromMs)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <p className="section-note log-explanation">
        <strong>{t("Tavrin saw nothing here")}</strong>
        {t(" means Tavrin was watching and saw no edits, not that the producer was idle. ")}
        <strong>{t("Tavrin not running")}</strong>
        {t(
          " means it was not watching at all and knows nothing about that time. No line here is a claim about hours worked. Time logged counts only stretches with changes, split by 15-minute gaps.",
        )}
      </p>
    </section>
  );
}

// The Log's activity chart: time per day, week or month across all openings, or one take's line.

import { Bar, BarChart, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { useT } from "../../../lib/i18n";
import { date_time, day_text, month_day, same_day, time_text } from "../dates";
import { line_points, ticks } from "./chart";
import type { ChartBucket, ChartUnit, SessionRow } from "./days";
import { duration_text, span_text } from "./periods";

export function minutes_axis(minutes: number): string {
  if (minutes <= 0) return "0";
  if (minutes < 60) return `${Math.round(minutes)} min`;
  const h = Math.floor(minutes / 60);
  const m = Math.round(minutes % 60);
  return m === 0 ? `${h}h` : `${h}h ${m}m`;
}

function BucketTip({ bucket }: { bucket: ChartBucket }) {
  const t = useT();
  if (!bucket.watched) return <div className="chart-tip">{t("Tavrin not running")}</div>;
  if (bucket.changes === 0) return <div className="chart-tip">{t("Open, no edits recorded")}</div>;
  const worked = bucket.workedMs < 60_000 ? t("Under a minute") : span_text(bucket.workedMs);
  return (
    <div className="chart-tip">
      <strong>{t("Recorded work")}</strong>
      <br />
      {`${worked} · ${bucket.changes} ${bucket.changes === 1 ? t("edit") : t("edits")}`}
    </div>
  );
}

export function CombinedChart({
  buckets,
  unit,
  startMs,
  endMs,
  live,
  timeLoggedMs,
  openings,
  daysWorked,
  dayCount,
  onBucket,
}: {
  buckets: ChartBucket[];
  unit: ChartUnit;
  startMs: number;
  endMs: number;
  live: boolean;
  timeLoggedMs: number;
  openings: number;
  daysWorked: number;
  dayCount: number;
  onBucket: (b: ChartBucket) => void;
}) {
  const t = useT();
  const data = buckets.map((b) => ({ ...b, minutes: b.workedMs / 60_000, label: month_day(b.startMs) }));
  const end = live ? t("now") : day_text(endMs);
  const label = `Recorded work per day, ${day_text(startMs)} to ${end}. ${duration_text(timeLoggedMs)} of recorded work across ${openings} openings. ${daysWorked} of ${dayCount} days had recorded work.`;
  return (
    <figure className="activity-chart" aria-label={label}>
      <figcaption>
        <strong>{t(`Time per ${unit}`)}</strong> <span className="section-note">{`${day_text(startMs)} – ${end}`}</span>
      </figcaption>
      <div className="chart-box" aria-hidden="true">
        <ResponsiveContainer width="100%" height={180}>
          <BarChart data={data} margin={{ top: 8, right: 8, bottom: 0, left: 0 }}>
            <XAxis dataKey="label" tick={{ fill: "var(--muted)", fontSize: 11 }} stroke="var(--panel-border)" minTickGap={12} />
            <YAxis tickFormatter={minutes_axis} tick={{ fill: "var(--muted)", fontSize: 11 }} stroke="var(--panel-border)" width={56} allowDecimals={false} />
            <Tooltip
              cursor={{ fill: "var(--glass)" }}
              content={({ active, payload }) => (active && payload?.[0] ? <BucketTip bucket={payload[0].payload as ChartBucket} /> : null)}
            />
            <Bar
              dataKey="minutes"
              fill="var(--signal)"
              radius={[3, 3, 0, 0]}
              minPointSize={(_value: unknown, index: number) => (data[index]?.changes > 0 ? 3 : 0)}
              onClick={(_d: unknown, index: number) => onBucket(buckets[index])}
              cursor="pointer"
              isAnimationActive={false}
            />
          </BarChart>
        </ResponsiveContainer>
      </div>
    </figure>
  );
}

function take_summary(row: SessionRow): string {
  const periods = row.periods;
  if (periods.length === 0) return row.live ? "No edits recorded yet" : "No edits recorded while open";
  if (periods.length === 1) {
    const p = periods[0];
    return p.endMs === p.startMs ? `Edit recorded at ${time_text(p.startMs)}` : `Work recorded ${time_text(p.startMs)} – ${time_text(p.endMs)}`;
  }
  return `${periods.length} stretches of recorded work`;
}

export function TakeChart({ row, onShowInLog }: { row: SessionRow; onShowInLog?: () => void }) {
  const t = useT();
  const start = row.openedAtMs;
  const end = row.toMs;
  const crosses = !same_day(start, end);
  const at = (ms: number) => (crosses ? date_time(ms) : time_text(ms));
  const endText = row.live ? `${t("now")} ${t("(open)")}` : at(end);
  const summary = take_summary(row);
  const label = `${day_text(start)}, ${at(start)} to ${row.live ? "now" : at(end)}. ${summary}. The vertical scale is worked or no edits recorded.`;
  const short = end - start < 60_000;
  const points = line_points(start, end, row.periods).map((p) => ({ at: p.atMs, value: p.value }));
  return (
    <figure className="activity-chart" aria-label={label}>
      <figcaption>
        <strong>{day_text(start)}</strong> <span className="section-note">{`${at(start)} – ${endText}`}</span>
        {onShowInLog && (
          <button type="button" className="link-button" onClick={onShowInLog}>
            {t("Show in the log")}
          </button>
        )}
      </figcaption>
      {short ? (
        <p className="section-note">
          <strong>{row.changes > 0 ? t("Worked") : t("Opened")}</strong>{" "}
          {row.changes > 0
            ? t("Recorded change at {time}", { time: time_text(row.periods[0].startMs) })
            : row.live
              ? t("No completed span to plot yet")
              : t("Open for under a minute at {time}", { time: time_text(start) })}
        </p>
      ) : (
        <div className="chart-box" aria-hidden="true">
          <ResponsiveContainer width="100%" height={140}>
            <LineChart data={points} margin={{ top: 8, right: 16, bottom: 0, left: 16 }}>
              <XAxis
                dataKey="at"
                type="number"
                domain={[start, end]}
                ticks={[start, ...ticks(start, end), end]}
                tickFormatter={(ms: number) => (ms === end && row.live ? t("now") : ms === start || ms === end ? at(ms) : time_text(ms))}
                tick={{ fill: "var(--muted)", fontSize: 11 }}
                stroke="var(--panel-border)"
              />
              <YAxis hide domain={[0, 1]} />
              <Line type="linear" dataKey="value" stroke="var(--signal)" strokeWidth={2} dot={false} isAnimationActive={false} />
            </LineChart>
          </ResponsiveContainer>
        </div>
      )}
    </figure>
  );
}

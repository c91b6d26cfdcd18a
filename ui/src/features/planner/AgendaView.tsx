import { useLanguage, useT } from "../../lib/i18n";
import type { PlannerTask } from "../../lib/planner/tasks";
import { entry_count, type CalendarEntry, type CaptureGroup, type DayEntries } from "./calendar";
import { PlannerIcon } from "./icons";
import { formats, plural, task_label } from "./texts";

// Marks for a group's last ten sessions, oldest first, each as wide as its session is long.
function SessionMarks({ entries }: { entries: CalendarEntry[] }) {
  const last = [...entries].sort((a, b) => a.at_ms - b.at_ms).slice(-10);
  const longest = Math.max(...last.map((e) => e.duration_ms));
  return (
    <span className="session-marks" aria-hidden="true">
      {last.map((e) => (
        <span key={e.id} style={{ width: `${3 + (longest > 0 ? Math.round((e.duration_ms / longest) * 11) : 0)}px` }} />
      ))}
    </span>
  );
}

export function AgendaView({
  grid,
  today,
  day,
  past,
  loadFailed,
  marking,
  expanded,
  onToggle,
  onSelect,
  onOpenTask,
  onOpenRelease,
  onOpenCapture,
  onMarkPast,
  onClearPast,
}: {
  grid: string[];
  today: string;
  day: (key: string) => DayEntries;
  past: { open: PlannerTask[]; done: PlannerTask[] };
  loadFailed: boolean;
  marking: boolean;
  expanded: Set<string>;
  onToggle: (groupId: string) => void;
  onSelect: (key: string) => void;
  onOpenTask: (task: PlannerTask) => void;
  onOpenRelease: () => void;
  onOpenCapture: (entry: CalendarEntry) => void;
  onMarkPast: () => void;
  onClearPast: () => void;
}) {
  const t = useT();
  const f = formats(useLanguage());
  const days = grid.filter((key) => key === today || entry_count(day(key)) > 0);
  const group_button = (g: CaptureGroup) => {
    const single = g.entries.length === 1;
    return (
      <>
        <button
          type="button"
          className="planner-entry entry-capture"
          aria-expanded={single ? undefined : expanded.has(g.id)}
          aria-label={t("Captured in Ableton: {title}. {detail}.", { title: g.title, detail: single ? (g.detail ?? "") : t("{n} sessions", { n: g.entries.length }) })}
          onClick={() => (single ? onOpenCapture(g.entries[0]) : onToggle(g.id))}
        >
          <PlannerIcon name="capture" />
          <span className="entry-title">{g.title}</span>
          <span className="entry-meta">{single ? g.detail : t("{n} sessions", { n: g.entries.length })}</span>
          <SessionMarks entries={g.entries} />
        </button>
        {!single && expanded.has(g.id) && (
          <ul className="planner-sessions">
            {g.entries.map((e) => (
              <li key={e.id}>
                <button type="button" className="planner-entry entry-capture" onClick={() => onOpenCapture(e)}>
                  {e.detail}
                </button>
              </li>
            ))}
          </ul>
        )}
      </>
    );
  };

  return (
    <div className="planner-agenda">
      {past.open.length + past.done.length > 0 && (
        <div className="planner-past">
          <div>
            <strong>{t("Before today")}</strong>
            <span className="planner-muted">{t("{open} unfinished · {done} done", { open: past.open.length, done: past.done.length })}</span>
          </div>
          <div className="button-row">
            {past.open.length > 0 && (
              <button type="button" onClick={onMarkPast} disabled={marking}>
                {marking ? t("Marking…") : t("Mark {n} done", { n: past.open.length })}
              </button>
            )}
            <button type="button" onClick={onClearPast}>
              {t("Clear past tasks…")}
            </button>
          </div>
        </div>
      )}
      {days.length === 0 ? (
        <p className="planner-muted">
          {loadFailed
            ? t("Nothing captured this month, but your tasks couldn't be loaded. Use Try again above.")
            : t("Nothing planned or captured this month. Pick a day in Month view, or plan a task.")}
        </p>
      ) : (
        days.map((key) => {
          const d = day(key);
          const count = entry_count(d);
          return (
            <section key={key} className={`planner-agenda-day${key === today ? " is-today" : ""}${key < today ? " is-past" : ""}`}>
              <button type="button" className="planner-agenda-head" onClick={() => onSelect(key)}>
                <span className="planner-agenda-date">{f.day_line(key)}</span>
                {key === today && <span className="chip chip-open">{t("Today")}</span>}
                <span className="planner-muted">{count === 0 ? t("Open") : plural(t, count, "{n} item", "{n} items")}</span>
              </button>
              {count === 0 ? (
                <p className="planner-muted">{t("Nothing planned for this day.")}</p>
              ) : (
                <ul className="planner-agenda-entries">
                  {d.releases.map((r) => (
                    <li key={r.id}>
                      <button
                        type="button"
                        className="planner-entry entry-release"
                        aria-label={t("Release date: {title}. {detail}.", { title: r.title, detail: r.detail })}
                        onClick={onOpenRelease}
                      >
                        <PlannerIcon name="release" />
                        <span className="entry-title">{r.title}</span>
                        <span className="entry-meta">{t("Release")}</span>
                      </button>
                    </li>
                  ))}
                  {d.tasks.map((task) => (
                    <li key={task.id}>
                      <button
                        type="button"
                        className={`planner-entry entry-task${task.completed ? " is-done" : ""}`}
                        aria-label={task_label(t, task)}
                        onClick={() => onOpenTask(task)}
                      >
                        <PlannerIcon name={task.task_type} />
                        <span className="entry-title">{task.title}</span>
                        {task.due_time && <span className="entry-meta">{task.due_time}</span>}
                        {task.completed && <span className="entry-meta">{t("Done")}</span>}
                      </button>
                    </li>
                  ))}
                  {d.groups.map((g) => (
                    <li key={g.id}>{group_button(g)}</li>
                  ))}
                </ul>
              )}
            </section>
          );
        })
      )}
    </div>
  );
}

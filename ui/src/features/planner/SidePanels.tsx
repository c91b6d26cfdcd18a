import { useLanguage, useT } from "../../lib/i18n";
import { task_type_label, type PlannerTask } from "../../lib/planner/tasks";
import { entry_count, type CalendarEntry, type DayEntries, type WeekFigures } from "./calendar";
import { formats, plural, task_line } from "./texts";

export function WeekCard({
  week,
  today,
  figures,
  next,
  overdue,
  loadFailed,
  onOpenTask,
  onAgenda,
}: {
  week: string[];
  today: string;
  figures: WeekFigures;
  next: PlannerTask | null;
  overdue: PlannerTask[];
  loadFailed: boolean;
  onOpenTask: (task: PlannerTask) => void;
  onAgenda: () => void;
}) {
  const t = useT();
  const f = formats(useLanguage());
  const shape = [
    plural(t, figures.open, "{n} unfinished task", "{n} unfinished tasks"),
    figures.empty_days > 0 && plural(t, figures.empty_days, "{n} day with no entries", "{n} days with no entries"),
    figures.busiest && t("most open tasks on {day}", { day: f.weekday_long(figures.busiest) }),
    figures.releases > 0 && plural(t, figures.releases, "{n} release", "{n} releases"),
  ]
    .filter(Boolean)
    .join(" · ");
  return (
    <section className="planner-card planner-week" aria-labelledby="planner-week-title">
      <div className="planner-card-head">
        <h2 id="planner-week-title">{t("This week")}</h2>
        <span className="planner-muted">{`${f.month_day(week[0])} – ${f.month_day(week[6])}`}</span>
      </div>
      {loadFailed ? (
        <p className="planner-muted">{t("Tasks couldn't be loaded. Use Try again above.")}</p>
      ) : next ? (
        <button type="button" className={`planner-next${next.due_date < today ? " is-overdue" : ""}`} onClick={() => onOpenTask(next)}>
          <span className="eyebrow">{next.due_date < today ? t("Overdue · do this next") : t("Do this next")}</span>
          <strong>{next.title}</strong>
          <span className="planner-muted">
            {[f.day_line(next.due_date), next.due_time, t(task_type_label(next.task_type))].filter(Boolean).join(" · ")}
          </span>
        </button>
      ) : (
        <p className="planner-muted">{t("No unfinished tasks this week.")}</p>
      )}
      <dl className="planner-figures">
        <div>
          <dt>{t("Open tasks")}</dt>
          <dd>{figures.open}</dd>
        </div>
        <div>
          <dt>{t("Done")}</dt>
          <dd>{figures.done}</dd>
        </div>
        <div>
          <dt>{figures.sessions === 1 ? t("Session") : t("Sessions")}</dt>
          <dd>{figures.sessions}</dd>
        </div>
      </dl>
      <p className="planner-shape">{shape}</p>
      {overdue.length > 0 && (
        <div className="planner-overdue">
          <h3>
            {t("Overdue")} <span className="chip chip-overdue">{overdue.length}</span>
          </h3>
          <ul>
            {overdue.slice(0, 3).map((task) => (
              <li key={task.id}>
                <button type="button" className="planner-link" onClick={() => onOpenTask(task)}>
                  <span className="planner-muted">{f.month_day(task.due_date)}</span> {task.title}
                </button>
              </li>
            ))}
          </ul>
          <button type="button" onClick={onAgenda}>
            {overdue.length > 3
              ? t("{n} more · Mark done or clear in Agenda", { n: overdue.length - 3 })
              : t("Mark done or clear in Agenda")}
          </button>
        </div>
      )}
    </section>
  );
}

export function DayPanel({
  date,
  entries,
  loadFailed,
  onClose,
  onPlan,
  onOpenTask,
  onOpenRelease,
  onOpenCapture,
}: {
  date: string;
  entries: DayEntries;
  loadFailed: boolean;
  onClose: () => void;
  onPlan: () => void;
  onOpenTask: (task: PlannerTask) => void;
  onOpenRelease: () => void;
  onOpenCapture: (entry: CalendarEntry) => void;
}) {
  const t = useT();
  const f = formats(useLanguage());
  const sessions = entries.groups.flatMap((g) => g.entries);
  const plan = (
    <button type="button" onClick={onPlan}>
      {t("Plan a task for this day")}
    </button>
  );
  return (
    <section className="planner-card planner-day" aria-labelledby="planner-day-title" id="planner-day-panel">
      <div className="planner-card-head">
        <div>
          <p className="eyebrow">{t("Selected day")}</p>
          <h2 id="planner-day-title">{f.long(date)}</h2>
        </div>
        <button type="button" className="planner-close" aria-label={t("Close day detail")} title={t("Close day detail")} onClick={onClose}>
          ×
        </button>
      </div>
      {entry_count(entries) === 0 ? (
        <>
          <p>
            <strong>{loadFailed ? t("Nothing captured on this day.") : t("Nothing on this day.")}</strong>
          </p>
          <p className="planner-muted">
            {loadFailed
              ? t("Tavrin captured no work in Ableton. Your plans couldn't be loaded, so there may be some; use Try again above.")
              : t("No plans, and Tavrin captured no work in Ableton.")}
          </p>
          {plan}
        </>
      ) : (
        <>
          {entries.releases.length > 0 && (
            <>
              <h3>{t("Release")}</h3>
              <ul className="planner-day-list">
                {entries.releases.map((r) => (
                  <li key={r.id}>
                    <button type="button" className="planner-entry entry-release" onClick={onOpenRelease}>
                      <span className="entry-title">{r.title}</span>
                      <span className="entry-meta">{r.detail}</span>
                    </button>
                  </li>
                ))}
              </ul>
            </>
          )}
          <h3>{t("Planned")}</h3>
          {loadFailed ? (
            <p className="planner-muted">{t("Tasks couldn't be loaded. Use Try again above.")}</p>
          ) : entries.tasks.length === 0 ? (
            <p className="planner-muted">{t("Nothing planned for this day.")}</p>
          ) : (
            <ul className="planner-day-list">
              {entries.tasks.map((task) => (
                <li key={task.id}>
                  <button type="button" className={`planner-entry entry-task${task.completed ? " is-done" : ""}`} onClick={() => onOpenTask(task)}>
                    <span className="entry-title">{task.title}</span>
                    <span className="entry-meta">{task_line(t, task)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          {plan}
          <h3>{t("Studio activity")}</h3>
          {sessions.length === 0 ? (
            <p className="planner-muted">{t("Tavrin captured no work in Ableton on this day.")}</p>
          ) : (
            <ul className="planner-day-list">
              {sessions.map((e) => (
                <li key={e.id}>
                  <button type="button" className="planner-entry entry-capture" onClick={() => onOpenCapture(e)}>
                    <span className="entry-title">{e.title}</span>
                    <span className="entry-meta">{e.detail}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}

import { useEffect, useRef, type KeyboardEvent } from "react";
import { useLanguage, useT } from "../../lib/i18n";
import type { PlannerTask } from "../../lib/planner/tasks";
import { add_days, entry_count, first_of, key_date, session_count, shift_month, week_start, type CalendarEntry, type DayEntries, type Month } from "./calendar";
import { PlannerIcon } from "./icons";
import { formats, plural, task_label } from "./texts";

const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

type CellItem =
  | { kind: "release"; entry: CalendarEntry }
  | { kind: "task"; task: PlannerTask }
  | { kind: "group"; id: string; title: string; count: number };

function cell_items(d: DayEntries): CellItem[] {
  return [
    ...d.releases.map((entry) => ({ kind: "release" as const, entry })),
    ...d.tasks.map((task) => ({ kind: "task" as const, task })),
    ...d.groups.map((g) => ({ kind: "group" as const, id: g.id, title: g.title, count: g.entries.length })),
  ];
}

export function MonthView({
  grid,
  month,
  today,
  selected,
  day,
  focusKey,
  onFocused,
  onSelect,
  onMove,
  onOpenTask,
  onOpenRelease,
}: {
  grid: string[];
  month: Month;
  today: string;
  selected: string;
  day: (key: string) => DayEntries;
  focusKey: string | null;
  onFocused: () => void;
  onSelect: (key: string) => void; // selects and shows the day panel
  onMove: (key: string) => void; // selects only
  onOpenTask: (task: PlannerTask) => void;
  onOpenRelease: () => void;
}) {
  const t = useT();
  const f = formats(useLanguage());
  const gridRef = useRef<HTMLDivElement>(null);
  const first = first_of(month);
  const last = add_days(first_of(shift_month(month, 1)), -1);
  const selectedWeek = week_start(selected);
  // One tab stop in the grid: the selected day, else the 1st when the selection is in another month.
  const tabStop = grid.includes(selected) ? selected : first;

  useEffect(() => {
    if (!focusKey) return;
    gridRef.current?.querySelector<HTMLElement>(`[data-date="${focusKey}"]`)?.focus();
    onFocused();
  }, [focusKey, onFocused]);

  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const from = (e.target as HTMLElement).dataset?.date;
    if (!from) return;
    const weekday = key_date(from).getDay();
    const moves: Record<string, number> = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7, Home: -weekday, End: 6 - weekday };
    if (!(e.key in moves)) return;
    e.preventDefault();
    onMove(add_days(from, moves[e.key]));
  };

  return (
    <div className="planner-month" role="group" aria-label={f.month_title(first)} ref={gridRef} onKeyDown={onKey}>
      <div className="planner-weekdays" aria-hidden="true">
        {WEEKDAYS.map((w) => (
          <span key={w}>
            {t(w)}
          </span>
        ))}
      </div>
      <div className="planner-cells">
        {grid.map((key) => {
          const d = day(key);
          const items = cell_items(d);
          const open = d.tasks.filter((x) => !x.completed).length;
          const done = d.tasks.length - open;
          const sessions = session_count(d);
          const weekday = key_date(key).getDay();
          const classes = [
            "planner-cell",
            key < first && "is-outside is-before-month",
            key > last && "is-outside is-after-month",
            key === selected && "is-selected",
            key === today && "is-today",
            key < today && "is-past",
            key > today && "is-future",
            (weekday === 0 || weekday === 6) && "is-weekend",
            week_start(key) === selectedWeek && "is-this-week",
            d.releases.length > 0 && "has-release",
          ].filter(Boolean);
          const label = [
            f.long(key),
            key === today && t("today"),
            open > 0 && t("{n} planned", { n: open }),
            sessions > 0 && plural(t, sessions, "{n} captured session", "{n} captured sessions"),
            d.releases.length > 0 && t("release date"),
            entry_count(d) === 0 && t("nothing planned or captured"),
          ]
            .filter(Boolean)
            .join(", ");
          const shown = items.length > 3 ? items.slice(0, 2) : items;
          return (
            <div key={key} className={classes.join(" ")}>
              <button
                type="button"
                className="planner-date"
                data-date={key}
                tabIndex={key === tabStop ? 0 : -1}
                aria-label={label}
                onClick={() => onSelect(key)}
              >
                <span className="planner-day-number">{key_date(key).getDate()}</span>
                {key === today && <span className="planner-today-word">{t("Today")}</span>}
                {(key < first || key > last) && <span className="planner-month-word">{f.month_short(key)}</span>}
              </button>
              {(open > 0 || done > 0 || sessions > 0 || d.releases.length > 0) && (
                <button type="button" className="planner-chips" tabIndex={-1} onClick={() => onSelect(key)}>
                  {open > 0 && <span className="chip chip-open">{t("{n} planned", { n: open })}</span>}
                  {done > 0 && <span className="chip chip-done">{t("{n} done", { n: done })}</span>}
                  {sessions > 0 && <span className="chip chip-capture">{plural(t, sessions, "{n} session", "{n} sessions")}</span>}
                  {d.releases.length > 0 && <span className="chip chip-release">{t("Release")}</span>}
                </button>
              )}
              <ul className="planner-cell-entries">
                {shown.map((item) => (
                  <li key={item.kind === "task" ? item.task.id : item.kind === "release" ? item.entry.id : item.id}>
                    {item.kind === "task" && (
                      <button
                        type="button"
                        tabIndex={-1}
                        className={`planner-entry entry-task${item.task.completed ? " is-done" : ""}`}
                        aria-label={task_label(t, item.task)}
                        onClick={() => onOpenTask(item.task)}
                      >
                        <PlannerIcon name={item.task.task_type} />
                        <span className="entry-title">{item.task.title}</span>
                      </button>
                    )}
                    {item.kind === "release" && (
                      <button
                        type="button"
                        tabIndex={-1}
                        className="planner-entry entry-release"
                        aria-label={t("Release date: {title}. {detail}.", { title: item.entry.title, detail: item.entry.detail })}
                        onClick={onOpenRelease}
                      >
                        <PlannerIcon name="release" />
                        <span className="entry-title">{item.entry.title}</span>
                      </button>
                    )}
                    {item.kind === "group" && (
                      <button
                        type="button"
                        tabIndex={-1}
                        className="planner-entry entry-capture"
                        aria-label={t("Captured in Ableton: {title}. {detail}.", {
                          title: item.title,
                          detail: item.count > 1 ? t("{n} sessions", { n: item.count }) : (d.groups.find((g) => g.id === item.id)?.detail ?? ""),
                        })}
                        onClick={() => onSelect(key)}
                      >
                        <PlannerIcon name="capture" />
                        <span className="entry-title">{item.title}</span>
                        {item.count > 1 && <span className="entry-count">{item.count}×</span>}
                      </button>
                    )}
                  </li>
                ))}
              </ul>
              {items.length > 3 && (
                <button
                  type="button"
                  tabIndex={-1}
                  className="planner-more"
                  aria-label={t("Show all {n} items on {day}", { n: items.length, day: f.month_day(key) })}
                  onClick={() => onSelect(key)}
                >
                  {t("+{n} more", { n: items.length - 2 })}
                </button>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

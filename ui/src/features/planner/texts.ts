// Texts of the Planner that are built from values. Each goes through the translation table whole,
// with its numbers and names filled in, so other languages can order the words their own way.
import type { T } from "../../lib/i18n";
import { task_type_label, type PlannerTask } from "../../lib/planner/tasks";
import { key_date } from "./calendar";

export const plural = (t: T, n: number, one: string, many: string) => t(n === 1 ? one : many, { n });

export function formats(language: string) {
  const date = (key: string, options: Intl.DateTimeFormatOptions) => key_date(key).toLocaleDateString(language, options);
  return {
    long: (key: string) => date(key, { weekday: "long", month: "long", day: "numeric", year: "numeric" }),
    month_day: (key: string) => date(key, { month: "short", day: "numeric" }),
    month_short: (key: string) => date(key, { month: "short" }),
    weekday_long: (key: string) => date(key, { weekday: "long" }),
    day_line: (key: string) => date(key, { weekday: "short", month: "short", day: "numeric" }),
    month_title: (key: string) => date(key, { month: "long", year: "numeric" }),
  };
}

export function task_label(t: T, task: PlannerTask): string {
  const values = { title: task.title, type: t(task_type_label(task.task_type)), time: task.due_time ?? "" };
  if (task.completed) return task.due_time ? t("Completed: {title}. {type} at {time}.", values) : t("Completed: {title}. {type}.", values);
  return task.due_time ? t("Planned: {title}. {type} at {time}.", values) : t("Planned: {title}. {type}.", values);
}

// "Mixing · 09:30 · Done"
export function task_line(t: T, task: PlannerTask): string {
  return [t(task_type_label(task.task_type)), task.due_time, task.completed ? t("Done") : null].filter(Boolean).join(" · ");
}

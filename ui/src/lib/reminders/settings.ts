// The two reminders' settings, kept in the web view's storage.

import { read_local, read_local_json, write_local } from "../storage";

export const DAILY_PLAN_KEY = "tavrin-studio.daily-plan-reminder";
export const SAVE_REMINDER_KEY = "tavrin-studio.save-reminder";
export const DEFAULT_PLAN_TIME = "09:00";

export interface DailyPlanSettings {
  enabled: boolean;
  time: string;
}

const TIME = /^([01]\d|2[0-3]):[0-5]\d$/;

export function valid_plan_time(time: unknown): string {
  return typeof time === "string" && TIME.test(time) ? time : DEFAULT_PLAN_TIME;
}

export function read_daily_plan(): DailyPlanSettings {
  const stored = read_local_json<unknown>(DAILY_PLAN_KEY, null);
  const value = stored && typeof stored === "object" ? (stored as Record<string, unknown>) : {};
  return { enabled: value.enabled === true, time: valid_plan_time(value.time) };
}

export function store_daily_plan(settings: DailyPlanSettings): void {
  write_local(DAILY_PLAN_KEY, JSON.stringify({ enabled: settings.enabled, time: valid_plan_time(settings.time) }));
}

export function read_save_reminder(): boolean {
  return read_local(SAVE_REMINDER_KEY) === "true";
}

export function store_save_reminder(enabled: boolean): void {
  write_local(SAVE_REMINDER_KEY, enabled ? "true" : "false");
}

// Both reminders live and change together in the frame and in Settings: one subscription keeps them in step.
type Listener = () => void;
const listeners = new Set<Listener>();
export function watch_reminder_settings(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
export function reminder_settings_changed(): void {
  for (const l of [...listeners]) l();
}

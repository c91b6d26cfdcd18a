export { useReminders } from "./useReminders";
export { take_in_focus } from "./saveReminder";
export { notifications_allowed, send_daily_plan } from "./notify";
export {
  read_daily_plan,
  read_save_reminder,
  reminder_settings_changed,
  store_daily_plan,
  store_save_reminder,
  type DailyPlanSettings,
} from "./settings";

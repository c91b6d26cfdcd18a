// Settings → Reminders: the daily studio plan and the save reminder.

import { useState, type ReactNode } from "react";
import "./reminders.css";
import { useT } from "../../lib/i18n";
import {
  notifications_allowed,
  read_daily_plan,
  read_save_reminder,
  reminder_settings_changed,
  send_daily_plan,
  store_daily_plan,
  store_save_reminder,
  type DailyPlanSettings,
} from "../../lib/reminders";

const NOT_ALLOWED = "Notifications are unavailable or were not allowed.";

export interface SwitchProps {
  label: string;
  hint?: string;
  checked: boolean;
  onChange: (v: boolean) => void;
}

export function RemindersSection({ renderSwitch, trayNote }: { renderSwitch: (props: SwitchProps) => ReactNode; trayNote: boolean }) {
  const t = useT();
  const [plan, setPlan] = useState<DailyPlanSettings>(read_daily_plan);
  const [saveOn, setSaveOn] = useState(read_save_reminder);
  const [status, setStatus] = useState<string | null>(null);
  const [sending, setSending] = useState(false);

  const keepPlan = (next: DailyPlanSettings) => {
    setPlan(next);
    store_daily_plan(next);
    reminder_settings_changed();
  };

  // Turning a reminder on needs notifications; turning it off never does.
  const changePlan = async (enabled: boolean) => {
    if (enabled && !(await notifications_allowed())) return setStatus(NOT_ALLOWED);
    keepPlan({ ...plan, enabled });
    setStatus(enabled ? "Daily studio plan is on." : "Daily studio plan is off.");
  };

  const changeSave = async (enabled: boolean) => {
    if (enabled && !(await notifications_allowed())) return setStatus(NOT_ALLOWED);
    setSaveOn(enabled);
    store_save_reminder(enabled);
    reminder_settings_changed();
  };

  const sendTest = async () => {
    setSending(true);
    const sent = await send_daily_plan();
    setSending(false);
    setStatus(sent ? "Test notification sent." : NOT_ALLOWED);
  };

  return (
    <>
      {renderSwitch({
        label: t("Daily reminder"),
        hint: t("Today’s tasks and release dates, once a day."),
        checked: plan.enabled,
        onChange: (v) => void changePlan(v),
      })}
      <div className="reminder-time">
        <label className="field">
          <span>{t("Reminder time")}</span>
          <input
            type="time"
            value={plan.time}
            disabled={!plan.enabled}
            onChange={(e) => {
              if (!/^\d\d:\d\d$/.test(e.target.value)) return;
              keepPlan({ ...plan, time: e.target.value });
              setStatus(null);
            }}
          />
        </label>
        <button type="button" disabled={sending} onClick={() => void sendTest()}>
          {sending ? t("Sending…") : t("Send test")}
        </button>
      </div>
      {renderSwitch({
        label: t("Remind me to save"),
        hint: t("When your set has gone 20 minutes unsaved."),
        checked: saveOn,
        onChange: (v) => void changeSave(v),
      })}
      {trayNote && <p className="section-note">{t("To stop all reminders, quit Tavrin from the tray.")}</p>}
      {status && (
        <p className="section-note reminder-status" role="status">
          {t(status)}
        </p>
      )}
    </>
  );
}

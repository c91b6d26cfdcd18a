// The frame's two reminder timers. They run while the page lives, also while the window is in the tray.

import { useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import type { Take } from "../types";
import { next_plan_at } from "./dailyPlan";
import { send_daily_plan, send_notification } from "./notify";
import { SAVE_CHECK_MS, SAVE_REMINDER_TITLE, save_reminder_body } from "./saveReminder";
import { read_daily_plan, read_save_reminder, watch_reminder_settings } from "./settings";

interface ObservedSave {
  saved_at_ms: number;
}

function useSetting<V>(read: () => V): V {
  const [value, setValue] = useState(read);
  useEffect(() => watch_reminder_settings(() => setValue(read())), [read]);
  return value;
}

function useDailyPlan(desktop: boolean): void {
  const settings = useSetting(read_daily_plan);
  useEffect(() => {
    if (!desktop || !settings.enabled) return;
    let timer: number | undefined;
    const schedule = () => {
      const now = new Date();
      timer = window.setTimeout(() => {
        void send_daily_plan().finally(schedule);
      }, next_plan_at(now, settings.time).getTime() - now.getTime());
    };
    schedule();
    return () => window.clearTimeout(timer);
  }, [desktop, settings.enabled, settings.time]);
}

function useSaveReminder(desktop: boolean, take: Take | null): void {
  const enabled = useSetting(read_save_reminder);
  const lastSent = useRef<number | null>(null);
  useEffect(() => {
    if (!enabled) lastSent.current = null;
  }, [enabled]);

  const active = enabled && desktop && take?.capture_status === "active";
  const id = take?.id;
  const started = take?.started_at_ms;
  const updated = take?.last_updated_at_ms;
  const setName = take?.project_name ?? null;
  useEffect(() => {
    if (!active || !id) return;
    let live = true;
    const check = async () => {
      try {
        const saves = await invoke<ObservedSave[]>("get_observed_saves", { sessionIds: [id] });
        const last = Array.isArray(saves) && saves.length ? saves[saves.length - 1].saved_at_ms : null;
        const now = Date.now();
        const body = save_reminder_body(
          { started_at_ms: started ?? 0, last_updated_at_ms: updated ?? 0, project_name: setName },
          typeof last === "number" ? last : null,
          lastSent.current,
          now,
        );
        if (!live || body === null) return;
        await send_notification(SAVE_REMINDER_TITLE, body);
        lastSent.current = now;
      } catch (error) {
        console.error("Failed to check for unsaved work:", error);
      }
    };
    void check();
    const timer = window.setInterval(() => void check(), SAVE_CHECK_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [active, id, started, updated, setName]);
}

export function useReminders(desktop: boolean, focus: Take | null): void {
  useDailyPlan(desktop);
  useSaveReminder(desktop, focus);
}

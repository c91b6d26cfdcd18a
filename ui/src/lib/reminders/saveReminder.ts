// "Worth saving": a nudge when the set in focus has gone 20 minutes of real work without a save.

import type { Take } from "../types";

export const SAVE_CHECK_MS = 300_000;
export const ACTIVE_WITHIN_MS = 300_000;
export const UNSAVED_LIMIT_MS = 1_200_000;
export const SAVE_REMINDER_TITLE = "Worth saving";

export type SaveReminderTake = Pick<Take, "started_at_ms" | "last_updated_at_ms" | "project_name">;

// The take the reminder watches: the selected one, else the open one, else the first listed.
export function take_in_focus(takes: Take[], selected_id: string | null, open: Take | null): Take | null {
  return (selected_id ? takes.find((t) => t.id === selected_id) : undefined) ?? open ?? takes[0] ?? null;
}

function set_name(take: SaveReminderTake): string | null {
  const name = (take.project_name ?? "").trim();
  return name === "" || name === "0" ? null : name;
}

// The body to send now, or null when no reminder is due.
export function save_reminder_body(
  take: SaveReminderTake,
  last_save_ms: number | null,
  last_sent_ms: number | null,
  now: number,
): string | null {
  const activity = take.last_updated_at_ms;
  if (!Number.isFinite(activity) || activity <= 0 || now - activity > ACTIVE_WITHIN_MS) return null;
  const since = last_save_ms ?? take.started_at_ms;
  if (!Number.isFinite(since) || since <= 0 || since >= activity) return null;
  if (now - since < UNSAVED_LIMIT_MS) return null;
  if (last_sent_ms !== null && last_sent_ms > since && now - last_sent_ms < UNSAVED_LIMIT_MS) return null;
  const minutes = Math.floor((now - since) / 60_000);
  const name = set_name(take);
  if (last_save_ms !== null) return `${minutes} minutes of work since you last saved${name ? ` ${name}` : ""}.`;
  return `${minutes} minutes of work and Tavrin has not seen a save${name ? ` in ${name}` : ""} yet.`;
}

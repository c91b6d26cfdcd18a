// Sending through the desktop shell's notifications.

import { invoke, shell } from "../bridge";
import { plan_notification, local_day, type PlanRelease, type PlanTask } from "./dailyPlan";

// On this platform the shell grants notifications without asking; a failed query counts as not allowed.
export async function notifications_allowed(): Promise<boolean> {
  try {
    return (await shell.is_notification_permission_granted()) === true;
  } catch {
    return false;
  }
}

export function send_notification(title: string, body: string): Promise<unknown> {
  return invoke("send_desktop_notification", { title, body });
}

// True when the plan went out; failures are logged and count as not sent.
export async function send_daily_plan(now: Date = new Date()): Promise<boolean> {
  let plan;
  try {
    const [tasks, releases] = await Promise.all([
      invoke<PlanTask[]>("list_planner_tasks"),
      invoke<PlanRelease[]>("list_organizer_projects", {}),
    ]);
    plan = plan_notification(Array.isArray(tasks) ? tasks : [], Array.isArray(releases) ? releases : [], local_day(now));
  } catch (error) {
    console.error("Failed to send the daily studio plan:", error);
    return false;
  }
  try {
    await send_notification(plan.title, plan.body);
    return true;
  } catch (error) {
    console.error("Failed to send the daily studio plan notification:", error);
    return false;
  }
}

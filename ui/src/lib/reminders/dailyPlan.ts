// The daily studio plan: what is due today, as one desktop notification, and when to send it.

export interface PlanTask {
  title: string;
  due_date: string | null;
  completed: boolean;
}

export interface PlanRelease {
  name: string;
  releaseDate: string;
}

export interface PlanNotification {
  title: string;
  body: string;
}

const two = (n: number) => String(n).padStart(2, "0");

// The local calendar date, as the planner writes due dates.
export function local_day(at: Date): string {
  return `${String(at.getFullYear()).padStart(4, "0")}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
}

export function short_list(items: string[]): string {
  const shown = items.slice(0, 2).join(" · ");
  return items.length > 2 ? `${shown} · +${items.length - 2} more` : shown;
}

export function plan_notification(tasks: PlanTask[], releases: PlanRelease[], today: string): PlanNotification {
  const due = tasks.filter((t) => !t.completed && t.due_date === today).map((t) => t.title);
  const releasing = releases
    .filter((r) => r.releaseDate === today && typeof r.name === "string" && r.name.trim() !== "")
    .map((r) => r.name);
  const parts: string[] = [];
  if (due.length) parts.push(`${due.length} ${due.length === 1 ? "task" : "tasks"}: ${short_list(due)}`);
  if (releasing.length) parts.push(`${releasing.length === 1 ? "Release" : "Releases"}: ${short_list(releasing)}`);
  if (!parts.length) return { title: "Your studio plan is clear", body: "No scheduled tasks or releases for today." };
  return { title: "Today’s studio plan", body: parts.join("  •  ") };
}

// The next moment the clock reads `time` (seconds zero): today while still ahead, else tomorrow.
export function next_plan_at(now: Date, time: string): Date {
  const [hours, minutes] = time.split(":").map(Number);
  const at = new Date(now.getFullYear(), now.getMonth(), now.getDate(), hours, minutes, 0, 0);
  if (at.getTime() <= now.getTime()) at.setDate(at.getDate() + 1);
  return at;
}

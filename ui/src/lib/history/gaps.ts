// Words for the time between two versions and for a long pause in the history drawing, counted
// in local calendar days.

export type GapWeight = "short" | "overnight" | "days" | "long";

export interface Gap {
  label: string; // in English; `labelText` with `values` for translation
  labelText: string;
  values: Record<string, number>;
  weight: GapWeight;
  description: string;
}

const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;
export const GAP_SHOWN_FROM_MS = 14_400_000;

export function count(n: number, unit: string): string {
  return `${n} ${unit}${n === 1 ? "" : "s"}`;
}

function calendar_days(earlierMs: number, laterMs: number): number {
  const day = (ms: number) => {
    const d = new Date(ms);
    return Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / DAY_MS;
  };
  return day(laterMs) - day(earlierMs);
}

// Nothing under four hours.
export function time_between(earlierMs: number, laterMs: number): Gap | null {
  const elapsed = laterMs - earlierMs;
  if (elapsed < GAP_SHOWN_FROM_MS) return null;
  const days = calendar_days(earlierMs, laterMs);
  const hours = Math.round(elapsed / HOUR_MS);
  const counted = (n: number, unit: string, before: string, after: string) =>
    [`${before}{n} ${unit}${n === 1 ? "" : "s"}${after}`, n] as const;
  let labelText: string;
  let n = 0;
  let weight: GapWeight;
  if (days <= 0) [[labelText, n], weight] = [counted(hours, "hour", "", " later"), "short"];
  else if (days === 1 && elapsed < 20 * HOUR_MS && new Date(laterMs).getHours() < 12)
    [labelText, weight] = ["Next morning", "overnight"];
  else if (days === 1) [labelText, weight] = ["The next day", "overnight"];
  else if (days < 7) [[labelText, n], weight] = [counted(days, "day", "", " later"), "days"];
  else if (days < 14) [labelText, weight] = ["1 week later", "days"];
  else if (days < 60) [[labelText, n], weight] = [counted(Math.round(days / 7), "week", "", " later"), "long"];
  else if (Math.round(days / 30) < 12)
    [[labelText, n], weight] = [counted(Math.round(days / 30), "month", "Returned after ", ""), "long"];
  else [[labelText, n], weight] = [counted(Math.round(days / 365), "year", "Returned after ", ""), "long"];
  const label = labelText.replace("{n}", String(n));
  const amount = elapsed < 48 * HOUR_MS ? count(hours, "hour") : count(Math.round(elapsed / DAY_MS), "day");
  return { label, labelText, values: { n }, weight, description: `${label}. ${amount} after the previous version.` };
}

// The length of a break in the drawing: "5 hours", "3 days", "1 week", "2 weeks", "4 months".
export function pause_length(ms: number): string {
  const hours = Math.max(1, Math.round(ms / HOUR_MS));
  if (hours < 24) return count(hours, "hour");
  const days = Math.round(ms / DAY_MS);
  if (days >= 60) return count(Math.round(days / 30), "month");
  if (days >= 14) return count(Math.round(days / 7), "week");
  if (days >= 7) return "1 week";
  return count(days, "day");
}

// Local dates and times as the Report writes them, and calendar days in the user's time zone.
// A day is never taken as 86,400,000 ms: days with a clock change stay whole.

const MONTH_DAY = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" });
const TIME = new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit" });

export const month_day = (ms: number) => MONTH_DAY.format(ms);
export const day_text = (ms: number) => `${month_day(ms)}, ${new Date(ms).getFullYear()}`;
export const time_text = (ms: number) => TIME.format(ms);
export const date_time = (ms: number) => `${day_text(ms)} ${time_text(ms)}`;

export function local_midnight(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

export function add_days(midnight: number, n: number): number {
  const d = new Date(midnight);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n).getTime();
}

export const same_day = (a: number, b: number) => local_midnight(a) === local_midnight(b);

// Monday of the week holding the day.
export function week_start(ms: number): number {
  const d = new Date(local_midnight(ms));
  return add_days(d.getTime(), -((d.getDay() + 6) % 7));
}

export function month_start(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), 1).getTime();
}

export function add_months(start: number, n: number): number {
  const d = new Date(start);
  return new Date(d.getFullYear(), d.getMonth() + n, 1).getTime();
}

const two = (n: number) => String(n).padStart(2, "0");
export function day_key(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// A local date "YYYY-MM-DD" as the midnight it names.
export function day_ms(key: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime() : null;
}

// Dates and clock times as the Changelog writes them, in the system's locale and time zone.

const DATE: Intl.DateTimeFormatOptions = { year: "numeric", month: "short", day: "numeric" };
const TIME: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit" };

export function date_text(ms: number): string {
  return new Date(ms).toLocaleDateString(undefined, DATE);
}

export function time_text(ms: number): string {
  return new Date(ms).toLocaleTimeString(undefined, TIME);
}

// The same texts for a list of many: each call above makes a formatter of its own (a tenth of a
// millisecond), so a list makes its two once, when it is drawn (in the zone of that moment).
export function list_times(): { date: (ms: number) => string; time: (ms: number) => string } {
  const date = new Intl.DateTimeFormat(undefined, DATE);
  const time = new Intl.DateTimeFormat(undefined, TIME);
  return { date: (ms) => date.format(ms), time: (ms) => time.format(ms) };
}

// The folder a project's source stands for: a set's own folder when Tavrin filed the project from capture.
export function source_folder(path: string): string {
  const trimmed = path.trim();
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return /\.als$/i.test(trimmed) && cut > 0 ? trimmed.slice(0, cut) : trimmed;
}

// A day as the producer reads it: abbreviated month, day and year in the interface's language.
const DAY: Intl.DateTimeFormatOptions = { month: "short", day: "numeric", year: "numeric" };

// One formatter per language, made once. The window's engine builds a whole new formatter (and its ICU
// state, freed only when it collects the wrapper) for every toLocaleDateString call given options, and the
// session list dates every row each time the frame redraws: every second while Live is connected, with
// hundreds of rows in a large library.
const formats = new Map<string, Intl.DateTimeFormat>();

function day_format(language: string): Intl.DateTimeFormat {
  let format = formats.get(language);
  if (!format) {
    try {
      format = new Intl.DateTimeFormat(language, DAY);
    } catch {
      format = new Intl.DateTimeFormat("en", DAY);
    }
    formats.set(language, format);
  }
  return format;
}

export function short_date(ms: number | null | undefined, language: string): string {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms <= 0) return "—";
  return day_format(language).format(ms);
}

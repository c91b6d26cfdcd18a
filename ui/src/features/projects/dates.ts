// A day as the producer reads it: abbreviated month, day and year in the interface's language.
export function short_date(ms: number | null | undefined, language: string): string {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms <= 0) return "—";
  try {
    return new Date(ms).toLocaleDateString(language, { month: "short", day: "numeric", year: "numeric" });
  } catch {
    return new Date(ms).toLocaleDateString("en", { month: "short", day: "numeric", year: "numeric" });
  }
}

// Dates and clock times as the Changelog writes them, in the system's locale and time zone.

export function date_text(ms: number): string {
  return new Date(ms).toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
}

export function time_text(ms: number): string {
  return new Date(ms).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

// The folder a project's source stands for: a set's own folder when Tavrin filed the project from capture.
export function source_folder(path: string): string {
  const trimmed = path.trim();
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return /\.als$/i.test(trimmed) && cut > 0 ? trimmed.slice(0, cut) : trimmed;
}

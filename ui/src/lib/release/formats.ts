// Counts, clocks and durations as the interface writes them.

export function wordForCount(n: number, word: string, plural = `${word}s`): string {
  return n === 1 ? word : plural;
}

export function countWithWord(n: number, word: string, plural?: string): string {
  return `${n.toLocaleString()} ${wordForCount(n, word, plural)}`;
}

const two = (n: number) => String(n).padStart(2, "0");

export function shortClock(seconds: number, fallback = "0:00"): string {
  if (!Number.isFinite(seconds) || seconds < 0) return fallback;
  const total = Math.round(seconds);
  return `${Math.floor(total / 60)}:${two(total % 60)}`;
}

export function longClock(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return "0:00";
  const total = Math.round(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

export function spokenDuration(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000)) || 0;
  if (s < 60) return `${s} sec`;
  const minutes = Math.floor(s / 60);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  if (hours >= 24) {
    const d = Math.floor(hours / 24);
    const h = hours % 24;
    return `${d} ${d === 1 ? "day" : "days"}${h > 0 ? ` ${h} hr` : ""}`;
  }
  const m = minutes % 60;
  return `${hours} hr${m > 0 ? ` ${m} min` : ""}`;
}

export function compactDuration(ms: number): string {
  if (!(ms > 0)) return "0 min";
  if (ms < 60_000) return "<1 min";
  const minutes = Math.floor(ms / 60_000);
  if (minutes >= 1440) return `${Math.floor(minutes / 1440)}d ${Math.floor((minutes % 1440) / 60)}h`;
  if (minutes >= 60) return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
  return `${minutes} min`;
}

export function hourMinuteParts(ms: number): [string, string][] {
  if (ms > 0 && ms < 60_000) return [["<1", "m"]];
  const minutes = Math.max(0, Math.floor(ms / 60_000)) || 0;
  if (minutes < 60) return [[String(minutes), "m"]];
  return [
    [Math.floor(minutes / 60).toLocaleString(), "h"],
    [two(minutes % 60), "m"],
  ];
}

export function largestUnit(ms: number): string {
  const minutes = Math.max(0, Math.floor(ms / 60_000)) || 0;
  return minutes >= 60 ? `${Math.floor(minutes / 60)}h` : `${minutes}m`;
}

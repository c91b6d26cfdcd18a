// Phrases to screen text: translated, with numbers grouped the way the interface language writes them.

import { useCallback } from "react";
import { translate, useLanguage } from "../../lib/i18n";
import type { Phrase } from "./goals";

export function phrase_text(phrase: Phrase, language: string): string {
  if (!phrase.values) return translate(language, phrase.text);
  const grouping = new Intl.NumberFormat(language === "en" ? "en-US" : language);
  const values: Record<string, string> = {};
  for (const [k, v] of Object.entries(phrase.values)) values[k] = typeof v === "number" ? grouping.format(v) : v;
  return translate(language, phrase.text, values);
}

export function useSay(): (phrase: Phrase | string, values?: Phrase["values"]) => string {
  const language = useLanguage();
  return useCallback(
    (phrase: Phrase | string, values?: Phrase["values"]) =>
      phrase_text(typeof phrase === "string" ? { text: phrase, values } : phrase, language),
    [language],
  );
}

// The sidebar's hours logged: whole hours, whole minutes below one hour, and "<1m" below a minute
// as in the dialog.
export function sidebar_logged(ms: number): Phrase {
  if (ms >= 3_600_000) return { text: "{n}h", values: { n: Math.floor(ms / 3_600_000) } };
  if (ms >= 60_000) return { text: "{m}m", values: { m: Math.floor(ms / 60_000) } };
  return { text: "<1m" };
}

// The dialog's hours logged: hours and two-digit minutes, minutes alone below an hour, "<1m" below a minute.
export function dialog_logged(ms: number): Phrase {
  const minutes = Math.floor(ms / 60_000);
  if (minutes < 1) return { text: "<1m" };
  if (minutes < 60) return { text: "{m}m", values: { m: minutes } };
  return { text: "{h}h {mm}m", values: { h: Math.floor(minutes / 60), mm: String(minutes % 60).padStart(2, "0") } };
}

// The day a goal was earned: short month and day, with the year only when it is not this year.
export function earned_date(atMs: number, nowMs: number, language: string): string {
  const sameYear = new Date(atMs).getFullYear() === new Date(nowMs).getFullYear();
  return new Intl.DateTimeFormat(language === "en" ? "en-US" : language, {
    month: "short",
    day: "numeric",
    ...(sameYear ? {} : { year: "numeric" }),
  }).format(new Date(atMs));
}

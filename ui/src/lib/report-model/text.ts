// Small text and number rules the whole report shares.

import type { Maybe } from "./records";

// A name counts only when, trimmed, it is neither empty nor "0".
export function counts(text: unknown): text is string {
  if (typeof text !== "string") return false;
  const t = text.trim();
  return t !== "" && t !== "0";
}

export function named(text: unknown): string | undefined {
  if (typeof text !== "string") return undefined;
  const t = text.trim();
  return t !== "" && t !== "0" ? t : undefined;
}

export function finite(n: unknown): n is number {
  return typeof n === "number" && Number.isFinite(n);
}

// Integers as they are, other numbers with up to two decimals (trailing zeros dropped).
export function short_number(n: number): string {
  if (Number.isInteger(n)) return String(n);
  return String(Math.round(n * 100) / 100);
}

export function beat_text(beats: number): string {
  return `beat ${short_number(beats)}`;
}

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

// "a", "a and b", "a, b and c".
export function and_list(items: string[]): string {
  if (items.length <= 1) return items.join("");
  return `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`;
}

// A recorded display text when it counts; else the percentage; else the value with its unit; else "—".
export function value_display(display: Maybe<string>, percent: Maybe<number>, value: Maybe<number>, unit: Maybe<string>): string {
  const shown = named(display);
  if (shown !== undefined) return shown;
  if (finite(percent)) return `${Math.round(percent * 10) / 10}%`;
  if (finite(value)) {
    const v = Number.isInteger(value) ? String(value) : String(Math.round(value * 100) / 100);
    return counts(unit) ? `${v} ${unit.trim()}` : v;
  }
  return "—";
}

export function lower(text: Maybe<string>): string {
  return (text ?? "").toLowerCase();
}

// The run of digits that ends a derived record's id names its source event.
export function source_event_id(id: string): string | null {
  let start = id.length;
  while (start > 0) {
    const c = id.charCodeAt(start - 1);
    if (c < 48 || c > 57) break;
    start--;
  }
  return start === id.length ? null : start === 0 ? id : id.slice(start);
}

export function version_at_least(text: unknown, min: [number, number, number]): boolean {
  if (typeof text !== "string") return false;
  const parts = text.trim().split(".").slice(0, 3).map((p) => {
    const n = Number.parseInt(p, 10);
    return Number.isFinite(n) ? n : 0;
  });
  while (parts.length < 3) parts.push(0);
  for (let i = 0; i < 3; i++) {
    if (parts[i] !== min[i]) return parts[i] > min[i];
  }
  return true;
}

// Math.min and Math.max over a list of any length: spreading a long take's times into arguments
// overflows the stack. Same answers, NaN included; empty gives Infinity and -Infinity.
export function least(values: readonly number[]): number {
  let out = Infinity;
  for (const v of values) {
    if (Number.isNaN(v)) return NaN;
    if (v < out) out = v;
  }
  return out;
}

export function greatest(values: readonly number[]): number {
  let out = -Infinity;
  for (const v of values) {
    if (Number.isNaN(v)) return NaN;
    if (v > out) out = v;
  }
  return out;
}

// Named export settings: saving, removing, recognising the active one and its one-line summary.

import { day_ms, month_day } from "../dates";
import type { ExportSettings, Preset } from "./settings";

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// Settings as one canonical text, without what is recomputed (`captureIds`) or belongs to one
// reopened export (`asOfMs`); keys and id lists in a fixed order, so ticking order does not matter.
function canonical(value: unknown): unknown {
  if (Array.isArray(value)) return value.every((v) => typeof v === "string") ? [...value].sort() : value.map(canonical);
  if (value && typeof value === "object")
    return Object.fromEntries(Object.entries(value).sort(([a], [b]) => (a < b ? -1 : 1)).map(([k, v]) => [k, canonical(v)]));
  return value;
}

function comparable(s: ExportSettings): string {
  const rest: Partial<ExportSettings> = { ...s };
  delete rest.captureIds;
  delete rest.asOfMs;
  return JSON.stringify(canonical(rest));
}

export const same_settings = (a: ExportSettings, b: ExportSettings) => comparable(a) === comparable(b);

// A preset of the same name is replaced; a preset never keeps a reopened export's time.
export function save_preset(presets: Preset[], name: string, settings: ExportSettings): Preset[] {
  const kept: ExportSettings = { ...settings };
  delete kept.asOfMs;
  const next = { name: name.trim(), settings: kept };
  const at = presets.findIndex((p) => p.name === next.name);
  return at < 0 ? [...presets, next] : presets.map((p, i) => (i === at ? next : p));
}

export const remove_preset = (presets: Preset[], name: string) => presets.filter((p) => p.name !== name);

const FORMAT_SHORT = { pdf: "PDF", csv: "CSV", text: "Text" } as const;

const short_date = (key: string) => {
  const ms = day_ms(key);
  return ms === null ? key : month_day(ms);
};

// "{PDF|CSV|Text} · {scope} · {filters} · {date range} · Net results", the parts present.
export function preset_summary(s: ExportSettings): string {
  const scope =
    s.scopeMode === "versions"
      ? plural(s.versionIds.length, "version", "versions")
      : s.scopeMode === "sessions"
        ? plural(s.sessionIds.length, "session", "sessions")
        : "Whole project";
  const filters = [s.processing, s.track, s.device, s.parameter, s.minAmount.trim() && `≥ ${s.minAmount.trim()}`].filter(Boolean).join(", ");
  const range =
    s.fromDate && s.toDate
      ? `${short_date(s.fromDate)} to ${short_date(s.toDate)}`
      : s.fromDate
        ? `from ${short_date(s.fromDate)}`
        : s.toDate
          ? `until ${short_date(s.toDate)}`
          : "";
  return [FORMAT_SHORT[s.format], scope, filters, range, s.reading === "net" ? "Net results" : ""].filter(Boolean).join(" · ");
}

// Presentation settings kept in the web view: colour theme, mode, higher contrast and language.

import { read_local, write_local } from "./storage";

export const THEMES = ["midnight", "studio-blue", "analog", "graphite"] as const;
export type Theme = (typeof THEMES)[number];
export const MODES = ["dark", "light", "system"] as const;
export type Mode = (typeof MODES)[number];
export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "es", name: "Español" },
  { code: "fr", name: "Français" },
  { code: "de", name: "Deutsch" },
  { code: "pt", name: "Português" },
] as const;
export type Language = (typeof LANGUAGES)[number]["code"];

export const KEYS = {
  theme: "tavrin-studio.theme",
  mode: "tavrin-studio.mode",
  contrast: "tavrin-studio.high-contrast",
  language: "tavrin-studio.language",
} as const;

export const THEME_INFO: Record<Theme, { name: string; description: string }> = {
  midnight: { name: "Midnight", description: "Violet glass on a midnight canvas." },
  "studio-blue": { name: "Studio Blue", description: "The original Tavrin: blue-graphite glass and a blue signal." },
  analog: { name: "Analog", description: "Warm greys and an amber lamp, like an old console." },
  graphite: { name: "Graphite", description: "Neutral greys, with nothing competing with the work." },
};

export const MODE_LABELS: Record<Mode, string> = { dark: "Dark", light: "Light", system: "Match system" };

// Earlier builds stored these names.
const OLDER_THEMES: Record<string, Theme> = { purple: "midnight", blue: "studio-blue", mono: "graphite" };

export function parse_theme(raw: string | null): Theme {
  if (raw === null) return "studio-blue";
  if ((THEMES as readonly string[]).includes(raw)) return raw as Theme;
  return OLDER_THEMES[raw] ?? "studio-blue";
}

export function parse_mode(raw: string | null): Mode {
  return (MODES as readonly string[]).includes(raw ?? "") ? (raw as Mode) : "dark";
}

export function parse_contrast(raw: string | null): boolean {
  return raw === "true";
}

export function parse_language(raw: string | null): Language {
  return LANGUAGES.some((l) => l.code === raw) ? (raw as Language) : "en";
}

export interface Presentation {
  theme: Theme;
  mode: Mode;
  high_contrast: boolean;
  language: Language;
}

export function read_presentation(): Presentation {
  return {
    theme: parse_theme(read_local(KEYS.theme)),
    mode: parse_mode(read_local(KEYS.mode)),
    high_contrast: parse_contrast(read_local(KEYS.contrast)),
    language: parse_language(read_local(KEYS.language)),
  };
}

export function store_presentation(p: Presentation): void {
  write_local(KEYS.theme, p.theme);
  write_local(KEYS.mode, p.mode);
  write_local(KEYS.contrast, p.high_contrast ? "true" : "false");
  write_local(KEYS.language, p.language);
}

export function system_prefers_light(): boolean {
  try {
    return window.matchMedia?.("(prefers-color-scheme: light)").matches ?? false;
  } catch {
    return false;
  }
}

export function resolve_mode(mode: Mode, prefers_light: boolean): "dark" | "light" {
  if (mode === "system") return prefers_light ? "light" : "dark";
  return mode;
}

export function apply_presentation(p: Presentation, root: HTMLElement, prefers_light: boolean): void {
  root.setAttribute("data-tavrin-theme", p.theme);
  root.setAttribute("data-tavrin-mode", resolve_mode(p.mode, prefers_light));
  root.setAttribute("data-tavrin-contrast", p.high_contrast ? "high" : "normal");
  root.setAttribute("lang", p.language);
}

import { beforeEach, describe, expect, it } from "vitest";
import { apply_presentation, parse_theme, read_presentation, resolve_mode, store_presentation } from "./presentation";

describe("stored presentation values", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [null, "studio-blue"],
    ["midnight", "midnight"],
    ["analog", "analog"],
    ["purple", "midnight"],
    ["blue", "studio-blue"],
    ["mono", "graphite"],
    ["neon", "studio-blue"],
  ])("theme %s reads as %s", (raw, theme) => {
    expect(parse_theme(raw)).toBe(theme);
  });

  it("defaults, and anything outside the lists reads as the default", () => {
    expect(read_presentation()).toEqual({ theme: "studio-blue", mode: "dark", high_contrast: false, language: "en" });
    localStorage.setItem("tavrin-studio.mode", "dim");
    localStorage.setItem("tavrin-studio.high-contrast", "yes");
    localStorage.setItem("tavrin-studio.language", "it");
    expect(read_presentation()).toEqual({ theme: "studio-blue", mode: "dark", high_contrast: false, language: "en" });
  });

  it("round-trips through local storage", () => {
    const p = { theme: "analog", mode: "system", high_contrast: true, language: "de" } as const;
    store_presentation(p);
    expect(localStorage.getItem("tavrin-studio.high-contrast")).toBe("true");
    expect(read_presentation()).toEqual(p);
  });
});

describe("applying to the root element", () => {
  it("sets theme, resolved mode, contrast and language", () => {
    const root = document.createElement("html");
    apply_presentation({ theme: "graphite", mode: "system", high_contrast: true, language: "fr" }, root, true);
    expect(root.getAttribute("data-tavrin-theme")).toBe("graphite");
    expect(root.getAttribute("data-tavrin-mode")).toBe("light");
    expect(root.getAttribute("data-tavrin-contrast")).toBe("high");
    expect(root.getAttribute("lang")).toBe("fr");
    apply_presentation({ theme: "graphite", mode: "system", high_contrast: false, language: "fr" }, root, false);
    expect(root.getAttribute("data-tavrin-mode")).toBe("dark");
    expect(root.getAttribute("data-tavrin-contrast")).toBe("normal");
  });

  it.each([
    ["dark", true, "dark"],
    ["light", false, "light"],
    ["system", false, "dark"],
    ["system", true, "light"],
  ] as const)("mode %s (system prefers light: %s) → %s", (mode, light, resolved) => {
    expect(resolve_mode(mode, light)).toBe(resolved);
  });
});

import { describe, expect, it } from "vitest";
import { TABLE } from "./table";
import { translate } from "./translate";

describe("translate", () => {
  it.each([
    ["pt", "Settings", undefined, "Configurações"],
    ["de", "Settings", undefined, "Einstellungen"],
    ["en", "Settings", undefined, "Settings"],
    ["it", "Settings", undefined, "Settings"],
    ["", "Settings", undefined, "Settings"],
    ["es", "A text nobody translated", undefined, "A text nobody translated"],
    ["fr", "Welcome back, {name}.", { name: "Ana" }, "Bon retour, Ana."],
    ["pt", "Welcome back, {name}.", undefined, "Bem-vindo de volta, {name}."],
    ["pt", "Welcome back, {name}.", { other: "x" }, "Bem-vindo de volta, {name}."],
    ["en", "Tour · step {n} of {total}", { n: 2, total: 14 }, "Tour · step 2 of 14"],
    ["de", "Tour · step {n} of {total}", { n: 2 }, "Tour · Schritt 2 von {total}"],
    ["en", "Unknown {thing}", { thing: "<b>x</b>" }, "Unknown <b>x</b>"],
  ])("%s: %s %o", (language, text, values, expected) => {
    expect(translate(language, text, values)).toBe(expected);
  });
});

describe("translation table", () => {
  const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

  it("has distinct English keys", () => {
    expect(new Set(TABLE.map((r) => r[0])).size).toBe(TABLE.length);
  });

  it("every key has four non-empty translations with the same placeholders", () => {
    const problems: string[] = [];
    for (const [en, ...rest] of TABLE) {
      if (rest.length !== 4) problems.push(`${en}: ${rest.length} translations`);
      rest.forEach((tr, i) => {
        if (!tr || !tr.trim()) problems.push(`${en}: translation ${i} empty`);
        else if (placeholders(tr).join() !== placeholders(en).join()) problems.push(`${en}: translation ${i} placeholders differ`);
      });
    }
    expect(problems).toEqual([]);
  });

  // A text that names the Changelog screen names it as the sidebar does, in every language.
  it("names the Changelog as the sidebar does", () => {
    const sidebar = TABLE.find((r) => r[0] === "Changelog")!;
    const problems: string[] = [];
    for (const row of TABLE.filter((r) => /\bChangelog\b/.test(r[0])))
      row.slice(1).forEach((text, i) => {
        if (!text.toLowerCase().includes(sidebar[i + 1].toLowerCase())) problems.push(`${row[0]} [${i}]: ${text}`);
      });
    expect(problems).toEqual([]);
  });

  it("names no other desktop system", () => {
    for (const row of TABLE) for (const text of row) expect(text).not.toMatch(/\b(Windows|macOS|Finder)\b/);
  });
});

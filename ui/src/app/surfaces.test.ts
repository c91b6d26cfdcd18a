import { describe, expect, it } from "vitest";
import { TABLE, translate } from "../lib/i18n";
import { SURFACES } from "./surfaces";

describe("the sidebar", () => {
  // The sidebar shows each entry's name and hint in the chosen language; one missing row leaves it English.
  it("has every name, hint and loading line in the translation table", () => {
    const keys = new Set(TABLE.map((r) => r[0]));
    const texts = SURFACES.flatMap((s) => [s.label, s.hint, s.loading].filter((x): x is string => !!x));
    expect(texts.filter((x) => !keys.has(x))).toEqual([]);
  });

  it.each(["en", "es", "fr", "de", "pt"])("names each entry as it is labelled while it opens, in %s", (language) => {
    const untrue = SURFACES.filter(
      (s) => s.loading && !translate(language, s.loading).toLocaleLowerCase().includes(translate(language, s.label).toLocaleLowerCase()),
    );
    expect(untrue.map((s) => translate(language, s.loading!))).toEqual([]);
  });
});

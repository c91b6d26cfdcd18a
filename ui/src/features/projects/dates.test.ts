import { afterEach, describe, expect, it, vi } from "vitest";
import { short_date } from "./dates";

afterEach(() => vi.restoreAllMocks());

describe("short_date", () => {
  const day = Date.UTC(2020, 10, 10, 12);
  it.each([
    ["en", "Nov 10, 2020"],
    ["de", "10. Nov. 2020"],
    ["not a language!", "Nov 10, 2020"],
  ])("dates a day in %s as %s", (language, text) => {
    expect(short_date(day, language)).toBe(text);
    expect(short_date(day, language)).toBe(new Date(day).toLocaleDateString(language === "de" ? "de" : "en", { month: "short", day: "numeric", year: "numeric" }));
  });

  it.each([null, undefined, 0, -5, Number.NaN])("shows a dash for %s", (ms) => expect(short_date(ms, "en")).toBe("—"));

  // A long session list dates every row on every redraw: the formatter is made once per language. In the
  // window's engine a toLocaleDateString given options builds a formatter of its own each call too.
  it("makes one formatter per language however many rows it dates", () => {
    const made = vi.spyOn(Intl, "DateTimeFormat");
    const per_call = vi.spyOn(Date.prototype, "toLocaleDateString");
    for (let i = 0; i < 500; i++) short_date(day + i * 86_400_000, "fr");
    expect(made.mock.calls.length + per_call.mock.calls.length).toBeLessThanOrEqual(1);
  });
});

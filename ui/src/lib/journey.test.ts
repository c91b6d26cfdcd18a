import { beforeEach, describe, expect, it } from "vitest";
import { JOURNEY_KEY, read_journey, record_journey } from "./journey";

const stored = () => JSON.parse(localStorage.getItem(JOURNEY_KEY) ?? "null");

describe("journey log", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["same step and details within a second", "a", { n: 1 }, 999, 1],
    ["a second later", "a", { n: 1 }, 1000, 2],
    ["other details", "a", { n: 2 }, 10, 2],
    ["another step", "b", { n: 1 }, 10, 2],
  ])("%s", (_, name, details, later, count) => {
    record_journey("a", { n: 1 }, 5000);
    record_journey(name, details, 5000 + later);
    expect(read_journey()).toHaveLength(count);
  });

  it("missing details and an empty object count as the same, but only given details are stored", () => {
    record_journey("setup_opened", undefined, 1000);
    record_journey("setup_opened", {}, 1500);
    expect(stored()).toEqual([{ at_ms: 1000, name: "setup_opened" }]);
    record_journey("setup_completed", {}, 3000);
    expect(stored()[1]).toEqual({ at_ms: 3000, name: "setup_completed", details: {} });
  });

  it("keeps the last 200 entries, also of a longer stored array", () => {
    const many = Array.from({ length: 205 }, (_, i) => ({ at_ms: i, name: `s${i}` }));
    localStorage.setItem(JOURNEY_KEY, JSON.stringify(many));
    expect(read_journey()).toHaveLength(200);
    expect(read_journey()[0].name).toBe("s5");
    record_journey("new", undefined, 10_000);
    expect(stored()).toHaveLength(200);
    expect(stored()[0].name).toBe("s6");
  });

  it.each([["not json"], ['{"a":1}'], ["42"]])("a stored %s reads as empty and the next record starts afresh", (text) => {
    localStorage.setItem(JOURNEY_KEY, text);
    expect(read_journey()).toEqual([]);
    record_journey("setup_opened", undefined, 1);
    expect(stored()).toEqual([{ at_ms: 1, name: "setup_opened" }]);
  });
});

import { beforeEach, describe, expect, it } from "vitest";
import { CARRY_KEY, ErrorLog, normalise_detail } from "./errorLog";

describe("error log", () => {
  let now = 1_000_000;
  const clock = () => now;
  beforeEach(() => {
    now = 1_000_000;
    sessionStorage.clear();
  });

  it("two identical failures within 2 s give one entry and the same id", () => {
    const log = new ErrorLog(clock);
    const a = log.record("Projects", "Couldn't rename", "boom");
    now += 1999;
    expect(log.record("Projects", "Couldn't rename", " boom ")).toBe(a);
    expect(log.list()).toHaveLength(1);
    now += 1;
    expect(log.record("Projects", "Couldn't rename", "boom")).not.toBe(a);
    expect(log.list()).toHaveLength(2);
  });

  it("a different detail is a different entry", () => {
    const log = new ErrorLog(clock);
    log.record("s", "m", "one");
    log.record("s", "m", "two");
    log.record("s", "m");
    expect(log.list().map((e) => e.detail)).toEqual(["one", "two", undefined]);
  });

  it("keeps the newest 50", () => {
    const log = new ErrorLog(clock);
    for (let i = 0; i < 51; i++) log.record("s", `m${i}`);
    expect(log.list()).toHaveLength(50);
    expect(log.list()[0].message).toBe("m1");
  });

  it("ids read err-<time base 36>-<five base-36 characters>", () => {
    const id = new ErrorLog(clock).record("s", "m");
    expect(id).toMatch(new RegExp(`^err-${(1_000_000).toString(36)}-[0-9a-z]{5}$`));
  });

  it("carries the log over a reload, putting only well-formed entries in front", () => {
    const before = new ErrorLog(clock);
    before.record("Tavrin", "Tavrin hit an unexpected screen error.", "stack");
    before.carry_over();
    const raw = JSON.parse(sessionStorage.getItem(CARRY_KEY)!);
    sessionStorage.setItem(CARRY_KEY, JSON.stringify([...raw, { id: 5, at_ms: 1 }, null]));

    const after = new ErrorLog(clock);
    now += 10;
    after.record("Startup", "later");
    after.restore_carried();
    expect(after.list().map((e) => e.message)).toEqual(["Tavrin hit an unexpected screen error.", "later"]);
    expect(sessionStorage.getItem(CARRY_KEY)).toBeNull();
  });

  it("ignores a carried value that is not JSON", () => {
    sessionStorage.setItem(CARRY_KEY, "{oops");
    const log = new ErrorLog(clock);
    log.restore_carried();
    expect(log.list()).toEqual([]);
  });

  it.each([
    ["  text  ", "text"],
    ["   ", undefined],
    [{ a: 1 }, '{"a":1}'],
    [7, "7"],
    [null, undefined],
  ])("normalises the detail %o", (detail, expected) => {
    expect(normalise_detail(detail)).toBe(expected);
  });

  it("an error object gives its stack", () => {
    const e = new Error("bad");
    expect(normalise_detail(e)).toBe(e.stack);
  });
});

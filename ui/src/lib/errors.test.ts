import { describe, expect, it } from "vitest";
import { DEFAULT_RECOVERY, build_failure, failure_sentence, failure_text, parse_failure } from "./errors";

describe("failure text", () => {
  it.each([
    [new Error("boom"), "boom"],
    [Object.assign(new Error(""), { name: "TypeError" }), "TypeError"],
    ["Error: something broke", "something broke"],
    ["Error:   spaced", "spaced"],
    [{ message: "from object" }, "from object"],
    [{ name: "NamedOnly" }, "NamedOnly"],
    [{ code: 7 }, '{"code":7}'],
    [42, "42"],
    [undefined, "undefined"],
  ])("%o → %s", (error, text) => {
    expect(failure_text(error)).toBe(text);
  });
});

describe("step code and cause", () => {
  it.each([
    ["[LIBRARY_OPEN/DB_LOCKED] Opening your library: database is locked", "LIBRARY_OPEN", "DB_LOCKED", "Opening your library: database is locked"],
    ["[EXPORT_WRITE] Saving the file", "EXPORT_WRITE", undefined, "Saving the file"],
    // A cause with a digit is coded for the core but not read here.
    ["[A/B_2] text", undefined, undefined, "[A/B_2] text"],
    ["[step] lower", undefined, undefined, "[step] lower"],
    [" [A] leading blank", undefined, undefined, " [A] leading blank"],
  ])("%s", (text, step, cause, rest) => {
    const parsed = parse_failure(text);
    expect(parsed.step).toBe(step);
    expect(parsed.cause).toBe(cause);
    expect(parsed.rest).toBe(rest);
  });
});

describe("failure notice", () => {
  it("takes the cause sentence from the coded cause", () => {
    const f = build_failure("Couldn't save", "[EXPORT_WRITE/PERMISSION_DENIED] Saving the file “Report.txt”: Permission denied (os error 13)");
    expect(f).toEqual({
      title: "Couldn't save",
      cause: "The system didn't let Tavrin open the file.",
      recovery: "Check the folder isn't read-only and that you are allowed to use it, then try again.",
      code: "EXPORT_WRITE/PERMISSION_DENIED",
      detail: "[EXPORT_WRITE/PERMISSION_DENIED] Saving the file “Report.txt”: Permission denied (os error 13)",
    });
  });

  it.each([
    ["No such file or directory (os error 2)", "The file isn't where Tavrin last saw it. It may have been moved, renamed or deleted."],
    ["Text file busy (os error 26)", "Another app, or another part of Tavrin, is using the file right now."],
    ["Disk quota exceeded (os error 122)", "The disk is full."],
    ["QuotaExceededError: the quota has been exceeded", "Tavrin's local storage is full."],
    // A whole number only: 23 is not 2.
    ["Too many open files (os error 23)", undefined],
    ["[LIBRARY_OPEN] Opening: database is locked", "Another app, or another part of Tavrin, is using the file right now."],
  ])("reads the cause from the text without a coded cause: %s", (text, cause) => {
    expect(build_failure("t", text).cause).toBe(cause);
  });

  it("a screen's own recovery wins; the default applies when nothing is known", () => {
    expect(build_failure("t", "os error 2", "Pick the file again.").recovery).toBe("Pick the file again.");
    const plain = build_failure("t", "[X] Doing: something odd");
    expect(plain.recovery).toBe(DEFAULT_RECOVERY);
    expect(plain.code).toBe("X");
    expect(plain.cause).toBeUndefined();
  });

  it("no code without a prefix; no detail for an empty text", () => {
    const f = build_failure("t", "");
    expect(f.code).toBeUndefined();
    expect(f.detail).toBeUndefined();
  });

  it("never names another desktop's file browser", () => {
    for (const text of ["os error 2", "os error 13", "os error 16", "os error 28", "quota"]) {
      const f = build_failure("t", text);
      expect(`${f.cause} ${f.recovery}`).not.toMatch(/Finder|Explorer|macOS|Windows|System Settings/);
    }
  });
});

describe("one-sentence form", () => {
  it.each([
    ["[X] Opening the set", "Opening the set."],
    ["[X] Done!", "Done!"],
    ["  ", ""],
    ["no such file", "The file isn't where Tavrin last saw it. It may have been moved, renamed or deleted."],
  ])("%s", (text, sentence) => {
    expect(failure_sentence(text)).toBe(sentence);
  });
});

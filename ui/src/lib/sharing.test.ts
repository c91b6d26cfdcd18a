import { describe, expect, it } from "vitest";
import { isCancelled, readShareError } from "./sharing";

describe("readShareError", () => {
  it.each([
    ["the core's object", { status: 409, code: "blobs_missing", message: "Some files are missing.", missing: ["ab"] }, { status: 409, code: "blobs_missing", message: "Some files are missing." }],
    ["an object without a numeric status", { status: "409", code: "x", message: "m" }, { status: 0, code: "x", message: "m" }],
    ["a plain text", "Command failed", { status: 0, code: "local", message: "Command failed" }],
    ["null", null, { status: 0, code: "local", message: "Sharing failed. Try again." }],
    ["a number", 7, { status: 0, code: "local", message: "Sharing failed. Try again." }],
    ["an object without a code", { message: "m" }, { status: 0, code: "local", message: "Sharing failed. Try again." }],
  ])("reads %s", (_, value, read) => expect(readShareError(value)).toEqual(read));

  it("counts only the exact code as a cancellation", () => {
    expect(isCancelled(readShareError({ code: "cancelled", message: "" }))).toBe(true);
    expect(isCancelled(readShareError({ code: "Cancelled", message: "" }))).toBe(false);
  });
});

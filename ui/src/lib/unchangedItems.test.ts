import { describe, expect, it } from "vitest";
import { keep_unchanged } from "./unchangedItems";

const row = (id: string, events = 1) => ({ id, events, name: `Take ${id}` });

describe("a polled list keeps what did not change", () => {
  const held = [row("a"), row("b"), row("c")];

  it("answers the held array when nothing changed", () => {
    expect(keep_unchanged(held, [row("a"), row("b"), row("c")])).toBe(held);
  });

  it.each([
    ["one item grew", [row("a"), row("b", 2), row("c")], [true, false, true]],
    ["an item was added", [row("new"), row("a"), row("b"), row("c")], [false, true, true, true]],
    ["an item was removed", [row("a"), row("c")], [true, true]],
    ["the last item was removed", [row("a"), row("b")], [true, true]],
    ["the order changed", [row("c"), row("a"), row("b")], [true, true, true]],
  ])("%s: a new array, the unchanged items the held objects", (_name, next, reused) => {
    const kept = keep_unchanged(held, next);
    expect(kept).not.toBe(held);
    expect(kept).toEqual(next);
    expect(kept.map((item) => held.includes(item))).toEqual(reused);
  });
});

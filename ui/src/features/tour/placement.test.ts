import { describe, expect, it } from "vitest";
import { place_card, ring_box } from "./placement";

const VIEW = { width: 1000, height: 600 };
const H = 200;

describe("tour card placement", () => {
  it.each([
    { name: "no place: centred", place: null, want: { spot: "centre", left: 330, top: 200 } },
    { name: "tall place: lower right corner", place: { left: 240, top: 0, width: 400, height: 400 }, want: { spot: "corner", left: 636, top: 376 } },
    { name: "wide place: lower right corner", place: { left: 0, top: 10, width: 710, height: 40 }, want: { spot: "corner", left: 636, top: 376 } },
    { name: "sidebar entry: to its right", place: { left: 10, top: 100, width: 200, height: 40 }, want: { spot: "right", left: 224, top: 100 } },
    { name: "right of the left 30 %: below", place: { left: 400, top: 100, width: 120, height: 30 }, want: { spot: "below", left: 400, top: 144 } },
    { name: "low on the page: above", place: { left: 400, top: 500, width: 120, height: 30 }, want: { spot: "above", left: 400, top: 286 } },
    { name: "near the right edge: kept 16 px inside", place: { left: 900, top: 100, width: 80, height: 30 }, want: { spot: "below", left: 644, top: 144 } },
    { name: "sidebar entry at the bottom: to its right, pulled up inside", place: { left: 10, top: 560, width: 200, height: 30 }, want: { spot: "right", left: 224, top: 384 } },
  ])("$name", ({ place, want }) => {
    expect(place_card(place, VIEW, H)).toEqual(want);
  });

  it("a left place whose right side has no room goes below", () => {
    expect(place_card({ left: 200, top: 50, width: 500, height: 30 }, { width: 900, height: 600 }, H).spot).toBe("below");
  });

  it("rings the place 6 px outside", () => {
    expect(ring_box({ left: 10, top: 20, width: 100, height: 40 })).toEqual({ left: 4, top: 14, width: 112, height: 52 });
  });
});

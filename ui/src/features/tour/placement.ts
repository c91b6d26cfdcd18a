// Where the tour's card goes beside the place it points at.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const CARD_WIDTH = 340;
export const RING_OUTSET = 6;
const GAP = 14;
const EDGE = 16;
const CORNER = 24;

export type CardSpot = "centre" | "corner" | "right" | "below" | "above";

export interface CardPosition {
  left: number;
  top: number;
  spot: CardSpot;
}

const clamp = (v: number, low: number, high: number) => Math.max(low, Math.min(v, high));

export function place_card(place: Box | null, view: { width: number; height: number }, card_height: number): CardPosition {
  let left: number;
  let top: number;
  let spot: CardSpot;
  if (!place) {
    spot = "centre";
    left = (view.width - CARD_WIDTH) / 2;
    top = (view.height - card_height) / 2;
  } else if (place.height > view.height / 2 || place.width > view.width * 0.7) {
    // A place too big to sit beside: the card waits in the lower right corner.
    spot = "corner";
    left = view.width - CORNER - CARD_WIDTH;
    top = view.height - CORNER - card_height;
  } else if (place.left < view.width * 0.3 && place.left + place.width + GAP + CARD_WIDTH <= view.width - EDGE) {
    spot = "right";
    left = place.left + place.width + GAP;
    top = place.top;
  } else if (place.top + place.height + GAP + card_height <= view.height - EDGE) {
    spot = "below";
    left = place.left;
    top = place.top + place.height + GAP;
  } else {
    spot = "above";
    left = place.left;
    top = place.top - GAP - card_height;
  }
  return {
    spot,
    left: clamp(left, EDGE, Math.max(EDGE, view.width - EDGE - CARD_WIDTH)),
    top: clamp(top, EDGE, Math.max(EDGE, view.height - EDGE - card_height)),
  };
}

export function ring_box(place: Box): Box {
  return {
    left: place.left - RING_OUTSET,
    top: place.top - RING_OUTSET,
    width: place.width + 2 * RING_OUTSET,
    height: place.height + 2 * RING_OUTSET,
  };
}

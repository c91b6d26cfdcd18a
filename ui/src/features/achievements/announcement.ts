// What an announcement of newly earned goals shows: the lead goal, the headline, and where each
// falling piece or confetti piece goes.

import type { Achievement } from "./goals";

export const CELEBRATION_MS = 6000;
export const TOAST_MS = 8000;
export const CELEBRATION_PIECES = 90;
export const TOAST_CONFETTI = 28;

export function lead_goal(queue: Achievement[]): Achievement | null {
  return queue.find((a) => a.major) ?? queue[0] ?? null;
}

export function headline(queue: Achievement[]): { text: string; values?: Record<string, number> } {
  return queue.length === 1 ? { text: "Achievement unlocked" } : { text: "{n} achievements unlocked", values: { n: queue.length } };
}

export interface FallingPiece {
  left_percent: number;
  delay_ms: number;
  drift_px: number;
  fall_ms: number;
}

export function falling_piece(i: number): FallingPiece {
  return {
    left_percent: (i * 61) % 100,
    delay_ms: (i * 23) % 900,
    drift_px: ((i * 37) % 160) - 80,
    fall_ms: 1900 + ((i * 53) % 1200),
  };
}

export function confetti_reach_px(i: number): number {
  return 90 + ((i * 37) % 90);
}

// Neighbouring repeats read as one line in the compact reading: the same edit again and again, or a
// control moved several times in a short while.

import { full_text, line, what_text, type Line } from "./text";

export const SAME_LINE_MS = 600_000;
export const SAME_CONTROL_MS = 120_000;

export interface FoldItem {
  track: string | null;
  atMs: number;
  line: Line;
}

export interface Folded<T extends FoldItem> {
  items: T[];
  line: Line; // the run's line: the single line, or the folded one
}

function joins(prev: FoldItem, next: FoldItem): boolean {
  if (prev.track !== next.track) return false;
  const apart = Math.abs(next.atMs - prev.atMs);
  if (full_text(prev.line) === full_text(next.line) && apart <= SAME_LINE_MS) return true;
  const values = (l: Line) => l.was !== null && l.now !== null;
  return values(prev.line) && values(next.line) && what_text(prev.line) === what_text(next.line) && apart <= SAME_CONTROL_MS;
}

// `items` in display order.
export function fold_repeats<T extends FoldItem>(items: T[]): Folded<T>[] {
  const runs: T[][] = [];
  for (const item of items) {
    const run = runs[runs.length - 1];
    if (run && joins(run[run.length - 1], item)) run.push(item);
    else runs.push([item]);
  }
  return runs.map((run) => {
    if (run.length === 1) return { items: run, line: run[0].line };
    const first = run[0].line;
    const last = run[run.length - 1].line;
    const isValueChange = last.was !== null && last.now !== null;
    const folded =
      full_text(first) === full_text(last) && !isValueChange ? last : line([...last.what], first.was, last.now);
    return { items: run, line: folded };
  });
}

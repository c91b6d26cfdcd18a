// How many of a long table's rows to make: the first screenfuls, then more as the producer scrolls
// toward the end of what is made. A year's log is ~2,000 rows, and laying all of them out before the
// first view cost more than everything else the page did; the top is what is seen first.

import { useCallback, useEffect, useState } from "react";

export const FIRST_ROWS = 150;
export const MORE_ROWS = 300;
// The sentinel is this many rows before the last one made, so more are made before the end is reached
// (also inside a scrolling box, where the observer's margin does not reach).
const AHEAD = 40;

// `key` names what the rows are (their filter and order): a new key starts again from the first rows.
// Where there is no IntersectionObserver every row is made.
export function useRowsInView(total: number, key: string, first = FIRST_ROWS, more = MORE_ROWS) {
  const watching = typeof IntersectionObserver !== "undefined";
  const [made, setMade] = useState({ key, count: first });
  const count = made.key === key ? made.count : first;
  const [sentinel, setSentinel] = useState<Element | null>(null);
  const shown = watching ? Math.min(total, count) : total;
  const left = shown < total;

  useEffect(() => {
    if (!sentinel || !left) return;
    // Watched again after every growth: an observer reports on start, so a sentinel still in view
    // (the producer jumped to the end) makes the next rows at once.
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setMade((m) => ({ key, count: (m.key === key ? m.count : first) + more }));
      },
      // Half a screen below counts as seen, and so does anywhere above: a jump to the end (End key, the
      // scrollbar dragged down) passes the sentinel without it ever being on screen.
      { rootMargin: "1000000px 0px 50% 0px" },
    );
    observer.observe(sentinel);
    return () => observer.disconnect();
  }, [sentinel, left, key, count, first, more]);

  const at = left ? Math.max(0, shown - 1 - AHEAD) : -1;
  // The ref for the row at `at`; the element is kept so the observer follows it.
  const ref = useCallback((el: Element | null) => setSentinel(el), []);
  return { shown, sentinelAt: at, sentinel: ref };
}

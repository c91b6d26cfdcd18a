// A polled list answered again keeps what did not change: an item equal to the one held (by id and
// content) stays the same object, and a list with no change at all stays the same array, so the
// screens that draw it skip their work when a poll finds nothing new.

export function keep_unchanged<T extends { id: string }>(held: T[], next: T[]): T[] {
  const before = new Map(held.map((item) => [item.id, item]));
  let same = held.length === next.length;
  const kept = next.map((item, i) => {
    const old = before.get(item.id);
    const reused = old !== undefined && equal(old, item) ? old : item;
    if (reused !== held[i]) same = false;
    return reused;
  });
  return same ? held : kept;
}

// Replies are plain JSON: the same text is the same value.
function equal(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

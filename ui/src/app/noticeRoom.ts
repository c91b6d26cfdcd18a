// The room notices (toasts, achievements) take above a screen. While the pointer is over the screen
// the room never shrinks, so a notice that leaves moves nothing from under the pointer; it gives the
// room back once the pointer has left the screen.
import { useCallback, useRef } from "react";

export function useNoticeRoom() {
  const room = useRef<HTMLDivElement | null>(null);
  const inside = useRef(false);
  const observers = useRef<{ disconnect: () => void }[]>([]);

  const hold = useCallback(() => {
    const el = room.current;
    if (!el || !inside.current) return;
    const now = el.getBoundingClientRect().height;
    if (now > (parseFloat(el.style.minHeight) || 0)) el.style.minHeight = `${now}px`;
  }, []);

  // Growth is kept as it happens: resize observers run after layout and before paint.
  const ref = useCallback(
    (el: HTMLDivElement | null) => {
      for (const o of observers.current) o.disconnect();
      observers.current = [];
      room.current = el;
      if (!el || typeof ResizeObserver === "undefined" || typeof MutationObserver === "undefined") return;
      const sized = new ResizeObserver(hold);
      const watch = () => {
        sized.observe(el);
        for (const child of Array.from(el.children)) sized.observe(child);
      };
      watch();
      const added = new MutationObserver(() => (watch(), hold()));
      added.observe(el, { childList: true });
      observers.current = [sized, added];
    },
    [hold],
  );

  const onPointerEnter = useCallback(() => {
    inside.current = true;
    hold();
  }, [hold]);
  const onPointerLeave = useCallback(() => {
    inside.current = false;
    if (room.current) room.current.style.minHeight = "";
  }, []);
  return { ref, onPointerEnter, onPointerLeave };
}

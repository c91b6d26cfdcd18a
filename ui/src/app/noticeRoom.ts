// The room notices that wait for the producer (failures, setup, resume) take above a screen. While
// the pointer is over the screen the room never shrinks, so a notice that leaves moves nothing from
// under the pointer; it gives the room back once the pointer has left the screen.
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

// Toasts that leave by themselves float in a corner stack over the screen, so their coming and going
// moves no row. The screen keeps room for them at the end of its content only (the CSS variable
// --toast-room, from the stack's top to the window's bottom), so no row stays out of reach beneath
// them. That room grows with the stack at once; while the pointer is over the screen it is not given
// back, since a page scrolled to its end would otherwise slide under the pointer.
export function useToastRoom() {
  const stack = useRef<HTMLElement | null>(null);
  const screen = useRef<HTMLElement | null>(null);
  const inside = useRef(false);
  const held = useRef(0);
  const observer = useRef<{ disconnect: () => void } | null>(null);

  const fit = useCallback(() => {
    const el = stack.current;
    const area = screen.current;
    if (!el || !area) return;
    const box = el.getBoundingClientRect();
    const now = box.height > 0 ? Math.max(0, Math.ceil(window.innerHeight - box.top)) : 0;
    held.current = inside.current ? Math.max(held.current, now) : now;
    area.style.setProperty("--toast-room", `${held.current}px`);
  }, []);

  const stackRef = useCallback(
    (el: HTMLElement | null) => {
      observer.current?.disconnect();
      observer.current = null;
      stack.current = el;
      if (!el || typeof ResizeObserver === "undefined") return;
      const sized = new ResizeObserver(fit);
      sized.observe(el);
      observer.current = sized;
      fit();
    },
    [fit],
  );
  const screenRef = useCallback(
    (el: HTMLElement | null) => {
      screen.current = el;
      fit();
    },
    [fit],
  );
  const onPointerEnter = useCallback(() => {
    inside.current = true;
  }, []);
  const onPointerLeave = useCallback(() => {
    inside.current = false;
    fit();
  }, [fit]);
  return { stackRef, screenRef, onPointerEnter, onPointerLeave };
}

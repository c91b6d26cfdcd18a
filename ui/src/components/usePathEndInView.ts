// A path field shows the end of its path (which folder it is) whenever the producer isn't editing it:
// after a pick, a detection or a resize, the text is scrolled to its end.
import { useEffect, useRef } from "react";

export function usePathEndInView(value: string) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const field = ref.current;
    if (!field) return;
    const show_end = () => {
      if (document.activeElement !== field) field.scrollLeft = field.scrollWidth;
    };
    show_end();
    field.addEventListener("blur", show_end);
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(show_end);
    resized?.observe(field);
    return () => {
      field.removeEventListener("blur", show_end);
      resized?.disconnect();
    };
  }, [value]);
  return ref;
}

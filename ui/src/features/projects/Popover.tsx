import { useEffect, useRef, type ReactNode } from "react";

// A menu or tile grid under its button: closes on a press outside it or on Escape; what it holds decides the rest.
export function Popover({ className, onClose, children, label, role }: {
  className: string;
  onClose: () => void;
  children: ReactNode;
  label: string;
  role?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const el = ref.current;
      if (!el || el.contains(e.target as Node)) return;
      // A press on the button that opened it is that button's own toggle.
      if (el.parentElement?.contains(e.target as Node) && (e.target as Element).closest?.("[aria-haspopup]")) return;
      onClose();
    };
    // Escape closes it wherever focus is, except inside a dialog opened from it.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || (e.target as Element | null)?.closest?.(".dialog")) return;
      e.stopPropagation();
      onClose();
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [onClose]);
  // Keyboard users land on the first choice, and back on the opening button when it closes.
  useEffect(() => {
    const el = ref.current;
    const opener = el?.parentElement?.querySelector<HTMLElement>("[aria-haspopup]");
    el?.querySelector<HTMLElement>("button:not(:disabled)")?.focus({ preventScroll: true });
    return () => {
      if (!document.activeElement || document.activeElement === document.body || el?.contains(document.activeElement)) {
        opener?.focus({ preventScroll: true });
      }
    };
  }, []);
  return (
    <div
      ref={ref}
      className={className}
      role={role}
      aria-label={label}
    >
      {children}
    </div>
  );
}

import { useEffect, useRef, type ReactNode } from "react";

// Closes on a press outside it or on Escape; what it holds decides the rest.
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
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [onClose]);
  return (
    <div
      ref={ref}
      className={className}
      role={role}
      aria-label={label}
      onKeyDown={(e) => {
        if (e.key === "Escape" && !(e.target as Element).closest(".dialog")) {
          e.stopPropagation();
          onClose();
        }
      }}
    >
      {children}
    </div>
  );
}

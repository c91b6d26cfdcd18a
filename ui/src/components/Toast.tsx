import { useEffect, useRef, useState, type ReactNode } from "react";
import { useT } from "../lib/i18n";

export const TOAST_MS = 8000;

// A toast leaves by itself after eight seconds, but never while the producer is pointing at or inside it.
export function Toast({
  title,
  children,
  action,
  onDismiss,
}: {
  title: string;
  children?: ReactNode;
  action?: { label: string; run: () => void };
  onDismiss: () => void;
}) {
  const t = useT();
  const [paused, setPaused] = useState(false);
  const remaining = useRef(TOAST_MS);
  const startedAt = useRef(0);
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (paused) return;
    startedAt.current = Date.now();
    const id = window.setTimeout(() => dismissRef.current(), remaining.current);
    return () => {
      window.clearTimeout(id);
      remaining.current -= Date.now() - startedAt.current;
    };
  }, [paused]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") dismissRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const touch = useRef<{ x: number; y: number } | null>(null);
  const swipe = (dx: number, dy: number) => {
    if (Math.abs(dx) > 40 && Math.abs(dx) > Math.abs(dy)) dismissRef.current();
  };

  return (
    <div
      ref={ref}
      className="toast"
      role="status"
      onMouseEnter={() => setPaused(true)}
      onMouseLeave={() => setPaused(ref.current?.contains(document.activeElement) ?? false)}
      onFocus={() => setPaused(true)}
      onBlur={(e) => {
        if (!ref.current?.contains(e.relatedTarget as Node)) setPaused(false);
      }}
      onWheel={(e) => swipe(e.deltaX, e.deltaY)}
      onTouchStart={(e) => (touch.current = { x: e.touches[0].clientX, y: e.touches[0].clientY })}
      onTouchEnd={(e) => {
        const start = touch.current;
        touch.current = null;
        if (start) swipe(e.changedTouches[0].clientX - start.x, e.changedTouches[0].clientY - start.y);
      }}
    >
      <div className="toast-body">
        <strong>{title}</strong>
        {children}
      </div>
      {action && (
        <button type="button" onClick={action.run}>
          {t(action.label)}
        </button>
      )}
      <button type="button" className="toast-dismiss" aria-label={t("Dismiss")} onClick={() => dismissRef.current()}>
        ×
      </button>
    </div>
  );
}

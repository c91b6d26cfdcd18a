import { useRef, type ReactNode } from "react";
import { useDialogFocus } from "./useDialogFocus";

// A modal dialog over a backdrop: Escape and a click outside close it, focus stays inside and
// returns where it was.
export function ModalDialog({
  labelledBy,
  className,
  onClose,
  children,
  after,
}: {
  labelledBy: string;
  className: string;
  onClose: () => void;
  children: ReactNode;
  after?: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useDialogFocus(ref);
  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={ref}
        className={`dialog ${className}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            onClose();
          }
        }}
      >
        {children}
      </div>
      {after}
    </div>
  );
}

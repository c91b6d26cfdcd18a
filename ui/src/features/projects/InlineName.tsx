import { useEffect, useRef, useState } from "react";
import { useT } from "../../lib/i18n";

// An in-place name editor: Enter or leaving the field commits a changed, non-empty name; Escape cancels.
export function InlineName({
  initial,
  label,
  placeholder,
  onCommit,
  onClose,
}: {
  initial: string;
  label: string;
  placeholder?: string;
  onCommit: (name: string) => void;
  onClose: () => void;
}) {
  const t = useT();
  const [text, setText] = useState(initial);
  const done = useRef(false);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    const name = text.trim();
    onClose();
    if (commit && name !== "" && name !== initial.trim()) onCommit(name);
  };
  return (
    <input
      ref={ref}
      className="inline-name"
      aria-label={t(label)}
      placeholder={placeholder ? t(placeholder) : undefined}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => finish(true)}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish(true);
        else if (e.key === "Escape") {
          e.stopPropagation();
          finish(false);
        }
      }}
    />
  );
}

import { useEffect, useState } from "react";
import { listen } from "../lib/bridge";
import { useLanguage, useT } from "../lib/i18n";

// Told by a quitting core while it stores what capture took in: {"left": N}, 0 once all is stored.
export const QUIT_PROGRESS_EVENT = "tavrin-quit-progress";

// A line while Tavrin quits, saying how much it still has to store before it closes, so a window that
// stays a while longer does not look stuck. Nothing otherwise.
export function QuitProgress() {
  const t = useT();
  const language = useLanguage();
  const [left, setLeft] = useState(0);
  useEffect(
    () =>
      listen<{ left?: unknown }>(QUIT_PROGRESS_EVENT, (payload) => {
        const n = payload?.left;
        if (typeof n === "number" && Number.isFinite(n) && n >= 0) setLeft(n);
      }),
    [],
  );
  if (left <= 0) return null;
  const text = t(left === 1 ? "Storing what Live sent: 1 event left…" : "Storing what Live sent: {n} events left…", {
    n: left.toLocaleString(language),
  });
  return (
    <p className="quit-progress" role="status" title={text}>
      {text}
    </p>
  );
}

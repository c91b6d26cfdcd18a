// The tab list "Report views": arrows move with wrap-around, Home and End jump to the ends.

import { useRef } from "react";
import { useT } from "../../../lib/i18n";
import { TABS, type Tab } from "../scope";

export function next_tab(current: Tab, key: string): Tab | null {
  const at = TABS.findIndex((x) => x.id === current);
  const n = TABS.length;
  if (key === "ArrowRight") return TABS[(at + 1) % n].id;
  if (key === "ArrowLeft") return TABS[(at - 1 + n) % n].id;
  if (key === "Home") return TABS[0].id;
  if (key === "End") return TABS[n - 1].id;
  return null;
}

export function ReportTabs({ tab, onTab }: { tab: Tab; onTab: (t: Tab) => void }) {
  const t = useT();
  const refs = useRef(new Map<Tab, HTMLButtonElement>());
  return (
    <div className="report-tabs" role="tablist" aria-label={t("Report views")}>
      {TABS.map((x) => (
        <button
          key={x.id}
          ref={(el) => {
            if (el) refs.current.set(x.id, el);
          }}
          type="button"
          role="tab"
          id={`report-tab-${x.id}`}
          aria-controls={`report-panel-${x.id}`}
          aria-selected={x.id === tab}
          tabIndex={x.id === tab ? 0 : -1}
          onClick={() => onTab(x.id)}
          onKeyDown={(e) => {
            const next = next_tab(tab, e.key);
            if (!next) return;
            e.preventDefault();
            onTab(next);
            refs.current.get(next)?.focus();
          }}
        >
          {t(x.label)}
        </button>
      ))}
    </div>
  );
}

// "Switch project": find a project by typing and open its Changelog. Names are outside text.

import { useState } from "react";
import { ModalDialog } from "../../components/ModalDialog";
import { sittings } from "../../lib/history";
import { useT } from "../../lib/i18n";
import type { Project } from "../../lib/types";
import { date_text } from "./format";
import { switcher_rows } from "./links";

export function ProjectSwitcher({
  projects,
  currentId,
  onPick,
  onOpenLibrary,
  onClose,
}: {
  projects: Project[];
  currentId: string;
  onPick: (id: string) => void;
  onOpenLibrary: () => void;
  onClose: () => void;
}) {
  const t = useT();
  const [query, setQuery] = useState("");
  const [view, setView] = useState<"recent" | "all">("recent");
  const rows = switcher_rows(projects, query, view);
  return (
    <ModalDialog labelledBy="changelog-switcher-title" className="changelog-switcher" onClose={onClose}>
      <div className="eyebrow">{t("Project library")}</div>
      <h2 id="changelog-switcher-title">{t("Switch project")}</h2>
      <p className="surface-note">
        {t("Choose a project to open its ")}
        {t("timeline")}.
      </p>
      <input
        type="search"
        autoFocus
        aria-label={t("Search projects…")}
        placeholder={t("Search projects…")}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      <div className="segmented" role="group">
        <button type="button" aria-pressed={view === "recent"} onClick={() => setView("recent")}>
          {t("Recent")}
        </button>
        <button type="button" aria-pressed={view === "all"} onClick={() => setView("all")}>
          {t("All projects")}
        </button>
      </div>
      {rows.length === 0 ? (
        <p className="surface-note">{t("No projects match “{query}”.", { query: query.trim() })}</p>
      ) : (
        <ul className="changelog-switcher-rows">
          {rows.map((p) => {
            const n = sittings(p.captures).length;
            return (
              <li key={p.id}>
                <button type="button" onClick={() => onPick(p.id)} aria-current={p.id === currentId ? "true" : undefined}>
                  <span className="changelog-name">{p.display_name}</span>
                  <span className="surface-note">
                    {n} {n === 1 ? t("session") : t("sessions")}
                    {t(" · Updated ")}
                    {date_text(p.last_updated_at_ms)}
                  </span>
                  {p.id === currentId && <span className="badge">{t("Current")}</span>}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div className="changelog-dialog-actions">
        <button type="button" className="link-button" onClick={onOpenLibrary}>
          {t("Open Project Library ")}↗
        </button>
        <button type="button" onClick={onClose}>
          {t("Close")}
        </button>
      </div>
    </ModalDialog>
  );
}

import { useEffect, useReducer } from "react";
import { useFrame } from "../../components/frameContext";
import { latest_version, sittings, versions_of, type Sitting } from "../../lib/history";
import { useLanguage, useT, type T } from "../../lib/i18n";
import type { NotePage } from "../../lib/notes/oldNotebook";
import type { Project } from "../../lib/types";

// Rerenders whenever an edit count arrives.
function useEditCounts() {
  const { edit_count, watch_edit_counts } = useFrame();
  const [, refresh] = useReducer((n: number) => n + 1, 0);
  useEffect(() => watch_edit_counts(refresh), [watch_edit_counts]);
  return (list: Sitting[]): number | null => {
    let sum = 0;
    for (const s of list) {
      const count = edit_count(s);
      if (count === null) return null;
      sum += count;
    }
    return sum;
  };
}

const edits_text = (t: T, count: number | null, language: string) =>
  count === null ? t("Counting edits") : t(count === 1 ? "{n} edit" : "{n} edits", { n: count.toLocaleString(language) });

export function SideColumn({ page, projects, onLink }: { page: NotePage; projects: Project[]; onLink: (projectId: string | null) => void }) {
  const t = useT();
  const language = useLanguage();
  const { open_project } = useFrame();
  const count = useEditCounts();
  const project = projects.find((p) => p.id === page.project_id) ?? null;
  const takes = project?.captures ?? [];
  const latest = project ? latest_version(versions_of(takes)) : null;
  const recent = [...sittings(takes)].sort((a, b) => b.end_ms - a.end_ms).slice(0, 3);
  const date = (ms: number) => new Date(ms).toLocaleDateString(language, { month: "short", day: "numeric", year: "numeric" });
  return (
    <aside className="notes-side">
      <section className="notes-card">
        <h2>{t("Linked project")}</h2>
        <select aria-label={t("Linked project")} value={page.project_id ?? ""} onChange={(e) => onLink(e.target.value || null)}>
          <option value="">{t("Not linked")}</option>
          {page.project_id && !project && <option value={page.project_id}>{t("A project no longer in your library")}</option>}
          {projects.map((p) => (
            <option key={p.id} value={p.id}>
              {p.display_name}
            </option>
          ))}
        </select>
        {project ? (
          <>
            <p className="notes-project-name">{project.display_name}</p>
            <p className="notes-muted">
              {latest
                ? `${latest.name}.als · ${edits_text(t, count(sittings(latest.sessions)), language)}`
                : t("No captured versions yet.")}
            </p>
            <button type="button" onClick={() => open_project(project.id)}>
              {t("Open Changelog")}
            </button>
          </>
        ) : (
          <p className="notes-muted">{t("Link this note to a song project to see its recent work here.")}</p>
        )}
      </section>
      {project && (
        <section className="notes-card">
          <h2>{t("Recent work")}</h2>
          {recent.length === 0 ? (
            <p className="notes-muted">{t("Nothing captured in this project yet.")}</p>
          ) : (
            <ul className="notes-recent">
              {recent.map((s) => (
                <li key={s.id}>
                  <span>{date(s.end_ms)}</span>
                  <span className="notes-muted">{edits_text(t, count([s]), language)}</span>
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
      <section className="notes-card">
        <h2>{t("Notebook")}</h2>
        <p className="notes-muted">{t("Notes save locally as you type.")}</p>
      </section>
    </aside>
  );
}

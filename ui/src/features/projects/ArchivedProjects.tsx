import { useState } from "react";
import { useFrame } from "../../components/frameContext";
import { invoke } from "../../lib/bridge";
import { useLanguage, useT } from "../../lib/i18n";
import type { Project } from "../../lib/types";
import { short_date } from "./dates";
import { library_sittings } from "./rules";

type Listing = { state: "closed" | "reading" | "failed" } | { state: "read"; projects: Project[] };

// The collapsed section at the bottom of the library; it reads the archived projects when first opened.
export function ArchivedProjects({ onRestored }: { onRestored: () => void }) {
  const t = useT();
  const language = useLanguage();
  const { show_failure } = useFrame();
  const [open, setOpen] = useState(false);
  const [listing, setListing] = useState<Listing>({ state: "closed" });
  const [restoring, setRestoring] = useState<string | null>(null);

  const read = () => {
    setListing({ state: "reading" });
    invoke<Project[]>("list_projects", { includeArchived: true })
      .then((all) => setListing({ state: "read", projects: (Array.isArray(all) ? all : []).filter((p) => p.archived_at_ms) }))
      .catch((error) => {
        console.error("Failed to list archived projects:", error);
        setListing({ state: "failed" });
      });
  };

  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (next && listing.state === "closed") read();
  };

  const restore = async (p: Project) => {
    if (restoring) return;
    setRestoring(p.id);
    try {
      await invoke("unarchive_project", { projectId: p.id });
      setListing((l) => (l.state === "read" ? { state: "read", projects: l.projects.filter((x) => x.id !== p.id) } : l));
      onRestored();
    } catch (error) {
      show_failure(t("Couldn't restore “{name}”.", { name: p.display_name }), error);
    } finally {
      setRestoring(null);
    }
  };

  return (
    <section className="archived-projects">
      <button type="button" className="section-toggle" aria-expanded={open} onClick={toggle}>
        <span aria-hidden="true">{open ? "▾" : "▸"}</span> {t("Archived projects")}
        {listing.state === "read" && <span className="count"> ({listing.projects.length})</span>}
      </button>
      {open && (
        <div className="archived-body">
          {listing.state === "reading" && <p role="status">{t("Reading archived projects…")}</p>}
          {listing.state === "failed" && (
            <p role="alert">
              {t("Couldn't read your archived projects.")}{" "}
              <button type="button" onClick={read}>
                {t("Retry")}
              </button>
            </p>
          )}
          {listing.state === "read" && listing.projects.length === 0 && (
            <p className="muted">{t("No archived projects. Archiving a project hides it here, with all its sessions kept.")}</p>
          )}
          {listing.state === "read" && listing.projects.length > 0 && (
            <ul className="archived-list">
              {listing.projects.map((p) => {
                const n = library_sittings(p.captures ?? []).length;
                return (
                  <li key={p.id}>
                    <span className="archived-name">{p.display_name}</span>
                    <span className="muted">
                      {t(n === 1 ? "{n} session" : "{n} sessions", { n })}
                      {t(" · archived {date}", { date: short_date(p.archived_at_ms, language) })}
                    </span>
                    <button
                      type="button"
                      aria-label={t("Restore {name}", { name: p.display_name })}
                      disabled={restoring !== null}
                      onClick={() => void restore(p)}
                    >
                      {restoring === p.id ? t("Restoring…") : t("Restore")}
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}

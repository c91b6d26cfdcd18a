import { useState } from "react";
import { EmptyState } from "../../components/EmptyState";
import { LibraryGate } from "../../components/LibraryGate";
import { SurfaceHeader } from "../../components/SurfaceHeader";
import { ExportSongTile } from "../../components/song-export/ExportSongTile";
import { useFrame } from "../../components/frameContext";
import { useT } from "../../lib/i18n";

// Until the full Projects screen lands, this lists what the library read holds: names only, as text.
export default function ProjectsScreen() {
  const t = useT();
  const { projects, takes, live_take_id } = useFrame();
  const loose = takes.filter((tk) => !tk.project_id);
  const [exported, setExported] = useState<string | null>(null);
  return (
    <div className="surface-body">
      <SurfaceHeader title="Projects" help="projects" />
      <LibraryGate>
        {projects.length === 0 && takes.length === 0 ? (
          <EmptyState
            title="No projects yet."
            body="Start a project, then save and work in Ableton while Tavrin is listening."
          />
        ) : (
          <>
            <p className="surface-note">
              {t("The full Projects screen is not in this build yet. These are the songs and sessions Tavrin has stored.")}
            </p>
            {exported && (
              <p className="surface-note" role="status">
                {exported}
              </p>
            )}
            <ul className="library-list" aria-label={t("Projects")}>
              {projects.map((p) => (
                <li key={p.id} className="library-project">
                  <strong>{p.display_name}</strong>
                  <ExportSongTile takes={takes.filter((tk) => tk.project_id === p.id)} onExported={setExported} />
                  <ul>
                    {takes
                      .filter((tk) => tk.project_id === p.id)
                      .map((tk) => (
                        <li key={tk.id} className="library-take">
                          {tk.name}
                          {tk.id === live_take_id && <span className="badge">{t("capturing")}</span>}
                        </li>
                      ))}
                  </ul>
                </li>
              ))}
              {loose.map((tk) => (
                <li key={tk.id} className="library-take">
                  {tk.name}
                  {tk.id === live_take_id && <span className="badge">{t("capturing")}</span>}
                </li>
              ))}
            </ul>
          </>
        )}
      </LibraryGate>
    </div>
  );
}

// The stored releases as the naming rules present them.
import { useEffect, useState } from "react";
import { loadOrganizerProjects, type OrganizerProject } from "../../../lib/organizer";
import { displayName, finalMixes, packageFileName, typeLabel } from "../../../lib/release";

export function ReleasesPart() {
  const [projects, setProjects] = useState<OrganizerProject[] | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    loadOrganizerProjects().then(setProjects, (e) => setError(String(e)));
  }, []);
  if (error) return <p role="alert">{error}</p>;
  if (!projects) return <p>Loading…</p>;
  return (
    <ul data-testid="releases">
      {projects.map((p) => (
        <li key={p.id} data-release={p.id}>
          <strong>{displayName(p)}</strong> · {typeLabel(p.releaseType)}
          <ol>
            {finalMixes(p).map((m, i) => (
              <li key={m.trackId}>{packageFileName(i, m.title, m.bounce.fileName)}</li>
            ))}
          </ol>
        </li>
      ))}
    </ul>
  );
}

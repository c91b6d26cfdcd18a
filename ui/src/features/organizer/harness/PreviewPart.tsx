// One stored release's preview, its changes saved through the core as the Organizer screen saves them.
import { useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../../../lib/bridge";
import { organizerRepository, type OrganizerProject } from "../../../lib/organizer";
import { listedRelease } from "./listedRelease";
import type { Take } from "../../../lib/types";
import { ReleasePreview } from "../preview";

export function PreviewPart({ releaseId }: { releaseId: string }) {
  const repository = useMemo(() => organizerRepository(), []);
  const [release, setRelease] = useState<OrganizerProject | null>(null);
  const [takes, setTakes] = useState<Take[]>([]);
  const [closed, setClosed] = useState(false);
  const [error, setError] = useState("");
  const saves = useRef(Promise.resolve());
  const [saved, setSaved] = useState(0);
  useEffect(() => {
    listedRelease(repository, releaseId).then(setRelease, (e) => setError(String(e)));
    invoke<Take[]>("list_saved_sessions").then(setTakes, () => setTakes([]));
  }, [repository, releaseId]);
  if (error) return <p role="alert">{error}</p>;
  if (closed) return <p>Back in the organizer</p>;
  if (!release) return <p>Loading…</p>;
  const change = (next: OrganizerProject) => {
    const stamped = { ...next, updated_at_ms: Date.now() };
    setRelease(stamped);
    saves.current = saves.current.then(() => repository.save(stamped)).then(
      () => setSaved((n) => n + 1),
      (e) => setError(String(e)),
    );
  };
  return (
    <div data-saved={saved}>
      <ReleasePreview release={release} takes={takes} onChange={change} onClose={() => setClosed(true)} />
    </div>
  );
}

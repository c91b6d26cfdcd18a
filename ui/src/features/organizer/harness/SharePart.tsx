// One stored release's share panel, with the first track's final-mix volume to change what a
// listener meets (saved through the core).
import { useEffect, useMemo, useState } from "react";
import { organizerRepository, type OrganizerProject } from "../../../lib/organizer";
import { listedRelease } from "./listedRelease";
import { finalMixes } from "../../../lib/release";
import { SharePanel } from "../share/SharePanel";

export function SharePart({ releaseId }: { releaseId: string }) {
  const repository = useMemo(() => organizerRepository(), []);
  const [release, setRelease] = useState<OrganizerProject | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    listedRelease(repository, releaseId).then(setRelease, (e) => setError(String(e)));
  }, [repository, releaseId]);
  const tracks = useMemo(() => (release ? finalMixes(release) : []), [release]);
  if (error) return <p role="alert">{error}</p>;
  if (!release) return <p>Loading…</p>;
  const first = release.tracks[0];
  const volume = first?.bounces.find((b) => b.id === first.finalBounceId)?.volume ?? 1;
  const setVolume = (v: number) => {
    const next = {
      ...release,
      updated_at_ms: Date.now(),
      tracks: release.tracks.map((t, i) => (i === 0 ? { ...t, bounces: t.bounces.map((b) => (b.id === t.finalBounceId ? { ...b, volume: v } : b)) } : t)),
    };
    setRelease(next);
    repository.save(next).catch((e) => setError(String(e)));
  };
  return (
    <main style={{ padding: 24, display: "grid", gap: 16, maxWidth: 900, color: "var(--paper)" }}>
      <h1 style={{ margin: 0, fontSize: 20 }}>{release.name}</h1>
      <label>
        Final mix volume <input type="range" min={0} max={1} step={0.01} value={volume} onChange={(e) => setVolume(Number(e.target.value))} />
      </label>
      <SharePanel releaseId={release.id} release={release} tracks={tracks} senderLabel="" />
    </main>
  );
}

// One release's first track with its mixes, saved through the core after every change, and the
// now-playing bar: the players as a producer uses them, for the browser tests.
import { useEffect, useMemo, useRef, useState } from "react";
import { organizerRepository, type OrganizerProject, type OrganizerTrack } from "../../../lib/organizer";
import { desktopEnvironment } from "../mixes/mixEnvironment";
import { MixPlayer } from "../mixes/mixPlayer";
import { NowPlayingBar } from "../mixes/NowPlayingBar";
import { TrackMixes } from "../mixes/TrackMixes";
import { listedRelease } from "./listedRelease";

const RELEASE_ID = "harness-mixes";

function emptyRelease(): OrganizerProject {
  const now = Date.now();
  const track: OrganizerTrack = { id: "harness-track-1", title: "", comment: "", includeInExport: true, alsFile: null, bounces: [], finalBounceId: null };
  return { id: RELEASE_ID, name: "Night Drive", artist: "", releaseDate: "", notes: "", releaseType: "single", tracks: [track], created_at_ms: now, updated_at_ms: now };
}

export function MixesPart() {
  const repository = useMemo(() => organizerRepository(), []);
  const env = useMemo(() => desktopEnvironment(), []);
  const player = useMemo(() => new MixPlayer(new Audio()), []);
  const [release, setRelease] = useState<OrganizerProject | null>(null);
  const [open, setOpen] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const saves = useRef(Promise.resolve());
  const [saved, setSaved] = useState(0);

  useEffect(() => {
    listedRelease(repository, RELEASE_ID).then(
      (listed) => setRelease(listed ?? emptyRelease()),
      (e) => setError(String(e)),
    );
    return () => player.releaseAll();
  }, [repository, player]);

  if (error) return <p role="alert">{error}</p>;
  if (!release) return <p>Loading…</p>;
  const track = release.tracks[0];
  const change = (next: OrganizerTrack) => {
    const updated = { ...release, tracks: [next], updated_at_ms: Date.now() };
    setRelease(updated);
    saves.current = saves.current.then(() => repository.save(updated)).then(
      () => setSaved((n) => n + 1),
      (e) => setError(String(e)),
    );
  };
  return (
    <main style={{ padding: 24, display: "grid", gap: 16, maxWidth: 1100 }} data-saved={saved}>
      <h1 style={{ margin: 0, fontSize: 20, color: "var(--paper)" }}>{track.title || "Track 1"}</h1>
      <TrackMixes track={track} open={open} onToggleOpen={setOpen} onChange={change} player={player} env={env} addLock={{ busy, setBusy }} />
      <NowPlayingBar releases={[release]} player={player} />
    </main>
  );
}

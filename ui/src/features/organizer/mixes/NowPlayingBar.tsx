// The floating bar of the mix that plays: cover or track number, pause, names, seek slider, times.
import { useSyncExternalStore } from "react";
import { useT } from "../../../lib/i18n";
import type { OrganizerProject } from "../../../lib/organizer";
import { displayName, shortClock, versionLetter } from "../../../lib/release";
import type { MixPlayer } from "./mixPlayer";

const two = (n: number) => String(n).padStart(2, "0");

export function NowPlayingBar({
  releases,
  movingReleaseId,
  player,
  onOpenOrganizer,
}: {
  releases: readonly OrganizerProject[];
  movingReleaseId?: string | null;
  player: MixPlayer;
  onOpenOrganizer?: () => void;
}) {
  const t = useT();
  const state = useSyncExternalStore(player.subscribe, player.snapshot);
  if (!state.playing || !state.activeId) return null;
  for (const release of releases) {
    if (release.id === movingReleaseId) continue;
    for (const [trackIndex, track] of release.tracks.entries()) {
      const mixIndex = track.bounces.findIndex((b) => b.id === state.activeId);
      if (mixIndex < 0) continue;
      const mix = track.bounces[mixIndex];
      const length = mix.durationSec > 0 ? mix.durationSec : null;
      return (
        <aside className="now-playing" aria-label={t("Now playing")}>
          {release.coverImageDataUrl ? <img className="now-playing-cover" src={release.coverImageDataUrl} alt="" /> : <span className="now-playing-cover">{two(trackIndex + 1)}</span>}
          <button type="button" className="mix-play" aria-label={t("Pause {fileName}", { fileName: mix.fileName })} onClick={() => player.pause()}>
            ❚❚
          </button>
          <span className="now-playing-names">
            <strong title={mix.fileName}>{mix.fileName}</strong>
            <span>
              {displayName(release)} · {t("Track")} {two(trackIndex + 1)} · {t("Version")} {versionLetter(mixIndex)}
            </span>
          </span>
          <input
            type="range"
            min={0}
            max={1000}
            value={Math.round(state.progress * 1000)}
            aria-label={t("Position in {fileName}", { fileName: mix.fileName })}
            style={{ ["--played" as string]: `${state.progress * 100}%` }}
            onChange={(e) => player.seek(mix, Number(e.target.value) / 1000)}
          />
          <span className="now-playing-time">
            {length ? shortClock(state.progress * length) : "—"} / {length ? shortClock(length) : "—"}
          </span>
          {onOpenOrganizer && (
            <button type="button" title={t("Open Organizer")} aria-label={t("Open Organizer")} onClick={onOpenOrganizer}>
              ↗
            </button>
          )}
        </aside>
      );
    }
  }
  return null;
}

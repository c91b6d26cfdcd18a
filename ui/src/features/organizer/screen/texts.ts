// The Organizer's longer sentences that depend on counts, kept together so each is written once.
import type { T } from "../../../lib/i18n";
import type { OrganizerProject, OrganizerTrack } from "../../../lib/organizer";
import { displayName } from "../../../lib/release";

const mixCount = (tracks: readonly OrganizerTrack[]) => tracks.reduce((sum, track) => sum + track.bounces.length, 0);

// What deleting a release takes with it: an imported release's audio copies (the mixes that own
// their file) go too, and a shared release's link is turned off first.
export function deleteReleaseTexts(release: OrganizerProject, t: T, shared = false) {
  const name = displayName(release);
  const tracks = release.tracks.length;
  const mixes = mixCount(release.tracks);
  const copies = release.tracks.reduce((sum, track) => sum + track.bounces.filter((mix) => mix.ownsAudioFile).length, 0);
  return {
    title: t("Delete “{name}”?", { name }),
    removes: [
      ...(shared ? [t("Its share link: Tavrin turns it off first, so no one can play the music from it")] : []),
      tracks === 1 ? t("The release and its {count} track in Tavrin", { count: tracks }) : t("The release and its {count} tracks in Tavrin", { count: tracks }),
      mixes === 1
        ? t("{count} mix listed on it, with their measurements and timed comments", { count: mixes })
        : t("{count} mixes listed on it, with their measurements and timed comments", { count: mixes }),
      ...(copies === 0
        ? []
        : [copies === 1 ? t("The {count} audio file imported with it", { count: copies }) : t("The {count} audio files imported with it", { count: copies })]),
      t("Its cover, notes and dates in Tavrin"),
    ],
    keeps: [
      ...(copies < mixes ? [t("Your exported audio files, in their folders")] : []),
      t("Your Ableton sets, and everything Tavrin captured from them"),
    ],
    failureTitle: t("Couldn't delete “{name}”", { name }),
  };
}

export function removeTrackTexts(track: OrganizerTrack, t: T) {
  const title = track.title.trim() || t("Untitled track");
  const mixes = track.bounces.length;
  return {
    title: t("Remove “{title}” from this release?", { title }),
    removes: [
      mixes === 1
        ? t("The track and its {count} mix in Tavrin, with their measurements and timed comments", { count: mixes })
        : t("The track and its {count} mixes in Tavrin, with their measurements and timed comments", { count: mixes }),
    ],
    keeps: [
      t("The exported audio files, in their folders"),
      track.alsFile ? t("The Ableton set {name}", { name: track.alsFile.name }) : t("Your Ableton sets"),
    ],
    failureTitle: t("Couldn't remove “{title}”", { title }),
  };
}

// "{N tracks}, {M} with a mix" under a release in the list.
export function trackPipsLabel(tracks: readonly OrganizerTrack[], t: T): string {
  const withMix = tracks.filter((track) => track.bounces.length > 0).length;
  return tracks.length === 1
    ? t("{count} track, {mixed} with a mix", { count: 1, mixed: withMix })
    : t("{count} tracks, {mixed} with a mix", { count: tracks.length, mixed: withMix });
}

// What a release package carries besides its page: the comments text, the package name, the
// portable track records, the audio file list and the cover asset.
import type { OrganizerProject } from "../../../lib/organizer";
import { DEFAULT_RELEASE_NAME, longClock, packageFileName, slug, type FinalMix } from "../../../lib/release";
import { compactSummary, type CompactSummary } from "../analysis/waveformText";

export type SharedTrack = FinalMix & { credit?: string };

export type ReleaseFields = Pick<OrganizerProject, "name" | "artist" | "releaseDate" | "notes" | "releaseType" | "coverImageDataUrl">;

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

export function releasePackageName(name: string): string {
  return `${slug(name === "" ? "new-release" : name)}-preview`;
}

export function releaseCommentsText(release: ReleaseFields, tracks: readonly SharedTrack[]): string {
  const lines = [release.name.trim() || DEFAULT_RELEASE_NAME, release.artist.trim() || "Unknown artist", release.releaseDate.trim(), ""];
  if (release.notes.trim() !== "") lines.push("RELEASE NOTES", release.notes.trim(), "");
  lines.push("TRACK COMMENTS", "");
  tracks.forEach((track, i) => {
    lines.push(
      `${String(i + 1).padStart(2, "0")} - ${track.title}`,
      `Exported mix: ${packageFileName(i, track.title, track.bounce.fileName)}`,
      `Source mix: ${track.bounce.fileName}`,
      `Track notes: ${track.comment.trim() || "None"}`,
    );
    const comments = track.bounce.timedComments
      .filter((c) => c.text.trim() !== "")
      .map((c, order) => ({ c, order }))
      .sort((a, b) => a.c.timeSec - b.c.timeSec || a.order - b.order)
      .map(({ c }) => `  [${longClock(c.timeSec)}] ${c.text.trim()}`);
    if (comments.length === 0) lines.push("Timestamped comments: None");
    else lines.push("Timestamped comments:", ...comments);
    lines.push("");
  });
  return `${lines.join("\r\n").trimEnd()}\r\n`;
}

export interface PortableTrack {
  title: string;
  durationSec: number;
  audioFileName: string;
  peaks: number[];
  waveformChannels?: string[];
  waveformPoints?: number;
  volume: number;
  credit?: string;
  alternate?: { label: string; audioFileName: string; peaks: number[]; waveformChannels?: string[]; waveformPoints?: number; audioUrl?: string };
  audioUrl?: string;
  notes?: string;
  timedComments?: { timeSec: number; text: string }[];
}

export function portableTracks(tracks: readonly SharedTrack[]): PortableTrack[] {
  return tracks.map((track, i) => {
    const mix = track.bounce;
    const portable: PortableTrack = {
      title: track.title,
      durationSec: mix.durationSec,
      audioFileName: packageFileName(i, track.title, mix.fileName),
      peaks: mix.peaks,
      waveformChannels: mix.waveformChannels,
      waveformPoints: mix.waveformPoints,
      volume: mix.volume,
    };
    if (track.credit !== undefined) portable.credit = track.credit;
    const alt = track.alternate;
    if (alt && alt.bounce.sourcePath) {
      portable.alternate = {
        label: alt.label,
        audioFileName: packageFileName(i, `${track.title} (${alt.label})`, alt.bounce.fileName),
        peaks: alt.bounce.peaks,
        waveformChannels: alt.bounce.waveformChannels,
        waveformPoints: alt.bounce.waveformPoints,
      };
    }
    return portable;
  });
}

export interface PackageAudioFile {
  sourcePath: string | undefined;
  outputName: string;
}

export function packageAudioFiles(tracks: readonly SharedTrack[], portable: readonly PortableTrack[]): PackageAudioFile[] {
  const finals = tracks.map((t, i) => ({ sourcePath: t.bounce.sourcePath, outputName: portable[i].audioFileName }));
  const alternates = tracks.flatMap((t, i) => {
    const alt = portable[i].alternate;
    const source = t.alternate?.bounce.sourcePath;
    return alt && source ? [{ sourcePath: source, outputName: alt.audioFileName }] : [];
  });
  return [...finals, ...alternates];
}

export interface CoverAsset {
  fileName: string;
  bytes: number[];
}

const COVER = /^data:image\/(webp|png|jpeg);base64,([A-Za-z0-9+/=\s]+)$/;

export function coverAssetFromDataUrl(dataUrl: string | undefined | null): CoverAsset | null {
  const m = dataUrl ? COVER.exec(dataUrl) : null;
  if (!m) return null;
  let binary: string;
  try {
    binary = atob(m[2].replace(/\s/g, ""));
  } catch {
    return null;
  }
  return { fileName: `cover.${m[1] === "jpeg" ? "jpg" : m[1]}`, bytes: Array.from(binary, (c) => c.charCodeAt(0)) };
}

// The page's waveform of a track or its alternate: at most 1024 byte pairs.
export function pageWaveformLevels(track: Pick<PortableTrack, "peaks" | "waveformChannels" | "waveformPoints">): CompactSummary {
  return compactSummary(track, 1024);
}

// "manifest.json": the release as another copy of Tavrin imports it.
import type { OrganizerBounce } from "../../../lib/organizer";
import type { PortableTrack, ReleaseFields, SharedTrack } from "./packageTexts";

export const MANIFEST_PEAK_LIMIT = 500;

export function reducePeaks(values: readonly unknown[], limit: number): number[] {
  const kept = values.filter((v): v is number => typeof v === "number" && Number.isFinite(v)).map((v) => Math.min(1, Math.max(0, v)));
  const n = kept.length;
  const reduced =
    n <= limit
      ? kept
      : Array.from({ length: limit }, (_, k) => {
          let top = 0;
          for (let i = Math.floor((k * n) / limit); i < Math.floor(((k + 1) * n) / limit); i++) top = Math.max(top, kept[i]);
          return top;
        });
  return reduced.map((v) => Math.floor(v * 1000 + 0.5) / 1000);
}

export interface ManifestOptions {
  portableTracks: readonly PortableTrack[];
  coverAsset: string | null;
  sourceProducer?: string | null;
  shareId: string;
  exportedAtMs: number;
}

function manifestBounce(mix: OrganizerBounce): Record<string, unknown> {
  const { sourcePath: _path, waveformChannels: _channels, waveformPoints: _points, ...rest } = mix;
  const copy: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(rest)) if (value !== undefined) copy[key] = value;
  copy.peaks = reducePeaks(Array.isArray(mix.peaks) ? mix.peaks : [], MANIFEST_PEAK_LIMIT);
  return copy;
}

export function releaseManifest(releaseId: string, release: ReleaseFields, tracks: readonly SharedTrack[], options: ManifestOptions) {
  const producer = options.sourceProducer?.trim();
  return {
    formatVersion: 1,
    shareId: options.shareId,
    sourceProjectId: releaseId,
    sourceProducer: producer ? producer : null,
    exportedAtMs: options.exportedAtMs,
    name: release.name,
    artist: release.artist,
    releaseDate: release.releaseDate,
    notes: release.notes,
    releaseType: release.releaseType,
    coverAsset: options.coverAsset,
    tracks: tracks.map((track, i) => ({
      sourceTrackId: track.trackId,
      title: track.title,
      comment: track.comment,
      audioAsset: `audio/${options.portableTracks[i].audioFileName}`,
      sourceBounceId: track.bounce.id,
      bounce: manifestBounce(track.bounce),
    })),
  };
}

// Whether a published link still matches the release: a hash over everything a listener meets,
// including the page generator itself (through a page made for a fixed sample).
import type { OrganizerProject } from "../../../lib/organizer";
import type { PortableTrack, SharedTrack } from "../release/packageTexts";
import { releasePageHtml } from "../release/releasePage";

export const LISTENING_COPY_FORMAT = "mp3-320";
// A reserved domain that never resolves: the sample page must not depend on any real address.
export const SAMPLE_BASE_URL = "https://sample.tavrin.invalid/";

const FNV_OFFSET = 0xcbf29ce484222325n;
const FNV_PRIME = 0x100000001b3n;
const MASK = (1n << 64n) - 1n;

// FNV-1a 64 over UTF-16 code units, as 16 lower-case hex digits.
export function fnv1a64Hex(text: string): string {
  let hash = FNV_OFFSET;
  for (let i = 0; i < text.length; i++) hash = ((hash ^ BigInt(text.charCodeAt(i))) * FNV_PRIME) & MASK;
  return hash.toString(16).padStart(16, "0");
}

function samplePageHtml(): string {
  const tracks: PortableTrack[] = [1, 2].map((k) => ({
    title: `Track ${k}`,
    durationSec: 60,
    audioFileName: `${k}.flac`,
    audioUrl: `${SAMPLE_BASE_URL}${k}.flac`,
    peaks: [0.2, 0.6],
    volume: 0.8,
    notes: "Note",
    timedComments: [{ timeSec: 5, text: "Comment" }],
    credit: "1 session",
    alternate: { label: "Version A", audioFileName: `${k}a.flac`, audioUrl: `${SAMPLE_BASE_URL}${k}a.flac`, peaks: [0.3] },
  }));
  const release = { name: "Sample", artist: "Artist", releaseDate: "2026-01-01", notes: "Notes", releaseType: "ep" };
  return releasePageHtml(release, tracks, { coverUrl: `${SAMPLE_BASE_URL}cover.png` });
}

let template: string | null = null;
export function pageTemplateFingerprint(): string {
  template ??= fnv1a64Hex(samplePageHtml());
  return template;
}

type FingerprintRelease = Pick<OrganizerProject, "name" | "artist" | "releaseDate" | "notes" | "releaseType" | "coverImageDataUrl">;

export function releaseShareFingerprint(release: FingerprintRelease, tracks: readonly SharedTrack[]): string {
  const value = [
    LISTENING_COPY_FORMAT,
    pageTemplateFingerprint(),
    release.name.trim(),
    release.artist.trim(),
    release.releaseDate,
    release.notes.trim(),
    release.releaseType,
    release.coverImageDataUrl ?? "",
    tracks.map((t) => [t.trackId, t.title, t.comment, t.bounce.id, t.bounce.volume ?? 1, t.alternate?.bounce.id ?? null, t.credit ?? null]),
  ];
  return fnv1a64Hex(JSON.stringify(value));
}

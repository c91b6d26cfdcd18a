// Publishing a release: local checks (nothing sent), the upload (`share_prepare`), then the page and
// manifest built on the returned media addresses and published (`share_commit`).
import type { OrganizerProject } from "../../../lib/organizer";
import { localShareError, SHARE_BASE_URL } from "../../../lib/sharing";
import { releaseManifest } from "../release/manifest";
import { coverAssetFromDataUrl, packageAudioFiles, portableTracks, type PortableTrack, type SharedTrack } from "../release/packageTexts";
import { releasePageHtml } from "../release/releasePage";
import { releaseShareFingerprint, SAMPLE_BASE_URL } from "./fingerprint";
import { SHARE_MANIFEST_LIMIT, SHARE_PAGE_LIMIT, sharePreconditionMessage, shareSizeError, type Translate } from "./shareRules";

export interface ShareLink {
  projectId: string;
  shareId: string;
  url: string;
  version: number | null;
  publishedAtMs: number | null;
  fingerprint: string | null;
}

export interface ShareStatus {
  configured: boolean;
  link: ShareLink | null;
}

interface PrepareResult {
  shareId: string;
  url: string;
  audio: { entryName: string; mediaUrl: string }[];
  coverUrl: string | null;
}

export type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

// Stands in for every media address while sizes are measured, before anything is uploaded.
const serviceBase = (SHARE_BASE_URL || SAMPLE_BASE_URL).replace(/\/+$/, "");
export const SAMPLE_MEDIA_URL = `${serviceBase}/m/stream/${"0".repeat(64)}.mp3`;
const SAMPLE_SHARE_ID = "0".repeat(22);

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

// The page and the manifest as measured with stand-in addresses; throws the first that is too large.
export function checkShareSizes(page: string, manifest: string): void {
  const pageSize = utf8Length(page);
  if (pageSize > SHARE_PAGE_LIMIT) throw shareSizeError("player page", pageSize, SHARE_PAGE_LIMIT);
  const manifestSize = utf8Length(manifest);
  if (manifestSize > SHARE_MANIFEST_LIMIT) throw shareSizeError("release description", manifestSize, SHARE_MANIFEST_LIMIT);
}

export interface ShareRequest {
  releaseId: string;
  release: OrganizerProject;
  tracks: readonly SharedTrack[];
  senderLabel: string;
  invoke: Invoke;
  onPublishing: () => void;
  now?: () => number;
  t?: Translate;
}

function withAddresses(portable: readonly PortableTrack[], address: (fileName: string) => string | undefined): PortableTrack[] {
  return portable.map((track) => {
    const alternateUrl = track.alternate && address(track.alternate.audioFileName);
    const { alternate, ...rest } = track;
    return {
      ...rest,
      audioUrl: address(track.audioFileName),
      ...(alternate && alternateUrl ? { alternate: { ...alternate, audioUrl: alternateUrl } } : {}),
    };
  });
}

export async function shareRelease(request: ShareRequest): Promise<ShareLink> {
  const { releaseId, release, tracks, senderLabel, invoke, now = Date.now } = request;
  const blocked = sharePreconditionMessage(release, tracks, request.t);
  if (blocked) throw localShareError(blocked);

  const portable = portableTracks(tracks);
  const cover = coverAssetFromDataUrl(release.coverImageDataUrl);
  const manifestText = (shareId: string, built: readonly PortableTrack[]) =>
    JSON.stringify(
      releaseManifest(releaseId, release, tracks, { portableTracks: built, coverAsset: cover?.fileName ?? null, sourceProducer: senderLabel, shareId, exportedAtMs: now() }),
    );

  const samplePage = releasePageHtml(release, withAddresses(portable, () => SAMPLE_MEDIA_URL), { coverUrl: cover ? SAMPLE_MEDIA_URL : null });
  checkShareSizes(samplePage, manifestText(SAMPLE_SHARE_ID, portable));

  const prepared = await invoke<PrepareResult>("share_prepare", { projectId: releaseId, cover, files: packageAudioFiles(tracks, portable) });
  const addresses = new Map(prepared.audio.map((a) => [a.entryName, a.mediaUrl]));
  const address = (fileName: string) => addresses.get(`audio/${fileName}`);
  const missing = portable.find((track) => !address(track.audioFileName));
  if (missing) throw localShareError(`${missing.title} was not uploaded. Try again.`);
  const published = withAddresses(portable, address);

  const html = releasePageHtml(release, published, { coverUrl: prepared.coverUrl });
  const manifest = manifestText(prepared.shareId, published);
  request.onPublishing();
  return invoke<ShareLink>("share_commit", { projectId: releaseId, html, manifest, fingerprint: releaseShareFingerprint(release, tracks) });
}

// How a release, its mixes and its package files are named, the same on every screen, page and package.
import type { OrganizerBounce, OrganizerProject, OrganizerTrack } from "../organizer/types";

export const DEFAULT_RELEASE_NAME = "New release";

export function fileStem(path: string): string {
  const segment = path.split(/[/\\]/).pop() ?? "";
  const dot = segment.lastIndexOf(".");
  return (dot > 0 ? segment.slice(0, dot) : segment).trim();
}

function finalBounce(track: OrganizerTrack): OrganizerBounce | undefined {
  return track.bounces.find((b) => b.id === track.finalBounceId);
}

// Release names compared across screens (a project named like a release): lower case, accents
// dropped, every run of other characters than a–z and 0–9 one blank.
export function releaseNameKey(name: string): string {
  return name
    .toLowerCase()
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .replace(/[^a-z0-9]+/g, " ")
    .trim();
}

export function nameFromMixes(project: Pick<OrganizerProject, "tracks">): string | undefined {
  for (const track of project.tracks) {
    const bounce = finalBounce(track) ?? track.bounces[0];
    const stem = bounce ? fileStem(bounce.fileName) : "";
    if (stem !== "") return stem;
  }
  return undefined;
}

export function displayName(project: Pick<OrganizerProject, "name" | "tracks">): string {
  return project.name.trim() || nameFromMixes(project) || DEFAULT_RELEASE_NAME;
}

// Keeps a single's name and its first track's title in step; returns the edited release itself
// when neither changes, so the caller saves nothing.
export function applyNamingRule(next: OrganizerProject, previous?: OrganizerProject): OrganizerProject {
  const nameEdited = previous !== undefined && previous.name !== next.name;
  const single = next.releaseType === "single" && next.tracks.length > 0;
  const firstTitle = next.tracks[0]?.title ?? "";
  let name = next.name;
  let title = firstTitle;

  if (single && previous && firstTitle !== (previous.tracks[0]?.title ?? "") && !nameEdited && firstTitle.trim() !== "") {
    name = firstTitle;
  }
  if (name.trim() === "" && !nameEdited) name = nameFromMixes(next) ?? name;
  if (single && name.trim() !== "" && name !== title) {
    const retitle =
      title.trim() === "" || (previous !== undefined && (name !== previous.name || previous.releaseType !== "single"));
    if (retitle) title = name;
  }

  if (name === next.name && title === firstTitle) return next;
  const tracks = title === firstTitle ? next.tracks : [{ ...next.tracks[0], title }, ...next.tracks.slice(1)];
  return { ...next, name, tracks };
}

export function versionLetter(position: number): string {
  return position >= 0 && position < 26 ? String.fromCharCode(65 + position) : String(position + 1);
}

// The release is labelled what the producer made it: an album down to one track is still an album.
// It plays as a whole (album controls) when it is no single and has more than one track; otherwise
// each track plays from its own row.
export function playsAsWhole(type: string, trackCount: number): boolean {
  return type !== "single" && trackCount > 1;
}

export function typeLabel(type: string): string {
  return type === "ep" ? "EP" : type === "single" ? "Single" : "Album";
}

export interface FinalMix {
  trackId: string;
  title: string;
  comment: string;
  bounce: OrganizerBounce;
  alternate?: { bounce: OrganizerBounce; label: string };
}

export function finalMixes(project: Pick<OrganizerProject, "tracks">): FinalMix[] {
  const entries: FinalMix[] = [];
  project.tracks.forEach((track, position) => {
    if (track.includeInExport === false) return;
    const bounce = finalBounce(track);
    if (!bounce) return;
    const entry: FinalMix = {
      trackId: track.id,
      title: track.title.trim() || `Track ${position + 1}`,
      comment: track.comment ?? "",
      bounce,
    };
    const altId = track.shareAlternateBounceId;
    const altIndex = altId && altId !== bounce.id ? track.bounces.findIndex((b) => b.id === altId) : -1;
    if (altIndex >= 0) entry.alternate = { bounce: track.bounces[altIndex], label: `Version ${versionLetter(altIndex)}` };
    entries.push(entry);
  });
  return entries;
}

export function slug(text: string): string {
  const ascii = text.normalize("NFKD").replace(/[^\x00-\x7f]/g, "");
  const dashed = ascii
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return dashed.slice(0, 72) || "track";
}

const utf8 = new TextEncoder();
const byteLength = (text: string) => utf8.encode(text).length;
const PACKAGE_NAME_BUDGET = 120;

function extensionOf(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  const ext = dot >= 0 ? fileName.slice(dot + 1).toLowerCase() : "";
  return /^[a-z0-9]{1,5}$/.test(ext) ? ext : "wav";
}

function cleanTitle(title: string): string {
  return title
    .normalize("NFC")
    .replace(/[<>:"/\\|?*\x00-\x1f\x7f]/g, " ")
    .replace(/\.{2,}/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/^[. ]+|[. ]+$/g, "");
}

// The name of a track's audio inside a package: "NN - Title.ext", at most 120 bytes of UTF-8.
export function packageFileName(position: number, title: string, fileName: string): string {
  const ext = extensionOf(fileName);
  const number = String(position + 1).padStart(2, "0");
  const room = PACKAGE_NAME_BUDGET - byteLength(`${number} - .${ext}`);
  let taken = "";
  let used = 0;
  for (const char of cleanTitle(title)) {
    const size = byteLength(char);
    if (used + size > room) break;
    taken += char;
    used += size;
  }
  const fitted = taken.trim().replace(/[. ]+$/, "") || `Track ${position + 1}`;
  return `${number} - ${fitted}.${ext}`;
}

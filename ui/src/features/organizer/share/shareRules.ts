// The share panel's sentences and limits, as plain functions. Each takes the translator last, so
// tests read the English.
import { fill, type Values } from "../../../lib/i18n";
import type { Take } from "../../../lib/types";
import { sittings } from "../../../lib/history";
import { largestUnit } from "../../../lib/release";
import { localShareError, type ShareFailure } from "../../../lib/sharing";
import type { SharedTrack } from "../release/packageTexts";

export const SHARE_PAGE_LIMIT = 1_048_576;
export const SHARE_MANIFEST_LIMIT = 262_144;
export const PHONE_POLL_INTERVAL_MS = 3000;

export type Translate = (text: string, values?: Values) => string;
const english: Translate = (text, values) => fill(text, values);

export function sharePreconditionMessage(
  release: { name: string; artist: string },
  tracks: readonly SharedTrack[],
  t: Translate = english,
): string | null {
  if (tracks.length === 0) return t("Mark a final version on at least one track to share this release.");
  const unlocated = tracks.filter((track) => !track.bounce.sourcePath).length;
  if (unlocated > 0)
    return t(unlocated === 1 ? "{n} final mix must be located before sharing." : "{n} final mixes must be located before sharing.", { n: unlocated });
  const noName = release.name.trim() === "";
  const noArtist = release.artist.trim() === "";
  if (noName && noArtist) return t("Add a release name and an artist before sharing.");
  if (noName) return t("Add a release name before sharing.");
  if (noArtist) return t("Add an artist before sharing.");
  return null;
}

// The same message under a published link.
export function forPublishedLink(message: string, t: Translate = english): string {
  const ending = t("before sharing.");
  return message.endsWith(ending) ? message.slice(0, -ending.length) + t("before updating this link.") : message;
}

export function shareSizeError(what: "player page" | "release description", size: number, limit: number): ShareFailure {
  return localShareError(
    `This release's ${what} is ${Math.ceil(size / 1024)} KB, over the ${limit / 1024} KB a share link can hold. Try sharing fewer tracks.`,
  );
}

export interface ShareProgress {
  projectId: string;
  stage: string;
  done: number;
  total: number;
}

export function shareProgressText(progress: ShareProgress | null, t: Translate = english): string {
  if (!progress) return t("Starting...");
  const { stage, done, total } = progress;
  if (stage === "preparing") return t("Preparing {n} of {total}...", { n: Math.min(done + 1, total), total });
  if (total === 0 || done >= total) return t("Publishing...");
  return t("Uploading {n} of {total}...", { n: done + 1, total });
}

const samePath = (path: string) => path.replace(/\\/g, "/").toLowerCase();

// "2 sessions · 3h": the sittings spent on the track's set (or its whole project), overlaps once.
export function trackTimeCredit(setPath: string | null | undefined, takes: readonly Take[], t: Translate = english): string | null {
  if (!setPath) return null;
  const wanted = samePath(setPath);
  const matching = takes.filter((take) => take.als_path !== null && samePath(take.als_path) === wanted);
  if (matching.length === 0) return null;
  const projects = new Set(matching.map((take) => take.project_id).filter((id): id is string => !!id));
  const counted = projects.size > 0 ? takes.filter((take) => take.project_id !== null && projects.has(take.project_id)) : matching;
  const spans = sittings([...counted]).map((s) => [s.start_ms, s.end_ms] as const);
  if (spans.length === 0) return null;
  spans.sort((a, b) => a[0] - b[0]);
  let total = 0;
  let [start, end] = spans[0];
  for (const [s, e] of spans.slice(1)) {
    if (s > end) {
      total += end - start;
      [start, end] = [s, e];
    } else end = Math.max(end, e);
  }
  total += end - start;
  const sessions = t(spans.length === 1 ? "{n} session" : "{n} sessions", { n: spans.length.toLocaleString() });
  return `${sessions} · ${largestUnit(total)}`;
}

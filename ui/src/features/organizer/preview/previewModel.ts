// What the release preview shows and keeps, as plain functions: its entries with credits, the
// notes on tracks left out, the head's line, versions for A/B and the stored resume position.
import type { OrganizerProject, OrganizerTrack } from "../../../lib/organizer";
import type { Take } from "../../../lib/types";
import { finalMixes, longClock, versionLetter } from "../../../lib/release";
import type { SharedTrack } from "../release/packageTexts";
import { trackTimeCredit, type Translate } from "../share/shareRules";
import { fill } from "../../../lib/i18n";

const english: Translate = (text, values) => fill(text, values);

export function previewEntries(release: OrganizerProject, takes: readonly Take[], t: Translate = english): SharedTrack[] {
  const entries = finalMixes(release);
  if (!release.shareShowTime) return entries;
  return entries.map((entry) => {
    const track = release.tracks.find((tr) => tr.id === entry.trackId);
    const credit = trackTimeCredit(track?.alsFile?.path, takes, t);
    return credit ? { ...entry, credit } : entry;
  });
}

// Included tracks without a final mix, and tracks left out of the release.
export function missingCounts(release: OrganizerProject): { noFinal: number; hidden: number } {
  const included = release.tracks.filter((tr) => tr.includeInExport !== false);
  return {
    noFinal: included.filter((tr) => !tr.bounces.some((b) => b.id === tr.finalBounceId)).length,
    hidden: release.tracks.length - included.length,
  };
}

export function missingNotes({ noFinal, hidden }: { noFinal: number; hidden: number }, t: Translate = english): string[] {
  const notes: string[] = [];
  if (noFinal > 0) notes.push(t(noFinal === 1 ? "{n} track left out: no final version yet." : "{n} tracks left out: no final version yet.", { n: noFinal }));
  if (hidden > 0) notes.push(t(hidden === 1 ? "{n} track is hidden from this release." : "{n} tracks are hidden from this release.", { n: hidden }));
  return notes;
}

export function releaseYear(date: string): string {
  if (!date.trim()) return "";
  const noon = new Date(`${date.trim()}T12:00:00`);
  return Number.isNaN(noon.getTime()) ? "" : String(noon.getFullYear());
}

// "3 tracks · 2026 · 12:04".
export function headLine(release: OrganizerProject, entries: readonly SharedTrack[], t: Translate = english): string {
  const count = t(entries.length === 1 ? "{n} track" : "{n} tracks", { n: entries.length });
  const total = entries.reduce((sum, e) => sum + (Number.isFinite(e.bounce.durationSec) ? e.bounce.durationSec : 0), 0);
  return [count, releaseYear(release.releaseDate), total > 0 ? longClock(total) : ""].filter(Boolean).join(" · ");
}

export interface Version {
  id: string;
  label: string;
}

// Every mix of the track but the final one, named by its position.
export function earlierVersions(track: OrganizerTrack): Version[] {
  return track.bounces.flatMap((b, i) => (b.id === track.finalBounceId ? [] : [{ id: b.id, label: `Version ${versionLetter(i)}` }]));
}

export function withAlternate(release: OrganizerProject, trackId: string, alternateId: string | null): OrganizerProject {
  return {
    ...release,
    tracks: release.tracks.map((tr) => {
      if (tr.id !== trackId) return tr;
      const { shareAlternateBounceId: _old, ...rest } = tr;
      return alternateId ? { ...rest, shareAlternateBounceId: alternateId } : rest;
    }),
  };
}

export const RESUME_KEY_PREFIX = "tavrin-preview-resume:";
export const RESUME_WRITE_INTERVAL_MS = 2000;

export interface ResumePosition {
  trackId: string;
  fraction: number;
}

export function readResume(stored: string | null): ResumePosition | null {
  if (!stored) return null;
  try {
    const value = JSON.parse(stored) as unknown;
    if (!value || typeof value !== "object") return null;
    const { trackId, fraction } = value as Record<string, unknown>;
    return typeof trackId === "string" && typeof fraction === "number" && Number.isFinite(fraction) ? { trackId, fraction } : null;
  } catch {
    return null;
  }
}

// Keys the page answers, unless the focus is on something that takes them itself.
export function previewKeyApplies(event: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "altKey">, focused: Element | null): boolean {
  if (event.metaKey || event.ctrlKey || event.altKey) return false;
  if (event.key === "Escape") return true;
  if (!focused) return true;
  const tag = focused.tagName;
  return !(
    ["BUTTON", "INPUT", "TEXTAREA", "SELECT", "A"].includes(tag) ||
    (focused as HTMLElement).isContentEditable ||
    focused.getAttribute("role") === "slider"
  );
}

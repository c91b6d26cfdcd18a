// The "Supporting record" list: each evidence item's heading, a detail that does not repeat it,
// time labels only where they change, and runs of identical items shown once with a count.

import type { EvidenceItem } from "../../lib/report-model";
import { date_time, same_day, time_text } from "./dates";
import type { ItemPage, ItemsAnswer } from "./view";

export const PAGE = 50;

const subject_parts = (subject: string) =>
  subject
    .split(" · ")
    .map((p) => p.trim())
    .filter(Boolean);

export function heading_of(item: Pick<EvidenceItem, "track" | "subject">): string {
  const track = item.track?.trim() || "Set-wide";
  const rest = subject_parts(item.subject).filter((p) => p.toLowerCase() !== track.toLowerCase());
  return [track, ...rest].join(" · ");
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const AUDIO_EXTENSION = /\.(wav|wave|aif|aiff|flac|mp3|ogg|m4a|aac|alac)$/i;
const NUMBER_DASH = /^\d+\s*-\s*/;
const FILLER = new Set(["to", "from", "on", "in", "at", "for", "with", "the", "a", "an"]);

// Every form of a name that the detail may repeat: as given, without "12 - ", without an audio extension.
function forms(name: string): string[] {
  const out = new Set<string>([name]);
  const bare = name.replace(NUMBER_DASH, "");
  out.add(bare);
  for (const n of [name, bare]) out.add(n.replace(AUDIO_EXTENSION, ""));
  return [...out].map((s) => s.trim()).filter((s) => s.length >= 3);
}

function remove_whole(text: string, phrase: string): string {
  // Whole words: not glued to a letter or digit on either side.
  const re = new RegExp(`(?<![\\p{L}\\p{N}])${escape(phrase)}(?![\\p{L}\\p{N}])`, "giu");
  return text.replace(re, " ");
}

export function trimmed_detail(detail: string, heading: string, subject: string): string | undefined {
  const names = new Set<string>();
  for (const whole of [heading, subject]) {
    for (const f of forms(whole)) names.add(f);
    for (const part of subject_parts(whole)) for (const f of forms(part)) names.add(f);
  }
  let text = detail;
  for (const name of [...names].sort((a, b) => b.length - a.length)) text = remove_whole(text, name);
  const words = text
    .replace(/\s+/g, " ")
    .trim()
    .split(" ")
    .filter((w) => w !== "");
  // Separators left at either end by a removed name go too.
  const loose = (w: string) => FILLER.has(w.toLowerCase()) || /^[·:,;–—-]+$/.test(w);
  while (words.length && loose(words[0])) words.shift();
  while (words.length && loose(words[words.length - 1])) words.pop();
  if (words.length === 0) return undefined;
  if (words.length === 1 && heading.toLowerCase().includes(words[0].toLowerCase())) return undefined;
  return words.join(" ");
}

export interface RecordRow {
  item: EvidenceItem;
  heading: string;
  detail?: string;
  time?: string;
  repeat: number;
}

// Items oldest first; a time label only when the time (or the day) changes; repeats folded.
export function record_rows(items: EvidenceItem[]): RecordRow[] {
  const sorted = [...items].sort((a, b) => a.atMs - b.atMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const rows: RecordRow[] = [];
  let last_time: string | undefined;
  let last_at: number | undefined;
  for (const item of sorted) {
    const heading = heading_of(item);
    const detail = trimmed_detail(item.detail, heading, item.subject);
    let time: string | undefined;
    if (last_at === undefined || !same_day(last_at, item.atMs)) time = date_time(item.atMs);
    else if (time_text(item.atMs) !== last_time) time = time_text(item.atMs);
    last_at = item.atMs;
    last_time = time_text(item.atMs);
    const prev = rows[rows.length - 1];
    if (prev && time === undefined && prev.heading === heading && prev.detail === detail && prev.item.position === item.position) {
      prev.repeat++;
      continue;
    }
    rows.push({ item, heading, detail, time, repeat: 1 });
  }
  return rows;
}

// ---- the list a page at a time ------------------------------------------------------------

// The most items one ask may take (the core refuses more).
export const MOST_ITEMS_ASKED = 1000;

// The first items of a selection, as far as they were asked for, in the list's order; `total` the
// selection's count and `shared` whether all of it has one track and subject.
export type HeldItems = ItemsAnswer;

const whole = (held: HeldItems) => held.items.length >= held.total;

// The rows of the held items that are complete: the last row's repeats may go on in the items not
// asked for yet, so it waits for them (a count never splits) unless the selection is held whole.
export function complete_rows(held: HeldItems): RecordRow[] {
  const rows = record_rows(held.items);
  return whole(held) ? rows : rows.slice(0, -1);
}

// The rows not shown yet: each held row beyond the shown ones, and each item not asked for (as a row
// of its own until it is held and folded), so the count is exact once the selection is held whole.
export function rows_remaining(held: HeldItems, shown: number): number {
  return Math.max(0, record_rows(held.items).length - shown) + Math.max(0, held.total - held.items.length);
}

// The held items with more asked for, until `rows` rows are complete or the selection is held whole.
// An ask takes what the rows need and the item after them; a long run of repeats, twice as much each
// time it still goes on.
export async function held_rows(ask: (page: ItemPage) => Promise<ItemsAnswer>, held: HeldItems | null, rows: number): Promise<HeldItems> {
  let out = held;
  let size = PAGE + 1;
  while (out === null || (!whole(out) && complete_rows(out).length < rows)) {
    const offset = out?.items.length ?? 0;
    const answer = await ask({ offset, limit: Math.min(MOST_ITEMS_ASKED, Math.max(size, rows + 1 - offset)) });
    out = { items: out ? out.items.concat(answer.items) : answer.items, total: answer.total, shared: answer.shared };
    // The selection changed under the asks (a take rebuilt): what is held is all there is to show.
    if (answer.items.length === 0) return { ...out, total: out.items.length };
    size *= 2;
  }
  return out;
}

// What the core's export preview holds, and the small rules the dialog draws it by: sizes, counted
// words, ticking and when the export button may be pressed.

export interface SetChoice {
  path: string;
  name: string;
  savedAtMs: number | null;
  newest: boolean;
  chosen: boolean;
}

export interface ExportFile {
  name: string;
  source: string;
  zipPath: string;
  size: number;
  inProject: boolean;
  kind: "sample" | "device" | "other" | string;
}

export interface MissingFile {
  name: string;
  writtenPath: string;
  sets: string[];
}

export interface ExportPlugin {
  name: string;
  format: string;
  tracks: string[];
  presets: string[];
  sets: string[];
}

export interface ExportRack {
  name: string;
  tracks: string[];
  devices: { name: string; kind: string }[];
  sets: string[];
}

export interface OutsideFile {
  path: string;
  reason: string;
}

export interface StaysOut {
  otherSets: string[];
  unusedAudio: string[];
  outsideFiles?: OutsideFile[];
  backups: number;
  truncated: boolean;
}

export interface ExportPreview {
  projectName: string;
  sets: string[];
  choices: SetChoice[];
  files: ExportFile[];
  missing: MissingFile[];
  plugins: ExportPlugin[];
  racks: ExportRack[];
  staysOut: StaysOut;
  totalBytes: number;
  openInLive: string | null;
}

export interface ExportResult {
  zipPath: string;
  setCount: number;
  fileCount: number;
  totalBytes: number;
}

export const STAYS_OUT_SHOWN = 5;

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

// A part kilobyte or megabyte counts as a whole one, so a small file never reads as nothing.
export function size_text(bytes: number): string {
  if (bytes >= GB) return `${(bytes / GB).toFixed(1)} GB`;
  if (bytes >= MB) return `${Math.ceil(bytes / MB)} MB`;
  if (bytes > 0) return `${Math.ceil(bytes / KB)} KB`;
  return "0 KB";
}

// "1 file", "2 files": the word as given for exactly one, with "s" otherwise.
export function counted(count: number, word: string): string {
  return `${count} ${plural(count, word)}`;
}

export function plural(count: number, word: string): string {
  return count === 1 ? word : `${word}s`;
}

export function same_list(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((path, i) => path === b[i]);
}

// Ticking appends a path not chosen and removes a chosen one, but the last set always stays (the same
// list comes back, so nothing is read again).
export function toggle_choice(chosen: string[], path: string): string[] {
  if (!chosen.includes(path)) return [...chosen, path];
  if (chosen.length === 1) return chosen;
  return chosen.filter((p) => p !== path);
}

export interface ExportButtonState {
  preview: ExportPreview | null;
  previewFor: readonly string[] | null;
  chosen: readonly string[];
  reading: boolean;
  exporting: boolean;
}

// Only a preview of exactly what is ticked now may be exported, and never while something runs.
export function can_export(s: ExportButtonState): boolean {
  return s.preview !== null && s.previewFor !== null && same_list(s.previewFor, s.chosen) && !s.reading && !s.exporting;
}

export function several_sets(preview: ExportPreview): boolean {
  return preview.sets.length > 1;
}

export function missing_title(preview: ExportPreview): string {
  const count = preview.missing.length;
  const who = several_sets(preview) ? "these sets play" : "this set plays";
  const verb = count === 1 ? "is" : "are";
  return `${counted(count, "file")} ${who} ${verb} missing on this computer`;
}

export function success_message(preview: ExportPreview, result: ExportResult): string {
  const what = result.setCount === 1 ? (preview.sets[0] ?? "") : `${result.setCount} sets from ${preview.projectName}`;
  return `Exported ${what} with ${counted(result.fileCount, "file")}. Every file was checked against the original.`;
}

export interface WhatGoesIn {
  samples: number;
  fromProject: number;
  fromElsewhere: number;
  devices: number;
  others: number;
}

export function what_goes_in(files: readonly ExportFile[]): WhatGoesIn {
  const samples = files.filter((f) => f.kind === "sample");
  const devices = files.filter((f) => f.kind === "device").length;
  const fromProject = samples.filter((f) => f.inProject).length;
  return {
    samples: samples.length,
    fromProject,
    fromElsewhere: samples.length - fromProject,
    devices,
    others: files.length - samples.length - devices,
  };
}

export function samples_line(w: WhatGoesIn): string {
  let line = `${w.fromProject} from this project, ${w.fromElsewhere} from elsewhere on your drive`;
  if (w.devices > 0) line += `, plus ${w.devices} Max for Live ${plural(w.devices, "device")}`;
  if (w.others > 0) line += `, plus ${w.others} other ${plural(w.others, "file")}`;
  return line;
}

export function backups_sentence(backups: number): string {
  return backups > 0 ? ` The ${backups} ${plural(backups, "backup")} in the Backup folder aren't offered.` : "";
}

export function stays_out_shown(s: StaysOut): boolean {
  return s.otherSets.length > 0 || s.unusedAudio.length > 0 || s.backups > 0 || (s.outsideFiles?.length ?? 0) > 0;
}

// The reply is the core's own record; a reply of another shape is refused rather than half drawn.
export function read_preview(reply: unknown): ExportPreview {
  const p = reply as ExportPreview | null;
  if (
    !p ||
    typeof p !== "object" ||
    typeof p.projectName !== "string" ||
    !Array.isArray(p.sets) ||
    !Array.isArray(p.choices) ||
    !Array.isArray(p.files) ||
    !Array.isArray(p.missing) ||
    !Array.isArray(p.plugins) ||
    !Array.isArray(p.racks) ||
    !p.staysOut ||
    typeof p.staysOut !== "object" ||
    !Array.isArray(p.staysOut.otherSets) ||
    !Array.isArray(p.staysOut.unusedAudio)
  ) {
    throw "Tavrin's reader returned an export preview it couldn't read.";
  }
  return p;
}

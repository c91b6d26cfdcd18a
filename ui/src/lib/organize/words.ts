// Small texts the organize flow and the notices share: path names, folder comparison, sizes and counts.

import type { T } from "../i18n";

// The last component once trailing "/" and "\" are removed.
export function path_name(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, "");
  const parts = trimmed.split(/[\\/]/);
  return parts[parts.length - 1] || trimmed;
}

// Runs of "/" and "\" read as one "/", no trailing "/", lower case.
export function folder_key(path: string): string {
  return path.replace(/[\\/]+/g, "/").replace(/\/$/, "").toLowerCase();
}

export const same_folder = (a: string, b: string) => folder_key(a) === folder_key(b);

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

export function size_text(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  if (bytes >= MIB) return `${Math.ceil(bytes / MIB)} MB`;
  if (bytes > 0) return `${Math.ceil(bytes / KIB)} KB`;
  return "0 KB";
}

// Counted words: the table holds "{n} set" and "{n} sets"; the number takes the language's grouping.
export type Noun = readonly [one: string, many: string];

export const NOUNS = {
  set: ["{n} set", "{n} sets"],
  song: ["{n} song", "{n} songs"],
  backup: ["{n} backup", "{n} backups"],
  projectFolder: ["{n} project folder", "{n} project folders"],
  sample: ["{n} sample", "{n} samples"],
  sharedSample: ["{n} shared sample", "{n} shared samples"],
  file: ["{n} file", "{n} files"],
  soundAndFile: ["{n} sound and file", "{n} sounds and files"],
} as const satisfies Record<string, Noun>;

export function counted(t: T, language: string, n: number, noun: Noun): string {
  return t(n === 1 ? noun[0] : noun[1], { n: n.toLocaleString(language) });
}

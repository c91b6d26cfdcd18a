// The Key & BPM rows: newest first, read one at a time, kept for the run of the page so that
// leaving and re-entering the surface loses nothing.
import type { Reading } from "./reader/reading";

export type RowSource = { kind: "file"; file: File } | { kind: "path"; path: string };
export type RowStatus = "waiting" | "reading" | "done" | "failed";
export type Row = {
  id: number;
  fileName: string;
  source: RowSource;
  group: string | null;
  status: RowStatus;
  problem: string | null;
  reading: Reading | null;
  shift: -1 | 0 | 1;
};

export type ReadRow = (row: Row) => Promise<Reading>;
export type Announce = (text: string) => void;

const AUDIO_NAME = /\.(wav|wave|aif|aiff|flac|mp3|m4a|aac|ogg|oga|opus|webm)$/i;
export const isAudioFile = (file: { name: string; type: string }) => file.type.startsWith("audio/") || AUDIO_NAME.test(file.name);

let rows: Row[] = [];
let nextId = 1;
const started = new Set<number>();
const listeners = new Set<() => void>();
let reader: { read: ReadRow; announce: Announce; summary: (name: string, reading: Reading) => string } | null = null;

const changed = () => listeners.forEach((l) => l());
const update = (id: number, patch: Partial<Row>) => {
  rows = rows.map((r) => (r.id === id ? { ...r, ...patch } : r));
  changed();
};

export const keyBpmRows = () => rows;
export function subscribeKeyBpm(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Connects the mounted screen's reader; a row left "reading" by an earlier visit waits again. */
export function attachReader(read: ReadRow, announce: Announce, summary: (name: string, reading: Reading) => string): () => void {
  reader = { read, announce, summary };
  rows = rows.map((r) => (r.status === "reading" ? { ...r, status: "waiting" } : r));
  for (const r of rows) if (r.status === "waiting") started.delete(r.id);
  changed();
  pump();
  return () => {
    reader = null;
  };
}

function pump() {
  if (!reader || rows.some((r) => r.status === "reading")) return;
  const next = rows.find((r) => r.status === "waiting" && !started.has(r.id));
  if (!next) return;
  started.add(next.id);
  const current = reader;
  update(next.id, { status: "reading" });
  current
    .read(next)
    .then((reading) => {
      if (!rows.some((r) => r.id === next.id)) return;
      update(next.id, { status: "done", reading });
      current.announce(current.summary(next.fileName, reading));
    })
    .catch((error: unknown) => {
      if (!rows.some((r) => r.id === next.id)) return;
      update(next.id, { status: "failed", problem: error instanceof Error ? error.message : String(error) });
      current.announce(next.fileName + ": couldn't be read");
    })
    .finally(() => pump());
}

const newRow = (fileName: string, source: RowSource, group: string | null): Row => ({
  id: nextId++, fileName, source, group, status: "waiting", problem: null, reading: null, shift: 0,
});

export function addFiles(files: File[]) {
  const added = files.map((file) => {
    const row = newRow(file.name, { kind: "file", file }, null);
    return isAudioFile(file) ? row : { ...row, status: "failed" as const, problem: "Not an audio file." };
  });
  rows = [...added, ...rows];
  changed();
  pump();
}

export type SetSample = { name: string; path: string | null; written_path: string };

/** A set's samples replace an earlier read of the same set, except rows being read. */
export function addSetSamples(setName: string, samples: SetSample[]) {
  const kept = rows.filter((r) => r.group !== setName || r.status === "reading");
  const added = samples.map((s) =>
    s.path
      ? newRow(s.name, { kind: "path", path: s.path }, setName)
      : { ...newRow(s.name, { kind: "path", path: s.written_path }, setName), status: "failed" as const, problem: "Not found at " + s.written_path + "." },
  );
  rows = [...added, ...kept];
  changed();
  pump();
}

export function removeRow(id: number) {
  rows = rows.filter((r) => r.id !== id);
  changed();
  pump();
}

export function shiftRow(id: number, by: -1 | 1) {
  const row = rows.find((r) => r.id === id);
  if (!row) return;
  const shift = Math.max(-1, Math.min(1, row.shift + by)) as -1 | 0 | 1;
  update(id, { shift });
}

export function clearRows() {
  rows = [];
  changed();
}

export function resetKeyBpmSession() {
  rows = [];
  nextId = 1;
  started.clear();
  changed();
}

// The reader: every captured edit of one version, sitting by sitting.

import type { ObservedSave, Version } from "../../lib/history";

export interface ReaderTarget {
  take_id: string;
  evidence_id: string | null;
  open_sitting: boolean;
}

export function ChangelogReader(_props: {
  version: Version;
  parent: Version | null;
  target: ReaderTarget | null;
  refreshCount: number;
  saves: ObservedSave[];
  watched: Set<string>;
  fileModifiedMs: number | null;
}) {
  return null;
}

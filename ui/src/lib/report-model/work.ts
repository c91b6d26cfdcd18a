// Work categories and the dominant-work rule.

export type WorkKind = "writing" | "recording" | "sound" | "arrangement" | "mixing" | "project" | "moment";

export interface WorkCategory {
  id: WorkKind;
  label: string;
  phrase: string;
  description: string;
  evidenceRule: string;
}

export const WORK_CATEGORIES: readonly WorkCategory[] = [
  {
    id: "writing",
    label: "Writing",
    phrase: "writing",
    description: "Melody, harmony, rhythm, or MIDI content changed.",
    evidenceRule: "MIDI notes were added, removed, repitched, or edited.",
  },
  {
    id: "recording",
    label: "Recording & performance",
    phrase: "recording and performance",
    description: "A part was performed, recorded, captured, or comped.",
    evidenceRule: "Recording, capture, comping, or a performed clip or scene was observed.",
  },
  {
    id: "sound",
    label: "Sound & samples",
    phrase: "sound and sample work",
    description: "The source, tone, timing, or texture of a sound changed.",
    evidenceRule: "A device, preset, non-mixer control, sample, pitch, warp, or sound process changed.",
  },
  {
    id: "arrangement",
    label: "Arrangement",
    phrase: "arrangement",
    description: "The song's form, timing, or material was reorganized.",
    evidenceRule: "A clip, scene, loop, named song section, tempo, key, meter, groove, or swing changed.",
  },
  {
    id: "mixing",
    label: "Mixing",
    phrase: "mixing",
    description: "Level, placement, routing, or mix behavior changed.",
    evidenceRule: "A mixer level, pan, send, crossfade, routing, or captured mix value changed.",
  },
  {
    id: "project",
    label: "Project changes",
    phrase: "project changes",
    description: "The Live Set's working structure or saved version changed.",
    evidenceRule: "A track or group was added, removed, renamed, frozen, flattened, or the project version was saved.",
  },
  {
    id: "moment",
    label: "Marked moments",
    phrase: "marked moments",
    description: "An idea or result was explicitly saved for later.",
    evidenceRule: "The producer created a Tavrin moment or keeper note.",
  },
];

const BY_ID = new Map(WORK_CATEGORIES.map((c) => [c.id, c]));

export function category(id: string): WorkCategory {
  return BY_ID.get(id as WorkKind) ?? BY_ID.get("project")!;
}

export type WorkCounts = Record<WorkKind, number>;

export function empty_counts(): WorkCounts {
  return { writing: 0, recording: 0, sound: 0, arrangement: 0, mixing: 0, project: 0, moment: 0 };
}

export function add_counts(into: WorkCounts, from: WorkCounts): WorkCounts {
  for (const c of WORK_CATEGORIES) into[c.id] += from[c.id];
  return into;
}

// Observed categories by count, ties in table order.
export function ranked(counts: WorkCounts): WorkKind[] {
  return WORK_CATEGORIES.map((c) => c.id)
    .filter((id) => counts[id] > 0)
    .sort((a, b) => counts[b] - counts[a]);
}

export interface Dominant {
  kind: WorkKind | "mixed";
  label: string;
  kinds: WorkKind[];
}

// One category leads unless the runner-up has at least half its count.
export function dominant(counts: WorkCounts): Dominant {
  const kinds = ranked(counts);
  const mixed_label = kinds.length ? kinds.slice(0, 3).map((k) => category(k).label).join(" + ") : "Mixed work";
  if (kinds.length === 0) return { kind: "mixed", label: mixed_label, kinds };
  if (kinds.length > 1 && counts[kinds[1]] * 2 >= counts[kinds[0]]) return { kind: "mixed", label: mixed_label, kinds };
  return { kind: kinds[0], label: category(kinds[0]).label, kinds };
}

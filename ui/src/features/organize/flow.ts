// The organize flow's rules, without React: mode names and destinations, which songs are offered
// and chosen, what the plan request sends, and the texts built from plans and reports.

import type { SongChoice } from "../../lib/organize/client";
import type { OrganizePlan, PlannedProject, RunReport, RunSummary, SetGroup, SongGroup } from "../../lib/organize/types";
import { folder_key, path_name } from "../../lib/organize/words";

export type Step = "explain" | "choose" | "review" | "confirm" | "running" | "done" | "undone";

export const NUMBERED_STEPS = [
  { step: "explain", label: "What happens" },
  { step: "choose", label: "Choose songs" },
  { step: "review", label: "Review" },
  { step: "confirm", label: "Confirm" },
] as const;

export interface ModeTexts {
  eyebrow: string;
  explainTitle: string;
  chooseTitle: string;
  confirmTitle: string;
  runningTitle: string;
  verb: string;
  undo: string;
  // "{songs}", "{n} of {songs}" after the done word.
  doneAll: string;
  doneSome: string;
}

export const ORGANIZE_TEXTS: ModeTexts = {
  eyebrow: "Organize into Ableton projects",
  explainTitle: "Give each song its own project",
  chooseTitle: "Choose the songs to organize",
  confirmTitle: "Ready to organize",
  runningTitle: "Organizing…",
  verb: "Organize",
  undo: "Undo organize",
  doneAll: "Organized {songs}",
  doneSome: "Organized {n} of {songs}",
};

// Titles that carry the mode name take it as {name}.
export const SPLIT_TEXTS: ModeTexts = {
  eyebrow: "Split into separate projects",
  explainTitle: "Split {name}",
  chooseTitle: "Choose what to split out of {name}",
  confirmTitle: "Ready to split",
  runningTitle: "Splitting…",
  verb: "Split out",
  undo: "Undo split",
  doneAll: "Split out {songs}",
  doneSome: "Split out {n} of {songs}",
};

export const without_project = (name: string) => name.replace(/\s+project$/i, "");

// The folder name without a trailing " project", or the whole name when nothing would be left.
export function mode_name(folder: string): string {
  const name = path_name(folder);
  return without_project(name) || name;
}

// The parent in split mode (the folder itself when it has none); the folder in organize mode.
export function usual_destination(folder: string, split: boolean): string {
  if (!split) return folder;
  const trimmed = folder.replace(/[\\/]+$/, "");
  const at = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  if (at < 0) return folder;
  return at === 0 ? trimmed.slice(0, 1) : trimmed.slice(0, at);
}

export interface OfferedSong {
  id: string;
  name: string;
  sets: SetGroup[];
}

export interface Offer {
  songs: OfferedSong[];
  // Split mode: the groups that stay in the project.
  staying: SetGroup[];
  chosen: Set<string>;
}

const clean = (s: string) => s.trim().toLowerCase();
const set_key = (path: string) => path.replace(/\\/g, "/").toLowerCase();

function staying_song(songs: SongGroup[], name: string): number {
  const wanted = clean(name);
  const named = songs.findIndex((s) => clean(s.name) === wanted || s.sets.some((g) => clean(g.name) === wanted));
  if (named >= 0) return named;
  let best = 0;
  songs.forEach((s, i) => {
    if (s.sets.length > songs[best].sets.length) best = i;
  });
  return best;
}

export function make_offer(songs: SongGroup[], folder: string, onlySets: readonly string[], split: boolean): Offer {
  const offered = (list: SongGroup[]): OfferedSong[] => list.map((s, i) => ({ id: `song-${i}`, name: s.name, sets: s.sets }));
  if (songs.length === 0) return { songs: [], staying: [], chosen: new Set() };
  if (split) {
    const stay = staying_song(songs, mode_name(folder));
    return { songs: offered(songs.filter((_, i) => i !== stay)), staying: songs[stay].sets, chosen: new Set() };
  }
  const wanted = new Set(onlySets.map(set_key));
  const holding = songs.filter((s) => s.sets.some((g) => [g.main, ...g.backups].some((p) => wanted.has(set_key(p)))));
  if (holding.length === 0) return { songs: offered(songs), staying: [], chosen: new Set() };
  return { songs: offered(holding), staying: [], chosen: new Set(holding.flatMap((s) => s.sets.map((g) => g.main))) };
}

export const chosen_groups = (song: OfferedSong, chosen: ReadonlySet<string>) => song.sets.filter((g) => chosen.has(g.main));

export function tick_state(song: OfferedSong, chosen: ReadonlySet<string>): "all" | "some" | "none" {
  const n = chosen_groups(song, chosen).length;
  return n === 0 ? "none" : n === song.sets.length ? "all" : "some";
}

// A song shows when its name or one of its groups' names holds the filter text.
export function matching_songs(songs: OfferedSong[], filter: string): OfferedSong[] {
  const wanted = clean(filter);
  if (wanted === "") return songs;
  return songs.filter((s) => s.name.toLowerCase().includes(wanted) || s.sets.some((g) => g.name.toLowerCase().includes(wanted)));
}

// For each song with a chosen group, in offer order: the chosen group's name when it is the one
// chosen out of several, else the song's name; the chosen main sets in the song's order.
export function songs_sent(songs: OfferedSong[], chosen: ReadonlySet<string>): SongChoice[] {
  return songs.flatMap((song) => {
    const groups = chosen_groups(song, chosen);
    if (groups.length === 0) return [];
    const name = groups.length === 1 && song.sets.length > 1 ? groups[0].name : song.name;
    return [{ name, sets: groups.map((g) => g.main) }];
  });
}

export interface Selection {
  songs: number;
  offered: number;
  sets: number;
  groups: number;
}

export function selection(songs: OfferedSong[], chosen: ReadonlySet<string>): Selection {
  return {
    songs: songs.filter((s) => chosen_groups(s, chosen).length > 0).length,
    offered: songs.length,
    sets: songs.reduce((n, s) => n + chosen_groups(s, chosen).length, 0),
    groups: songs.reduce((n, s) => n + s.sets.length, 0),
  };
}

export const backups_of = (song: { sets: SetGroup[] }) => song.sets.reduce((n, g) => n + g.backups.length, 0);

const inside = (path: string, folder: string) => {
  const root = folder_key(folder);
  const key = folder_key(path);
  return key === root || key.startsWith(`${root}/`);
};

// Every file the plan brings in from outside its source folder, shown before anything is copied.
export function outside_files(plan: OrganizePlan): string[] {
  const seen = new Set<string>();
  for (const project of plan.projects) for (const file of project.files) if (!inside(file.from, plan.source)) seen.add(file.from);
  return [...seen];
}

export interface Landing {
  folder: string;
  sets: string[];
  backups: number;
  moved: number;
  copied: number;
}

export function landing(project: PlannedProject): Landing {
  return {
    folder: project.folder,
    sets: project.sets.filter((s) => !s.isBackup).map((s) => path_name(s.to)),
    backups: project.sets.filter((s) => s.isBackup).length,
    moved: project.files.filter((f) => f.action === "move").length,
    copied: project.files.filter((f) => f.action !== "move").length,
  };
}

export type DoneTitle = { kind: "stopped"; songs: number } | { kind: "all"; songs: number } | { kind: "some"; n: number; songs: number };

export function done_title(report: RunReport): DoneTitle {
  const n = report.organized.length;
  if (report.cancelled) return { kind: "stopped", songs: n };
  if (report.failed.length === 0) return { kind: "all", songs: n };
  return { kind: "some", n, songs: n + report.failed.length };
}

export const STOPPED_BEFORE_REPORT = "Tavrin stopped before it could report back. ";

// After a failed start that still organized something, the report is rebuilt from the latest run.
export function report_from_latest(run: RunSummary, error: string): RunReport {
  return {
    runId: run.runId,
    destination: run.destination,
    organized: Array.from({ length: run.organized }, () => ""),
    failed: [],
    cancelled: true,
    keptInPlace: [],
    copy: null,
    unrestored: [],
    restoredBeside: [],
    journalProblem: `${STOPPED_BEFORE_REPORT}${error.trim()}`,
  };
}

// Split mode names the organized folders when there are at most three and all are known.
export function split_names(report: RunReport): string[] | null {
  const known = report.organized.every((p) => p !== "");
  if (!known || report.organized.length > 3 || report.organized.length === 0) return null;
  return report.organized.map((p) => without_project(path_name(p)));
}

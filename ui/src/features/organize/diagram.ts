// The Now and After trees of the explain step, as plain data.

import { path_name } from "../../lib/organize/words";
import { backups_of, type OfferedSong } from "./flow";
import type { SetGroup } from "../../lib/organize/types";

// Texts are table keys; `count` fills "{n}" of a "more" line; a folder's name ends with "/".
export interface Entry {
  name: string;
  note?: string;
  count?: number;
  children?: Entry[];
}

const SETS_SHOWN = 3;
const PROJECTS_SHOWN = 2;

const SAMPLE_SONGS: OfferedSong[] = [
  { id: "song-0", name: "First song", sets: [{ name: "First song", main: "First song.als", backups: [] }] },
  { id: "song-1", name: "Second song", sets: [{ name: "Second song", main: "Second song.als", backups: [] }] },
];

const folder = (name: string, children: Entry[], note?: string): Entry => ({ name: `${name}/`, children, note });

function sets(groups: SetGroup[]): Entry[] {
  const names = groups.map((g) => ({ name: path_name(g.main) }));
  if (names.length <= SETS_SHOWN) return names;
  return [...names.slice(0, SETS_SHOWN), { name: "and {n} more sets", count: names.length - SETS_SHOWN }];
}

function new_project(song: OfferedSong, samplesNote: string, backups: boolean): Entry {
  const inside: Entry[] = [folder("Ableton Project Info", [])];
  if (backups && backups_of(song) > 0) inside.push(folder("Backup", []));
  inside.push(folder("Samples", [], samplesNote), ...sets(song.sets));
  return folder(`${song.name} Project`, inside);
}

function more_projects(total: number, shown: number): Entry[] {
  return total > shown ? [{ name: "and {n} more projects", count: total - shown }] : [];
}

export interface Diagram {
  now: Entry;
  after: Entry;
}

export function organize_diagram(songs: OfferedSong[], source: string, destination: string): Diagram {
  const list = songs.length > 0 ? songs : SAMPLE_SONGS;
  return {
    now: folder(path_name(source), [folder("Samples", [], "shared by every set"), ...sets(list.flatMap((s) => s.sets))]),
    after: folder(path_name(destination), [
      ...list.slice(0, PROJECTS_SHOWN).map((s) => new_project(s, "this song's sounds", true)),
      ...more_projects(list.length, PROJECTS_SHOWN),
    ]),
  };
}

export function split_diagram(songs: OfferedSong[], staying: SetGroup[], source: string, destination: string): Diagram {
  const list = songs.length > 0 ? songs : SAMPLE_SONGS;
  const project = path_name(source);
  const all = [...staying, ...list.flatMap((s) => s.sets)];
  return {
    now: folder(path_name(destination), [folder(project, [folder("Samples", []), ...sets(all)])]),
    after: folder(path_name(destination), [
      folder(project, sets(staying), "stays, with its own song"),
      new_project(list[0], "copies of the sounds it uses", false),
      ...more_projects(list.length + 1, PROJECTS_SHOWN),
    ]),
  };
}

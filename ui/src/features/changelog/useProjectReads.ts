// The project's read commands behind the history: file ages, observed saves, watched takes and the
// release cover. A failed read leaves its part empty.

import { useEffect, useState } from "react";
import { bridge } from "../../lib/bridge";
import { path_key, watched_takes, type ObservedSave, type ScriptVersionRow } from "../../lib/history";
import type { Project } from "../../lib/types";
import { cover_for, type ReleaseCover } from "./links";

interface FileTimes {
  ages: Map<string, number>;
  modified: Map<string, number>;
}

interface AlsFileTimes {
  path: string;
  created_ms: number | null;
  modified_ms: number | null;
}

export function useProjectReads(project: Project) {
  const [times, setTimes] = useState<FileTimes>({ ages: new Map(), modified: new Map() });
  const [saves, setSaves] = useState<ObservedSave[] | null>(null);
  const [watched, setWatched] = useState<Set<string>>(new Set());
  const ids = project.captures.map((c) => c.id);
  const paths = [...new Set(project.captures.map((c) => c.als_path).filter((p): p is string => !!p))];
  const stamp = `${project.id}|${ids.join(",")}|${paths.join(",")}`;
  useEffect(() => {
    let live = true;
    const b = bridge();
    // A failed read leaves its part empty.
    b.invoke<AlsFileTimes[]>("get_als_file_times", { paths })
      .then((rows) => {
        if (!live) return;
        const ages = new Map<string, number>();
        const modified = new Map<string, number>();
        for (const row of rows ?? []) {
          const key = path_key(row.path);
          if (key === null) continue;
          const age = row.created_ms ?? row.modified_ms;
          if (age !== null) ages.set(key, age);
          if (row.modified_ms !== null) modified.set(key, row.modified_ms);
        }
        setTimes({ ages, modified });
      })
      .catch(() => {});
    b.invoke<ObservedSave[]>("get_observed_saves", { sessionIds: ids })
      .then((rows) => live && setSaves(rows ?? []))
      .catch(() => live && setSaves(null));
    b.invoke<ScriptVersionRow[]>("get_capture_script_versions", { sessionIds: ids })
      .then((rows) => live && setWatched(watched_takes(rows ?? [])))
      .catch(() => {});
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stamp]);
  return { times, saves, watched, cover: useCover(project.display_name) };
}


function useCover(projectName: string): string | null {
  const [cover, setCover] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    bridge()
      .invoke<ReleaseCover[]>("list_organizer_projects", {})
      .then((rows) => live && setCover(cover_for(projectName, rows ?? [])))
      .catch(() => live && setCover(null));
    return () => {
      live = false;
    };
  }, [projectName]);
  return cover;
}

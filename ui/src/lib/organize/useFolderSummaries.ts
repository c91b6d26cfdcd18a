import { useEffect, useState } from "react";
import type { OrganizeClient } from "./client";
import type { FolderSummary } from "./types";

// Asked again whenever the list of projects or any project's Live path changes; a failed call
// keeps the previous map.
export function useFolderSummaries(
  client: OrganizeClient,
  enabled: boolean,
  projects: readonly { id: string; ableton_path: string | null }[],
): ReadonlyMap<string, FolderSummary> {
  const [map, setMap] = useState<ReadonlyMap<string, FolderSummary>>(() => new Map());
  const key = projects.map((p) => `${p.id}\u0000${p.ableton_path ?? ""}`).join("\u0001");
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    client.folderSummaries().then(
      (next) => live && setMap(next),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [client, enabled, key]);
  return map;
}

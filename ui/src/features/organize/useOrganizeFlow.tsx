// What the shell mounts for organizing: the folder summaries it keeps for the Projects screen, and
// the dialog that a project's "Split" opens. Desktop only; nothing shows while the guided tour runs.

import { useMemo, useState, type ReactNode } from "react";
import { organize_client, type OrganizeClient } from "../../lib/organize/client";
import type { FlowRequest, OrganizeLink } from "../../lib/organize/link";
import { useFolderSummaries } from "../../lib/organize/useFolderSummaries";
import { OrganizeDialog } from "./OrganizeDialog";

const NO_PROJECTS: readonly { id: string; ableton_path: string | null }[] = [];

export function useOrganizeFlow({
  projects,
  desktop,
  tourRunning,
  onRan,
  client = organize_client,
}: {
  // Null until the library has been read: the summaries are asked for the list as read, not the
  // empty one before it.
  projects: readonly { id: string; ableton_path: string | null }[] | null;
  desktop: boolean;
  tourRunning: boolean;
  // Called when the dialog closes after a run, to reload takes and projects.
  onRan: () => void;
  client?: OrganizeClient;
}): { link: OrganizeLink; dialog: ReactNode } {
  const available = desktop && !tourRunning;
  const folders = useFolderSummaries(client, desktop && projects !== null, projects ?? NO_PROJECTS);
  const [request, setRequest] = useState<FlowRequest | null>(null);
  const link = useMemo<OrganizeLink>(() => ({ folders, open: setRequest, available }), [folders, available]);
  const dialog =
    request && available ? (
      <OrganizeDialog
        request={request}
        client={client}
        onClose={(ran) => {
          setRequest(null);
          if (ran) onRan();
        }}
      />
    ) : null;
  return { link, dialog };
}

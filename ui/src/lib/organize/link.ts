// What the Projects screen gets from the shell about organizing: which projects the organizer can
// split, and the way to open the flow for one of them.

import { createContext, useContext } from "react";
import type { FolderSummary } from "./types";

export interface FlowRequest {
  folder: string;
  // The Live set paths of the project's takes.
  onlySets: string[];
  splitMode: boolean;
}

export interface OrganizeLink {
  folders: ReadonlyMap<string, FolderSummary>;
  open: (request: FlowRequest) => void;
  // Whether the flow and the notices may show: the desktop app, and no guided tour running.
  available: boolean;
}

const NONE: OrganizeLink = { folders: new Map(), open: () => undefined, available: false };

export const OrganizeLinkContext = createContext<OrganizeLink>(NONE);

export const useOrganizeLink = () => useContext(OrganizeLinkContext);

export function flow_request(summary: FolderSummary, takes: readonly { als_path: string | null }[]): FlowRequest {
  return {
    folder: summary.folder,
    onlySets: takes.flatMap((x) => (x.als_path ? [x.als_path] : [])),
    splitMode: !summary.loose,
  };
}

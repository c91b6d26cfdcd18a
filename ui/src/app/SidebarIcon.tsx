// Line icons for the sidebar, so a collapsed sidebar still shows one mark per entry instead of
// chopped words. Drawn in the text colour; the entry's own text names it for assistive technology.

import type { SurfaceId } from "./surfaces";

export type SidebarIconName = SurfaceId | "settings" | "problem";

const PATHS: Record<SidebarIconName, string> = {
  projects: "M3 6.5h5l1.5 2H17v7.5H3z",
  timeline: "M6 4v12M6 6h8M6 10h6M6 14h9",
  recap: "M4 16V9M8.5 16V5M13 16v-5M17 16V7",
  signature: "M10 3.5l2 4.2 4.5.6-3.3 3.1.8 4.5-4-2.2-4 2.2.8-4.5-3.3-3.1 4.5-.6z",
  organizer: "M10 3.5a6.5 6.5 0 1 0 0 13 6.5 6.5 0 1 0 0-13zM10 8.5a1.5 1.5 0 1 0 0 3 1.5 1.5 0 1 0 0-3z",
  planner: "M3.5 5.5h13v11h-13zM3.5 9h13M7 3.5v3M13 3.5v3",
  notes: "M5 3.5h7.5l2.5 2.5v10.5H5zM7.5 9h5M7.5 12h5",
  keybpm: "M8 15.5a2 2 0 1 1-2-2 2 2 0 0 1 2 2zM8 15.5V4.5l7-1.5v10M15 13a2 2 0 1 1-2-2 2 2 0 0 1 2 2z",
  calculator: "M5 3.5h10v13H5zM7.5 6.5h5M7.5 10h1M11.5 10h1M7.5 13h1M11.5 13h1",
  settings: "M10 7a3 3 0 1 0 0 6 3 3 0 1 0 0-6zM10 2.5v2.5M10 15v2.5M2.5 10H5M15 10h2.5M4.7 4.7l1.8 1.8M13.5 13.5l1.8 1.8M4.7 15.3l1.8-1.8M13.5 6.5l1.8-1.8",
  problem: "M10 3l7.5 13.5h-15zM10 8v4M10 14v.5",
};

export function SidebarIcon({ name }: { name: SidebarIconName }) {
  return (
    <svg className="sidebar-icon" viewBox="0 0 20 20" width="20" height="20" aria-hidden="true" focusable="false">
      <path d={PATHS[name]} fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

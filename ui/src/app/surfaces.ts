import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import ProjectsScreen from "../features/projects/ProjectsScreen";
import ReportScreen from "../features/report/ReportScreen";
import ChangelogScreen from "../features/changelog/ChangelogScreen";

export type SurfaceId =
  | "projects"
  | "timeline"
  | "recap"
  | "signature"
  | "organizer"
  | "planner"
  | "notes"
  | "keybpm"
  | "calculator";

export interface Surface {
  id: SurfaceId;
  label: string;
  hint: string;
  digit: number;
  group: "primary" | "support";
  loading?: string;
}

export const SURFACES: Surface[] = [
  { id: "projects", label: "Projects", hint: "Your songs", digit: 1, group: "primary" },
  { id: "timeline", label: "Changelog", hint: "Versions & sessions", digit: 2, group: "primary" },
  { id: "recap", label: "Report", hint: "Captured evidence", digit: 3, group: "primary" },
  { id: "signature", label: "Most Used", hint: "Sounds in saved sets", digit: 4, group: "primary", loading: "Opening Most Used…" },
  { id: "organizer", label: "Organizer", hint: "Mixes & releases", digit: 5, group: "support", loading: "Opening Organizer…" },
  { id: "planner", label: "Planner", hint: "Calendar & tasks", digit: 6, group: "support", loading: "Opening Planner…" },
  { id: "notes", label: "Notes", hint: "Producer notebook", digit: 7, group: "support", loading: "Opening Notes…" },
  { id: "keybpm", label: "Key & BPM", hint: "Read a sample", digit: 8, group: "support", loading: "Opening Key & BPM…" },
  { id: "calculator", label: "Calculator", hint: "Studio formulas", digit: 9, group: "support", loading: "Opening Calculator…" },
];

export function surface_by_digit(digit: number): Surface | undefined {
  return SURFACES.find((s) => s.digit === digit);
}

export function surface_label(id: SurfaceId): string {
  return SURFACES.find((s) => s.id === id)?.label ?? id;
}

const loaders = {
  signature: () => import("../features/signature/SignatureScreen"),
  organizer: () => import("../features/organizer/OrganizerScreen"),
  planner: () => import("../features/planner/PlannerScreen"),
  notes: () => import("../features/notes/NotesScreen"),
  keybpm: () => import("../features/keybpm/KeyBpmScreen"),
  calculator: () => import("../features/calculator/CalculatorScreen"),
};

// Preloading in the background when the page is idle, so switching later is instant.
export function preload_screens(): void {
  for (const load of Object.values(loaders)) load().catch((error) => console.warn("Failed to preload a screen:", error));
}

// Typed on its own: the frame hands it the tour's sample release.
export const OrganizerScreen = lazy(loaders.organizer);

export const SCREENS: Record<SurfaceId, ComponentType | LazyExoticComponent<ComponentType>> = {
  projects: ProjectsScreen,
  timeline: ChangelogScreen,
  recap: ReportScreen,
  signature: lazy(loaders.signature),
  organizer: OrganizerScreen,
  planner: lazy(loaders.planner),
  notes: lazy(loaders.notes),
  keybpm: lazy(loaders.keybpm),
  calculator: lazy(loaders.calculator),
};

// The tour's stand-in library: one sample song whose takes are the Report's built-in sample records,
// so every screen the tour visits has something to show without touching the producer's own library.

import { sample_record, SAMPLE_IDS } from "../../lib/report-model";
import type { Project, Take } from "../../lib/types";

export const TOUR_PROJECT_ID = "preview-project";

// Each take is the library's view of one sample record, so every screen sees the same evening.
function sample_take(id: string): Take {
  const { session } = sample_record(id);
  return {
    id,
    name: "Nightdrive",
    project_id: TOUR_PROJECT_ID,
    capture_name: null,
    capture_status: "complete",
    project_name: "Nightdrive",
    project_path: "C:\\Music\\Nightdrive",
    als_path: "C:\\Music\\Nightdrive\\Nightdrive.als",
    take_origin: "recorded",
    display_name: null,
    started_at_ms: session.started_at_ms,
    ended_at_ms: session.ended_at_ms ?? null,
    last_updated_at_ms: session.last_updated_at_ms ?? session.started_at_ms,
    event_count: session.event_count,
    creative_event_count: session.creative_event_count,
    heartbeat_count: 0,
  };
}

export interface TourLibrary {
  takes: Take[];
  projects: Project[];
}

export function tour_library(): TourLibrary {
  const takes = SAMPLE_IDS.map(sample_take);
  const newest = Math.max(...takes.map((t) => t.last_updated_at_ms));
  const oldest = Math.min(...takes.map((t) => t.started_at_ms));
  const project: Project = {
    id: TOUR_PROJECT_ID,
    display_name: "Nightdrive (sample)",
    ableton_name: "Nightdrive",
    ableton_path: "C:\\Music\\Nightdrive",
    archived_at_ms: null,
    created_at_ms: oldest,
    updated_at_ms: newest,
    last_updated_at_ms: newest,
    capture_count: takes.length,
    active_capture_count: 0,
    captures: takes,
    folder_metadata: null,
  };
  return { takes, projects: [project] };
}

export const is_tour_sample_id = (id: unknown) => id === TOUR_PROJECT_ID || (typeof id === "string" && SAMPLE_IDS.includes(id));

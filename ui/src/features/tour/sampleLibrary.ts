// The tour's stand-in library: one sample song whose takes are the Report's built-in sample records,
// so every screen the tour visits has something to show without touching the producer's own library.

import type { Project, Take } from "../../lib/types";

export const TOUR_PROJECT_ID = "preview-project";
const TAKE_IDS = ["current", "baseline", "dense", "perf-baseline", "perf-current"].map((s) => `report-preview-${s}`);

// The Report's sample records: a fixed evening, one day apart, 8 edits (60 for the dense ones) three minutes apart.
const START = Date.UTC(2026, 2, 14, 19, 0, 0);
const MINUTE = 60_000;
const DAY = 24 * 60 * MINUTE;

function sample_take(id: string, i: number): Take {
  const started = START - i * DAY;
  const edits = id.endsWith("dense") || id.endsWith("perf-current") ? 60 : 8;
  const ended = started + (5 + edits * 3) * MINUTE;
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
    started_at_ms: started,
    ended_at_ms: ended,
    last_updated_at_ms: ended,
    event_count: edits,
    creative_event_count: edits,
    heartbeat_count: 0,
  };
}

export interface TourLibrary {
  takes: Take[];
  projects: Project[];
}

export function tour_library(): TourLibrary {
  const takes = TAKE_IDS.map(sample_take);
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

export const is_tour_sample_id = (id: unknown) => id === TOUR_PROJECT_ID || (typeof id === "string" && TAKE_IDS.includes(id));

// Small builders for test records.
import type { ConnectionStatus, Project, Take } from "../lib/types";

export function take(over: Partial<Take> = {}): Take {
  return {
    id: "session-1",
    name: "Session 1",
    project_id: "p1",
    capture_name: null,
    capture_status: "complete",
    project_name: "Demo",
    project_path: null,
    als_path: "/home/me/Music/Demo Project/Demo.als",
    take_origin: "recorded",
    display_name: null,
    started_at_ms: 1000,
    ended_at_ms: 2000,
    last_updated_at_ms: 2000,
    event_count: 10,
    creative_event_count: 5,
    heartbeat_count: 2,
    ...over,
  };
}

export function project(over: Partial<Project> = {}): Project {
  return {
    id: "p1",
    display_name: "Demo",
    ableton_name: null,
    ableton_path: null,
    archived_at_ms: null,
    created_at_ms: 0,
    updated_at_ms: 0,
    last_updated_at_ms: 0,
    capture_count: 0,
    active_capture_count: 0,
    captures: [],
    folder_metadata: null,
    ...over,
  };
}

export function status(over: Partial<ConnectionStatus> = {}): ConnectionStatus {
  return { connected: true, last_heartbeat_ms: 100_000, last_message: null, bridge_version: null, open_als_path: null, ...over };
}

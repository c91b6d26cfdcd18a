// Shapes of the core's replies that the frame reads.

export interface ConnectionStatus {
  connected: boolean;
  last_heartbeat_ms: number | null;
  last_message: string | null;
  bridge_version: string | null;
  open_als_path: string | null;
}

export const OFFLINE: ConnectionStatus = {
  connected: false,
  last_heartbeat_ms: null,
  last_message: null,
  bridge_version: null,
  open_als_path: null,
};

export interface Take {
  id: string;
  name: string;
  project_id: string | null;
  capture_name: string | null;
  capture_status: string;
  project_name: string | null;
  project_path: string | null;
  als_path: string | null;
  take_origin: string;
  display_name: string | null;
  started_at_ms: number;
  ended_at_ms: number | null;
  last_updated_at_ms: number;
  event_count: number;
  creative_event_count: number;
  heartbeat_count: number;
}

export interface Project {
  id: string;
  display_name: string;
  ableton_name: string | null;
  ableton_path: string | null;
  archived_at_ms: number | null;
  created_at_ms: number;
  updated_at_ms: number;
  last_updated_at_ms: number;
  capture_count: number;
  active_capture_count: number;
  captures: Take[];
  folder_metadata: Record<string, unknown> | null;
}

export interface BridgeMetrics {
  capture_port_conflict?: boolean;
  [key: string]: unknown;
}

export interface InstallDetection {
  installed_dir: string | null;
  script_version: string | null;
  installed_script_version?: string | null;
  // A newer copy this run's start-up rewrote with the shipped one.
  replaced_at_startup?: { installed_dir: string; replaced: string; shipped: string } | null;
  // A copy this run's start-up found out of date and could not rewrite, and why.
  repair_failed_at_startup?: { installed_dir: string; reason: string } | null;
  [key: string]: unknown;
}

export interface CaptureActivity {
  saved_at_ms: number;
  session_id: string;
  title: string;
}

// What the capture readout says: is Live there, is a set open, is this set being captured right now.

import { set_name } from "./takes";
import type { CaptureActivity, ConnectionStatus, Take } from "./types";

export type CaptureStage = "unavailable" | "bridge" | "saved" | "capturing" | "recognized";

export interface CaptureReading {
  stage: CaptureStage;
  title: string;
  detail: string;
  // Templates with {set} stay translatable; set_name fills them.
  set_name?: string;
  live: boolean;
}

export const HEARTBEAT_STALE_MS = 5000;
export const SAVED_FRESH_MS = 8000;

// Live counts as there only while the core says connected and its heartbeat is fresh.
export function link_live(connection: ConnectionStatus, now: number): boolean {
  const heartbeat = connection.last_heartbeat_ms;
  return connection.connected && heartbeat !== null && now - heartbeat <= HEARTBEAT_STALE_MS;
}

export function capture_reading(
  connection: ConnectionStatus,
  take: Take | null,
  activity: CaptureActivity | null,
  now: number,
  compact = false,
  // The name the producer gave the take's project; a rename shows at once, not Live's old name.
  project_name: string | null = null,
): CaptureReading {
  if (!link_live(connection, now)) {
    return {
      stage: "unavailable",
      title: "Ableton not connected",
      detail: connection.connected
        ? "Ableton stopped answering. Tavrin resumes on its own when Live responds."
        : "Open Ableton Live to capture your work automatically.",
      live: false,
    };
  }
  const open = take && take.ended_at_ms === null ? take : null;
  const set = open ? project_name?.trim() || set_name(open) : null;
  if (!open || !set) {
    return {
      stage: "bridge",
      title: "Listening to Ableton",
      detail: open
        ? "Save the set in Live so Tavrin can track its versions."
        : "Waiting for a saved set. Edits are captured once Live reports one.",
      live: true,
    };
  }
  if (
    !compact &&
    activity &&
    activity.session_id === open.id &&
    activity.saved_at_ms <= now &&
    now - activity.saved_at_ms < SAVED_FRESH_MS
  ) {
    return { stage: "saved", title: "Edit saved", detail: "Your latest edit in {set} is in the record.", set_name: set, live: true };
  }
  if (open.creative_event_count > 0) {
    return { stage: "capturing", title: "Capturing", detail: "Capturing edits in {set}.", set_name: set, live: true };
  }
  return { stage: "recognized", title: "Listening", detail: "{set} is open. Capture starts with your next edit.", set_name: set, live: true };
}

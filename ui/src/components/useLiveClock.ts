// The clock the capture readout compares with: it ticks every second while Live is connected (a heartbeat
// ages even when no new status arrives) and is read afresh whenever the compared data change.

import { useEffect, useReducer, useState } from "react";
import { HEARTBEAT_STALE_MS, link_live } from "../lib/captureReadout";
import type { ConnectionStatus } from "../lib/types";

export function useLiveClock(connection: ConnectionStatus, ...data: unknown[]): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    if (!connection.connected) return;
    const id = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(id);
  }, [connection, ...data]); // eslint-disable-line react-hooks/exhaustive-deps
  return now;
}

// Whether Live is there (connected, its last heartbeat fresh), for what only needs that verdict: it redraws
// when the verdict changes, by a timer set for the moment the last heartbeat goes stale, not once a second.
export function useLinkLive(connection: ConnectionStatus): boolean {
  const [, expired] = useReducer((n: number) => n + 1, 0);
  const live = link_live(connection, Date.now());
  const heartbeat = connection.last_heartbeat_ms;
  useEffect(() => {
    if (!live || heartbeat === null) return;
    const id = window.setTimeout(expired, heartbeat + HEARTBEAT_STALE_MS + 1 - Date.now());
    return () => window.clearTimeout(id);
  }, [live, heartbeat]);
  return live;
}

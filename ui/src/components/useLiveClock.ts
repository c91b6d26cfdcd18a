// The clock the capture readout compares with: it ticks every second while Live is connected (a heartbeat
// ages even when no new status arrives) and is read afresh whenever the compared data change.

import { useEffect, useState } from "react";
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

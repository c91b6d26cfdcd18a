// The take being captured right now: the open take, but only while Live is really there. A take
// left open by a Live that went away (or by the previous run) is not "capturing".

import { useEffect, useState } from "react";
import { link_live } from "../lib/captureReadout";
import type { ConnectionStatus, Take } from "../lib/types";

export function useLiveTake(connection: ConnectionStatus, open: Take | null): Take | null {
  const [now, setNow] = useState(() => Date.now());
  // The heartbeat ages with the clock even when no new status arrives.
  useEffect(() => {
    setNow(Date.now());
    if (!connection.connected) return;
    const id = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(id);
  }, [connection]);
  return open && link_live(connection, now) ? open : null;
}

import { useEffect, useState } from "react";
import { STILL_WAITING_MS, type Stage } from "./setupStage";

// True once the screen has sat in `connect` for 45 s; any change of stage starts over.
export function useStillWaiting(stage: Stage): boolean {
  const [stillWaiting, setStillWaiting] = useState(false);
  useEffect(() => {
    setStillWaiting(false);
    if (stage !== "connect") return;
    const timer = window.setTimeout(() => setStillWaiting(true), STILL_WAITING_MS);
    return () => window.clearTimeout(timer);
  }, [stage]);
  return stillWaiting;
}

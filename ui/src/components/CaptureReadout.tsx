import { useEffect, useRef, useState } from "react";
import { capture_reading } from "../lib/captureReadout";
import { useLiveClock } from "./useLiveClock";
import { fill, useT } from "../lib/i18n";
import { useCaptureActivity } from "../lib/captureActivity";
import type { ConnectionStatus, Take } from "../lib/types";

export function CaptureReadout({
  connection,
  take,
  compact = false,
  projectName = null,
}: {
  connection: ConnectionStatus;
  take: Take | null;
  compact?: boolean;
  projectName?: string | null;
}) {
  const t = useT();
  const activity = useCaptureActivity(!compact);
  // Heartbeat age and the "Edit saved" moment depend on the clock, not only on new data.
  const now = useLiveClock(connection, take, activity);
  const reading = capture_reading(connection, take, activity, now, compact, projectName);

  const [recognised, setRecognised] = useState(false);
  const lastSet = useRef<string | undefined>(undefined);
  useEffect(() => {
    const set = reading.set_name;
    if (set && set !== lastSet.current && lastSet.current !== undefined) {
      setRecognised(true);
      const id = window.setTimeout(() => setRecognised(false), 700);
      lastSet.current = set;
      return () => window.clearTimeout(id);
    }
    lastSet.current = set;
  }, [reading.set_name]);

  const title = t(reading.title);
  const detail = fill(t(reading.detail), { set: reading.set_name });
  const label =
    reading.set_name && (reading.stage === "capturing" || reading.stage === "recognized")
      ? `${title} · ${reading.set_name}`
      : title;
  const className = `capture-readout stage-${reading.stage}${compact ? " compact" : ""}${recognised ? " recognised" : ""}`;
  if (compact) {
    return (
      <div className={className} title={`${label}. ${detail}`} aria-label={`${label}. ${detail}`} role="status" data-stage={reading.stage}>
        <span className="readout-dot" aria-hidden="true" />
        <span className="readout-label">{label}</span>
      </div>
    );
  }
  return (
    <div className={className} role="status" data-stage={reading.stage}>
      <span className="readout-dot" aria-hidden="true" />
      <div>
        <strong>{title}</strong>
        <p>{detail}</p>
      </div>
    </div>
  );
}

// Moving a mix to another release: the destination release and track (or a new track). A failure
// stays in the dialog so the producer can try again.
import { useId, useState } from "react";
import { FailureNotice } from "../../../components/FailureNotice";
import { ModalDialog } from "../../../components/ModalDialog";
import { error_log } from "../../../lib/errorLog";
import { build_failure, type Failure } from "../../../lib/errors";
import { useT } from "../../../lib/i18n";
import type { OrganizerProject } from "../../../lib/organizer";
import { displayName } from "../../../lib/release";

export interface MoveTarget {
  releaseId: string;
  trackId: string | null;
}

const NEW_TRACK = "";

export function MoveMixDialog({
  releases,
  sourceId,
  onClose,
  onMove,
}: {
  releases: readonly OrganizerProject[];
  sourceId: string;
  onClose: () => void;
  onMove: (target: MoveTarget) => Promise<void>;
}) {
  const t = useT();
  const heading = useId();
  const others = releases.filter((r) => r.id !== sourceId);
  const [releaseId, setReleaseId] = useState(others[0]?.id ?? "");
  const [trackId, setTrackId] = useState(NEW_TRACK);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const destination = others.find((r) => r.id === releaseId);

  const move = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await onMove({ releaseId, trackId: trackId === NEW_TRACK ? null : trackId });
    } catch (error) {
      const shown = build_failure("Couldn't move the mix", error, "Nothing was moved. Try again.");
      error_log.record("Organizer", shown.title, shown.detail);
      setFailure(shown);
      setBusy(false);
    }
  };

  return (
    <ModalDialog labelledBy={heading} className="organizer-move-dialog" onClose={() => !busy && onClose()}>
      <h2 id={heading}>{t("Move mix to another release")}</h2>
      <p>{t("The mix, its measurements and its timed comments move together. The audio file stays in its current folder.")}</p>
      {others.length === 0 ? (
        <p>{t("Create another release first, then move this mix into it.")}</p>
      ) : (
        <div className="organizer-move-fields">
          <label>
            <span>{t("Destination release")}</span>
            <select
              value={releaseId}
              disabled={busy}
              onChange={(e) => {
                setReleaseId(e.target.value);
                setTrackId(NEW_TRACK);
              }}
            >
              {others.map((r) => (
                <option key={r.id} value={r.id}>
                  {displayName(r)}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>{t("Destination track")}</span>
            <select value={trackId} disabled={busy} onChange={(e) => setTrackId(e.target.value)}>
              <option value={NEW_TRACK}>{t("Create a new track")}</option>
              {destination?.tracks.map((track, i) => (
                <option key={track.id} value={track.id}>
                  {`${i + 1}. ${track.title.trim() || t("Untitled track")}`}
                </option>
              ))}
            </select>
          </label>
        </div>
      )}
      {failure && <FailureNotice failure={failure} onDismiss={() => setFailure(null)} />}
      <div className="button-row">
        <button type="button" onClick={onClose} disabled={busy}>
          {t("Cancel")}
        </button>
        {others.length > 0 && (
          <button type="button" className="primary" onClick={() => void move()} disabled={busy || !destination}>
            {busy ? t("Moving…") : t("Move mix")}
          </button>
        )}
      </div>
    </ModalDialog>
  );
}

// The share panel's state for one release: the stored link, a running publish or stop, its
// progress and the last failure. Answers for a release no longer shown are dropped.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { OrganizerProject } from "../../../lib/organizer";
import { isCancelled, readShareError, type ShareBridge } from "../../../lib/sharing";
import type { SharedTrack } from "../release/packageTexts";
import { releaseShareFingerprint } from "./fingerprint";
import { shareRelease, type ShareStatus } from "./shareRelease";
import { sharePreconditionMessage, type ShareProgress, type Translate } from "./shareRules";

export interface ShareLinkInputs {
  releaseId: string | null;
  release: OrganizerProject;
  tracks: readonly SharedTrack[];
  senderLabel: string;
  bridge: ShareBridge;
  t?: Translate;
}

export function useShareLinkController({ releaseId, release, tracks, senderLabel, bridge, t }: ShareLinkInputs) {
  const [status, setStatus] = useState<ShareStatus | null>(null);
  const [working, setWorking] = useState(false);
  const [publishing, setPublishing] = useState(false);
  const [progress, setProgress] = useState<ShareProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const shown = useRef(releaseId);
  shown.current = releaseId;
  const { desktop, invoke, listen } = bridge;

  useEffect(() => {
    setStatus(null);
    setError(null);
    if (!desktop || !releaseId) return;
    invoke<ShareStatus>("share_status", { projectId: releaseId }).then(
      (answer) => shown.current === releaseId && setStatus(answer),
      (failure) => shown.current === releaseId && setError(readShareError(failure).message),
    );
    return listen<ShareProgress>("share-progress", (payload) => {
      if (payload && payload.projectId === releaseId) setProgress(payload);
    });
  }, [desktop, releaseId, invoke, listen]);

  const fingerprint = useMemo(() => releaseShareFingerprint(release, tracks), [release, tracks]);
  const disabledReason = sharePreconditionMessage(release, tracks, t);
  const link = status?.link ?? null;
  const published = link !== null && link.version !== null && link.version !== undefined;
  const upToDate = !!link?.fingerprint && link.fingerprint === fingerprint;
  const canCancel = working && !publishing && status !== null;

  const publish = useCallback(async () => {
    if (!releaseId) return;
    const id = releaseId;
    setWorking(true);
    setPublishing(false);
    setProgress(null);
    setError(null);
    try {
      const made = await shareRelease({ releaseId: id, release, tracks, senderLabel, invoke, t, onPublishing: () => setPublishing(true) });
      if (shown.current === id) setStatus((s) => ({ configured: s?.configured ?? true, link: made }));
    } catch (failure) {
      const read = readShareError(failure);
      if (!isCancelled(read) && shown.current === id) setError(read.message);
    } finally {
      setWorking(false);
      setPublishing(false);
      setProgress(null);
    }
  }, [releaseId, release, tracks, senderLabel, invoke, t]);

  const cancel = useCallback(() => {
    invoke("share_cancel").catch((failure) => setError(readShareError(failure).message));
  }, [invoke]);

  const stop = useCallback(async () => {
    if (!releaseId) return;
    const id = releaseId;
    setWorking(true);
    setError(null);
    try {
      await invoke("share_revoke", { projectId: id });
      if (shown.current === id) setStatus((s) => (s ? { ...s, link: null } : s));
    } catch (failure) {
      if (shown.current === id) setError(readShareError(failure).message);
    } finally {
      setWorking(false);
    }
  }, [releaseId, invoke]);

  return { status, working, publishing, progress, error, fingerprint, disabledReason, link, published, upToDate, canCancel, publish, cancel, stop };
}

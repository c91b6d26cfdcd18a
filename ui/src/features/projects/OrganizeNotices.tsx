// Above the library: organize runs that stopped when Tavrin closed, to finish or put back, and the
// latest run, undoable until the producer dismisses it.

import { useCallback, useEffect, useRef, useState } from "react";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { FailureNotice } from "../../components/FailureNotice";
import { build_failure, type Failure } from "../../lib/errors";
import { useLanguage, useT } from "../../lib/i18n";
import { organize_client, type OrganizeClient } from "../../lib/organize/client";
import type { InterruptedRun, RunSummary } from "../../lib/organize/types";
import { counted, NOUNS, path_name } from "../../lib/organize/words";
import { is_split, read_dismissed_runs, run_key, write_dismissed_runs } from "./notices";

const UNRESTORED_RECOVERY = "Nothing was deleted. Use Report a problem so this can be fixed.";

export function OrganizeNotices({
  refreshKey,
  onReload,
  client = organize_client,
}: {
  // Changes whenever the library's projects or their Live paths change.
  refreshKey: string;
  onReload: () => Promise<void>;
  client?: OrganizeClient;
}) {
  const t = useT();
  const language = useLanguage();
  const count = (n: number, noun: readonly [string, string]) => counted(t, language, n, noun);
  const [latest, setLatest] = useState<RunSummary | null>(null);
  const [interrupted, setInterrupted] = useState<InterruptedRun[]>([]);
  const [confirming, setConfirming] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [dismissed, setDismissed] = useState(() => read_dismissed_runs());
  const [busy, setBusy] = useState(false);
  const loads = useRef(0);

  const load = useCallback(async () => {
    const mine = ++loads.current;
    const [run, runs] = await Promise.all([client.latestRun().catch(() => null), client.interruptedRuns().catch(() => [])]);
    if (mine !== loads.current) return;
    setLatest(run);
    setInterrupted(runs);
  }, [client]);

  useEffect(() => {
    void load();
  }, [load, refreshKey]);

  const afterAction = async () => {
    await onReload().catch(() => undefined);
    await load();
  };

  const recover = async (run: InterruptedRun) => {
    setFailure(null);
    setBusy(true);
    try {
      const left = await client.recover(run.runId);
      if (left.length > 0) setFailure({ title: "Tavrin couldn't put everything back", recovery: UNRESTORED_RECOVERY, detail: left.join("\n") });
      else setMessage(run.halfDone ? t("Put “{name}” back as it was.", { name: run.halfDone }) : t("Finished cleaning up."));
      await afterAction();
    } catch (error) {
      setFailure(build_failure("Couldn't put the interrupted organize back", error));
    } finally {
      setBusy(false);
    }
  };

  const split = latest ? is_split(latest) : false;
  const undoLabel = split ? "Undo split" : "Undo organize";
  const showLatest = latest !== null && !dismissed.has(run_key(latest.runId));

  const undo = async () => {
    if (!latest) return;
    const report = await client.undo(latest.runId);
    setConfirming(false);
    const restored = count(report.restored.length, NOUNS.set);
    let said =
      report.kept.length > 0
        ? t("Put back {restored}. Kept {kept} you changed since.", { restored, kept: count(report.kept.length, NOUNS.set) })
        : t(report.restored.length === 1 ? "Put back {restored} as it was." : "Put back {restored} as they were.", { restored });
    if (report.restoredBeside.length > 0)
      said += t(" Another file now has the original name of {files}, so Tavrin kept both: {names}.", {
        files: count(report.restoredBeside.length, NOUNS.file),
        names: report.restoredBeside.map(path_name).join(", "),
      });
    setMessage(said);
    if (report.unrestored.length > 0)
      setFailure({ title: "Tavrin couldn't put everything back", recovery: UNRESTORED_RECOVERY, detail: report.unrestored.join("\n") });
    await afterAction();
  };

  const dismissLatest = () => {
    if (!latest) return;
    const next = new Set(dismissed).add(run_key(latest.runId));
    setDismissed(next);
    write_dismissed_runs(next);
  };

  if (interrupted.length === 0 && !showLatest && !message && !failure && !confirming) return null;
  return (
    <div className="organize-notices">
      {interrupted.map((run) => (
        <div key={run.runId} className="organize-notice interrupted" role="alert">
          <p>
            {t("Organizing {folder} stopped partway when Tavrin closed. ", { folder: path_name(run.destination) })}
            {run.halfDone
              ? t("{sets} finished; {name} was half done.", { sets: count(run.finishedProjects, NOUNS.set), name: run.halfDone })
              : t("{sets} finished.", { sets: count(run.finishedProjects, NOUNS.set) })}
          </p>
          <button type="button" className="primary" disabled={busy} onClick={() => void recover(run)}>
            {run.halfDone ? t("Put “{name}” back", { name: run.halfDone }) : t("Finish cleaning up")}
          </button>
        </div>
      ))}
      {showLatest && latest && (
        <div className="organize-notice latest" role="status">
          <p>
            {split
              ? t("Split {songs} out of {folder}.", { songs: count(latest.organized, NOUNS.song), folder: path_name(latest.source) })
              : t("Organized {songs} in {folder}.", { songs: count(latest.organized, NOUNS.song), folder: path_name(latest.destination) })}
          </p>
          <div className="button-row">
            <button type="button" disabled={busy} onClick={() => setConfirming(true)}>
              {t(undoLabel)}
            </button>
            <button type="button" onClick={dismissLatest}>
              {t("Dismiss")}
            </button>
          </div>
        </div>
      )}
      {message && (
        <div className="organize-notice message" role="status">
          <p>{message}</p>
          <button type="button" onClick={() => setMessage(null)}>
            {t("Dismiss")}
          </button>
        </div>
      )}
      {failure && <FailureNotice failure={failure} onDismiss={() => setFailure(null)} />}
      {confirming && latest && (
        <ConfirmDialog
          title={t(split ? "Undo split?" : "Undo organize?")}
          removesLabel={t("This puts back")}
          removes={[t("Each set, exactly as it was, in its original folder"), t("Samples Tavrin moved, back where they were"), t("Your Tavrin history, on the projects it was on before")]}
          keeps={[t("Any organized project you've changed since, so newer work isn't lost")]}
          irreversible={false}
          confirmLabel={t(undoLabel)}
          busyLabel={t("Putting it back…")}
          failureTitle="Couldn't put it back"
          onClose={() => setConfirming(false)}
          action={undo}
        />
      )}
    </div>
  );
}

// The organize flow: explain, choose, review, confirm, then running, done and undone. Every step
// is one organize command; the dialog only shows what comes back.

import { useEffect, useId, useRef, useState } from "react";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { FailureNotice } from "../../components/FailureNotice";
import { ModalDialog } from "../../components/ModalDialog";
import { build_failure, failure_text, type Failure } from "../../lib/errors";
import type { OrganizeClient } from "../../lib/organize/client";
import type { FlowRequest } from "../../lib/organize/link";
import type { Progress, ReviewedPlan, RunReport, UndoReport } from "../../lib/organize/types";
import { path_name, same_folder } from "../../lib/organize/words";
import { ChooseBody, ExplainBody, type Mode } from "./ChooseSteps";
import {
  done_title,
  make_offer,
  mode_name,
  NUMBERED_STEPS,
  ORGANIZE_TEXTS,
  report_from_latest,
  selection,
  songs_sent,
  SPLIT_TEXTS,
  usual_destination,
  type Offer,
  type Step,
} from "./flow";
import { DoneBody, RunningBody, UndoneBody } from "./ResultSteps";
import { ConfirmBody, ReviewBody } from "./ReviewSteps";
import { useWords } from "./useWords";
import "./organize.css";

const progress_of = (value: unknown, previous: Progress): Progress => {
  const v = (value ?? {}) as Partial<Progress>;
  return {
    done: typeof v.done === "number" ? v.done : previous.done,
    total: typeof v.total === "number" ? v.total : previous.total,
    project: typeof v.project === "string" ? v.project : "",
  };
};

export function OrganizeDialog({
  request,
  client,
  onClose,
}: {
  request: FlowRequest;
  client: OrganizeClient;
  // Told whether a run report exists, so the library can reload.
  onClose: (ran: boolean) => void;
}) {
  const { t, count, NOUNS } = useWords();
  const heading = useId();
  const titleRef = useRef<HTMLHeadingElement>(null);
  const split = request.splitMode;
  const texts = split ? SPLIT_TEXTS : ORGANIZE_TEXTS;
  const name = mode_name(request.folder);
  const usual = usual_destination(request.folder, split);

  const [step, setStep] = useState<Step>("explain");
  const [offer, setOffer] = useState<Offer | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(() => new Set());
  const [reviewed, setReviewed] = useState<ReviewedPlan | null>(null);
  const [planning, setPlanning] = useState(false);
  const [custom, setCustom] = useState<string | null>(null);
  const [keepCopy, setKeepCopy] = useState(false);
  const [progress, setProgress] = useState<Progress>({ done: 0, total: 0, project: "" });
  const [stopping, setStopping] = useState(false);
  const [report, setReport] = useState<RunReport | null>(null);
  const [undone, setUndone] = useState<UndoReport | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [startFailed, setStartFailed] = useState(false);
  const [askingUndo, setAskingUndo] = useState(false);
  const planRequest = useRef(0);

  const destination = custom ?? usual;
  const mode: Mode = { split, folder: request.folder, name, destination };

  useEffect(() => {
    let live = true;
    client.candidates(request.folder).then(
      (songs) => {
        if (!live) return;
        const made = make_offer(Array.isArray(songs) ? songs : [], request.folder, request.onlySets, split);
        setOffer(made);
        setChosen(made.chosen);
      },
      (error) => live && setFailure(build_failure("Couldn't read that folder", error, "Check it still exists and isn't on a disconnected drive.")),
    );
    return () => {
      live = false;
    };
  }, [client, request, split]);

  // Focus follows the step to its title.
  useEffect(() => titleRef.current?.focus({ preventScroll: true }), [step]);

  const go = (next: Step) => {
    setFailure(null);
    setStep(next);
  };

  const plan = (to: string | null) => {
    const mine = ++planRequest.current;
    setPlanning(true);
    setReviewed(null);
    setFailure(null);
    setStep("review");
    client.plan(request.folder, songs_sent(offer?.songs ?? [], chosen), to).then(
      (answer) => {
        if (mine !== planRequest.current) return;
        setReviewed(answer);
        setStartFailed(false);
        setPlanning(false);
      },
      (error) => {
        if (mine !== planRequest.current) return;
        setFailure(build_failure("Couldn't work out the plan", error, "Nothing was changed. Pick another folder, or go back and try again."));
        setPlanning(false);
      },
    );
  };

  const changeFolder = async () => {
    const picked = await client.chooseFolder(destination, t("Where should the new projects go?"));
    if (!picked || same_folder(picked, destination)) return;
    const next = same_folder(picked, usual) ? null : picked;
    setCustom(next);
    plan(next);
  };
  const useUsual = () => {
    setCustom(null);
    plan(null);
  };

  const start = async () => {
    if (!reviewed) return;
    setProgress({ done: 0, total: reviewed.plan.projects.length, project: "" });
    setStopping(false);
    go("running");
    let before: string | null = null;
    try {
      before = (await client.latestRun())?.runId ?? null;
    } catch {
      // Counts as no earlier run.
    }
    try {
      const answer = await client.run(reviewed.planId, keepCopy, (p) => setProgress((previous) => progress_of(p, previous)));
      setReport(answer);
      setStep("done");
    } catch (error) {
      setReviewed(null);
      setStartFailed(true);
      const latest = await client.latestRun().catch(() => null);
      if (latest && latest.runId !== before && latest.organized > 0) {
        setReport(report_from_latest(latest, failure_text(error)));
        setStep("done");
      } else {
        setStep("confirm");
        setFailure(build_failure("Tavrin didn't start organizing", error, "Nothing was moved or copied."));
      }
    }
  };

  const stop = () => {
    setStopping(true);
    client.cancel().catch(() => undefined);
  };

  const close = () => {
    if (step === "running") return;
    onClose(report !== null);
  };

  const picked = selection(offer?.songs ?? [], chosen);
  const title = (() => {
    switch (step) {
      case "explain":
        return t(texts.explainTitle, { name });
      case "choose":
        return t(texts.chooseTitle, { name });
      case "review":
        return t("Review");
      case "confirm":
        return t(texts.confirmTitle);
      case "running":
        return t(texts.runningTitle);
      case "done": {
        const d = done_title(report!);
        if (d.kind === "stopped") return t("Stopped after {songs}", { songs: count(d.songs, NOUNS.song) });
        if (d.kind === "all") return t(texts.doneAll, { songs: count(d.songs, NOUNS.song) });
        return t(texts.doneSome, { n: d.n, songs: count(d.songs, NOUNS.song) });
      }
      case "undone":
        return undone && undone.kept.length > 0 ? t("Mostly put back") : t("Put back as it was");
    }
  })();
  const numbered = NUMBERED_STEPS.findIndex((s) => s.step === step);

  return (
    <ModalDialog labelledBy={heading} className="organize-dialog" onClose={close}>
      <header className="organize-head">
        <div>
          <p className="eyebrow">{t(texts.eyebrow)}</p>
          <h2 id={heading} ref={titleRef} tabIndex={-1}>
            {title}
          </h2>
        </div>
        {step !== "running" && (
          <button type="button" className="close" aria-label={t("Close")} title={t("Close")} onClick={close}>
            ×
          </button>
        )}
      </header>
      {numbered >= 0 && (
        <ol className="organize-steps">
          {NUMBERED_STEPS.map((s, i) => (
            <li key={s.step} className={i < numbered ? "done" : i === numbered ? "current" : ""} aria-current={i === numbered ? "step" : undefined}>
              <span className="step-number" aria-hidden="true">
                {i < numbered ? "✓" : i + 1}
              </span>
              {t(s.label)}
            </li>
          ))}
        </ol>
      )}

      <div className="organize-body">
        {step === "explain" && !failure && <ExplainBody mode={mode} offer={offer} />}
        {step === "choose" && offer && <ChooseBody mode={mode} offer={offer} chosen={chosen} setChosen={setChosen} />}
        {step === "review" && (
          <ReviewBody
            mode={mode}
            reviewed={reviewed}
            planning={planning}
            chosenSets={picked.sets}
            destination={{ shown: destination, usual, custom: custom !== null }}
            onChangeFolder={() => void changeFolder()}
            onUseUsual={useUsual}
          />
        )}
        {step === "confirm" && <ConfirmBody mode={mode} reviewed={reviewed} keepCopy={keepCopy} setKeepCopy={setKeepCopy} />}
        {step === "running" && <RunningBody progress={progress} stopping={stopping} />}
        {step === "done" && report && <DoneBody mode={mode} texts={texts} report={report} onReveal={client.reveal} />}
        {step === "undone" && undone && <UndoneBody report={undone} />}
        {failure && <FailureNotice failure={failure} onDismiss={() => setFailure(null)} />}
      </div>

      <div className="button-row organize-buttons">
        {step === "explain" && (
          <>
            <button type="button" onClick={close}>
              {t("Cancel")}
            </button>
            <button type="button" className="primary" disabled={!offer || offer.songs.length === 0} onClick={() => go("choose")}>
              {t("Choose songs")}
            </button>
          </>
        )}
        {step === "choose" && (
          <>
            <button type="button" onClick={() => go("explain")}>
              {t("Back")}
            </button>
            <button type="button" className="primary" disabled={picked.songs === 0} onClick={() => plan(custom)}>
              {picked.songs === 0 ? t("Review songs") : t("Review {songs}", { songs: count(picked.songs, NOUNS.song) })}
            </button>
          </>
        )}
        {step === "review" && (
          <>
            <button type="button" disabled={planning} onClick={() => go("choose")}>
              {t("Back")}
            </button>
            <button type="button" className="primary" disabled={planning || !reviewed || reviewed.plan.projects.length === 0} onClick={() => go("confirm")}>
              {t("Continue")}
            </button>
          </>
        )}
        {step === "confirm" && (
          <>
            {startFailed && !reviewed ? (
              <button type="button" onClick={() => plan(custom)}>
                {t("Review again")}
              </button>
            ) : (
              <button type="button" onClick={() => go("review")}>
                {t("Back")}
              </button>
            )}
            <button type="button" className="primary" disabled={!reviewed} onClick={() => void start()}>
              {reviewed ? `${t(texts.verb)} ${count(reviewed.plan.totals.sets, NOUNS.set)}` : t(texts.verb)}
            </button>
          </>
        )}
        {step === "running" && (
          <button type="button" disabled={stopping} onClick={stop}>
            {stopping ? t("Stopping…") : t("Stop after this project")}
          </button>
        )}
        {step === "done" && (
          <>
            {report && report.organized.length > 0 && (
              <button type="button" onClick={() => setAskingUndo(true)}>
                {t(texts.undo)}
              </button>
            )}
            <button type="button" className="primary" onClick={close}>
              {t("Done")}
            </button>
          </>
        )}
        {step === "undone" && (
          <button type="button" className="primary" onClick={close}>
            {t("Done")}
          </button>
        )}
      </div>

      {askingUndo && report && (
        <ConfirmDialog
          title={t(split ? "Undo split?" : "Undo organize?")}
          removesLabel={t("This puts back")}
          removes={[
            t("Each set in {folder}, exactly as it was", { folder: path_name(request.folder) }),
            t("Samples Tavrin moved, back where they were"),
            t("Your Tavrin history, on the projects it was on before"),
          ]}
          keeps={[t("Any organized project you've changed since, so newer work isn't lost")]}
          irreversible={false}
          confirmLabel={t(texts.undo)}
          busyLabel={t("Putting it back…")}
          failureTitle="Couldn't put it back"
          onClose={() => setAskingUndo(false)}
          action={async () => {
            const answer = await client.undo(report.runId);
            setUndone(answer);
            setStep("undone");
          }}
        />
      )}
    </ModalDialog>
  );
}

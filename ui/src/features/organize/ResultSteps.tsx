// Running, done and undone: what the run and its undo report back.

import { useState } from "react";
import { FailureNotice } from "../../components/FailureNotice";
import { Spinner } from "../../components/Spinner";
import { build_failure, type Failure } from "../../lib/errors";
import type { Progress, RunReport, UndoReport } from "../../lib/organize/types";
import { path_name } from "../../lib/organize/words";
import type { Mode } from "./ChooseSteps";
import { split_names, type ModeTexts } from "./flow";
import { useWords } from "./useWords";

export function RunningBody({ progress, stopping }: { progress: Progress; stopping: boolean }) {
  const { t } = useWords();
  const total = progress.total;
  return (
    <>
      <label className="run-progress">
        <span>{t("Organizing {n} of {total}", { n: Math.min(progress.done + 1, total), total })}</span>
        <progress value={progress.done} max={Math.max(total, 1)} />
      </label>
      <p className="organize-status" role="status">
        <Spinner /> {progress.project ? t("Organizing {project}", { project: progress.project }) : t("Finishing up…")}
      </p>
      <p className="muted">{stopping ? t("Stopping after this project. Finished projects stay organized.") : t("Stopping keeps every finished project.")}</p>
    </>
  );
}

function RestoredBeside({ paths }: { paths: string[] }) {
  const { t, count, NOUNS } = useWords();
  if (paths.length === 0) return null;
  return (
    <section className="plan-section">
      <h3>{t("{files} put back under a new name", { files: count(paths.length, NOUNS.file) })}</h3>
      <p className="muted">{t("Another file now has the original name, so Tavrin kept both. Nothing was deleted.")}</p>
      <pre className="path-list">{paths.join("\n")}</pre>
    </section>
  );
}

function Unrestored({ paths, recovery, cause }: { paths: string[]; recovery: string; cause?: string }) {
  if (paths.length === 0) return null;
  const failure: Failure = { title: "Tavrin couldn't put everything back", cause, recovery, detail: paths.join("\n") };
  return <FailureNotice failure={failure} onDismiss={() => undefined} dismissible={false} />;
}

export function DoneBody({
  mode,
  texts,
  report,
  onReveal,
}: {
  mode: Mode;
  texts: ModeTexts;
  report: RunReport;
  onReveal: (path: string) => Promise<void>;
}) {
  const { t, count, NOUNS } = useWords();
  const [revealFailure, setRevealFailure] = useState<Failure | null>(null);
  const organized = report.organized.length;
  const known = report.organized.filter((p) => p !== "");
  const names = split_names(report);
  const undo = t(texts.undo);
  const reveal = async (path: string) => {
    setRevealFailure(null);
    try {
      await onReveal(path);
    } catch (error) {
      setRevealFailure(build_failure("Couldn't open that folder", error, "It may have been moved or renamed since."));
    }
  };
  return (
        <>
          {organized > 0 && (
            <p>
              {mode.split
                ? t(organized === 1 ? "{songs} now has its own project beside {name}, in {destination}." : "{songs} now each have their own project beside {name}, in {destination}.", {
                    songs: names ? names.join(", ") : count(organized, NOUNS.song),
                    name: mode.name,
                    destination: report.destination,
                  })
                : t("Each song now has its own project in {destination}, with its Tavrin history.", { destination: report.destination })}
            </p>
          )}
          {known.length > 0 && (
            <section className="plan-section">
              <h3>{t("Where they are now")}</h3>
              <ul className="landing-list where-now">
                {known.map((path) => (
                  <li key={path}>
                    <span className="path">{path}</span>
                    <button type="button" aria-label={t("Show {name} in file manager", { name: path_name(path) })} onClick={() => void reveal(path)}>
                      {t("Show in file manager")}
                    </button>
                  </li>
                ))}
              </ul>
              <p className="muted">{t("Open a project's set from its folder in Live. Saving there keeps every sound with it.")}</p>
            </section>
          )}
          {revealFailure && <FailureNotice failure={revealFailure} onDismiss={() => setRevealFailure(null)} />}
          {report.journalProblem && (
            <FailureNotice
              failure={{
                title: "Tavrin stopped partway",
                cause: "Everything listed here was organized before it stopped.",
                recovery: t("{undo} puts back what it can. Nothing was deleted.", { undo }),
                detail: report.journalProblem,
              }}
              onDismiss={() => undefined}
              dismissible={false}
            />
          )}
          <RestoredBeside paths={report.restoredBeside} />
          <Unrestored
            paths={report.unrestored}
            cause="A set that failed couldn't be fully restored."
            recovery="Nothing was deleted: the files are in the new folder or kept by Tavrin. Use Report a problem so this can be fixed."
          />
          {report.failed.length > 0 && (
            <section className="plan-section">
              <h3>
                {t(report.failed.length === 1 ? "{sets} put back as it was" : "{sets} put back as they were", { sets: count(report.failed.length, NOUNS.set) })}
              </h3>
              <ul>
                {report.failed.map((f, i) => (
                  <li key={i}>
                    {f.name}: {f.reason}
                  </li>
                ))}
              </ul>
            </section>
          )}
          {report.copy && <p>{t("A copy of everything Tavrin moved is in {path}.", { path: report.copy })}</p>}
          {report.keptInPlace.length > 0 && (
            <p>
              {t(
                report.keptInPlace.length === 1
                  ? "{samples} was copied into each project. The original stays in {folder}."
                  : "{samples} were copied into each project. The originals stay in {folder}.",
                { samples: count(report.keptInPlace.length, NOUNS.sharedSample), folder: path_name(mode.folder) },
              )}
            </p>
          )}
          {organized > 0 && <p className="muted">{t("{undo} stays on Projects until you dismiss it or organize again.", { undo })}</p>}
        </>
  );
}

export function UndoneBody({ report }: { report: UndoReport }) {
  const { t, count, NOUNS } = useWords();
  const n = report.restored.length;
  return (
    <>
      <p>
        {t(n === 1 ? "{sets} is back where it was, with its Tavrin history." : "{sets} are back where they were, with their Tavrin history.", {
          sets: count(n, NOUNS.set),
        })}
      </p>
      {report.kept.length > 0 && (
        <section className="plan-section">
          <h3>{t("Kept organized")}</h3>
          <ul>
            {report.kept.map((k, i) => (
              <li key={i}>
                {k.name}: {k.reason}
              </li>
            ))}
          </ul>
        </section>
      )}
      <RestoredBeside paths={report.restoredBeside} />
      <Unrestored paths={report.unrestored} recovery="Nothing was deleted. Use Report a problem so this can be fixed." />
    </>
  );
}

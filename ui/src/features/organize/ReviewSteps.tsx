// The review of a plan and the last confirmation before anything moves.

import { Spinner } from "../../components/Spinner";
import type { ReviewedPlan } from "../../lib/organize/types";
import { path_name, size_text } from "../../lib/organize/words";
import type { Mode } from "./ChooseSteps";
import { landing, outside_files, without_project } from "./flow";
import { useWords } from "./useWords";

export interface Destination {
  shown: string;
  usual: string;
  custom: boolean;
}

export function ReviewBody({
  mode,
  reviewed,
  planning,
  chosenSets,
  destination,
  onChangeFolder,
  onUseUsual,
}: {
  mode: Mode;
  reviewed: ReviewedPlan | null;
  planning: boolean;
  chosenSets: number;
  destination: Destination;
  onChangeFolder: () => void;
  onUseUsual: () => void;
}) {
  const { t, count, NOUNS } = useWords();
  const plan = reviewed?.plan ?? null;
  return (
    <>
      <div className="destination-line">
        <div>
          <p className="eyebrow">{t("New projects go in")}</p>
          <p className="path">{destination.shown}</p>
        </div>
        <div className="button-row">
          <button type="button" disabled={planning} onClick={onChangeFolder}>
            {t("Change folder…")}
          </button>
          {destination.custom && (
            <button type="button" disabled={planning} onClick={onUseUsual}>
              {t("Use {name} again", { name: path_name(destination.usual) })}
            </button>
          )}
        </div>
      </div>
      {planning && (
        <p className="organize-status" role="status">
          <Spinner /> {t("Finding the sounds {sets} use…", { sets: count(chosenSets, NOUNS.set) })}
        </p>
      )}
      {plan && !planning && <PlanFacts mode={mode} reviewed={reviewed!} />}
    </>
  );
}

function PlanFacts({ mode, reviewed }: { mode: Mode; reviewed: ReviewedPlan }) {
  const { t, count, NOUNS } = useWords();
  const { plan } = reviewed;
  const totals = plan.totals;
  const files = totals.filesMoved + totals.filesCopied;
  const outside = outside_files(plan);
  const extra = totals.bytesCopied + totals.bytesSets;
  const hasProjects = plan.projects.length > 0;
  const filesNote = mode.split
    ? t("Copied, so {name} keeps its own.", { name: mode.name })
    : totals.filesMoved === 0
      ? t("Copied. The originals stay where they are.")
      : t(totals.filesMoved === 1 ? "{moved} used only by these sets moves with them. The rest are copied, and the originals stay." : "{moved} used only by these sets move with them. The rest are copied, and the originals stay.", {
          moved: totals.filesMoved.toLocaleString(),
        });
  return (
    <>
      <p>{hasProjects ? t("Nothing has changed yet.") : t("None of the chosen sets can be organized. The reasons are below.")}</p>
      <dl className="plan-facts">
        <div>
          <dt>{t("New project folders")}</dt>
          <dd>{totals.projects}</dd>
        </div>
        <div>
          <dt>{t("Sets moving")}</dt>
          <dd>
            {totals.sets}
            {totals.backups > 0 && <span className="fact-note"> {t("with {backups}", { backups: count(totals.backups, NOUNS.backup) })}</span>}
          </dd>
        </div>
        <div>
          <dt>{t("Sounds and files that come along")}</dt>
          <dd>
            {files}
            {files > 0 && <span className="fact-note"> {filesNote}</span>}
          </dd>
        </div>
      </dl>
      {outside.length > 0 && (
        <section className="plan-section">
          <h3>{t("Copied in from outside {folder}", { folder: path_name(plan.source) })}</h3>
          <pre className="path-list">{outside.join("\n")}</pre>
        </section>
      )}
      {hasProjects && (
        <section className="plan-section">
          {extra > 0 ? (
            <>
              <p>{t("Extra space used: {size}", { size: size_text(extra) })}</p>
              <p className="muted">{t("Copies of sounds that also stay where they are, and your original sets, kept so Undo works.")}</p>
            </>
          ) : (
            <p>{t("Uses no extra space")}</p>
          )}
          {totals.bytesMoved > 0 &&
            (plan.movesNeedSpace ? (
              <>
                <p>{t("Moved to another drive: {size}", { size: size_text(totals.bytesMoved) })}</p>
                <p className="muted">{t("Copied there first, then removed here. Needs this much free on the new drive, and frees the same here.")}</p>
              </>
            ) : (
              <>
                <p>{t("Moved: {size}, no extra space", { size: size_text(totals.bytesMoved) })}</p>
                <p className="muted">{t("Already on this drive. They only change folders.")}</p>
              </>
            ))}
        </section>
      )}
      {(totals.setsWithMissing > 0 || plan.copyOnlyReason || plan.deleteAfter.length > 0) && (
        <ul className="plan-notes">
          {totals.setsWithMissing > 0 && (
            <li>
              {t(totals.setsWithMissing === 1 ? "{sets} already has missing samples. They stay missing, and nothing new goes missing." : "{sets} already have missing samples. They stay missing, and nothing new goes missing.", {
                sets: count(totals.setsWithMissing, NOUNS.set),
              })}
            </li>
          )}
          {plan.copyOnlyReason && <li>{plan.copyOnlyReason}</li>}
          {plan.deleteAfter.length > 0 && (
            <li>
              {t(plan.deleteAfter.length === 1 ? "{samples} is shared by several chosen sets. Each project gets its own copy, and the original stays in {folder}." : "{samples} are shared by several chosen sets. Each project gets its own copy, and the original stays in {folder}.", {
                samples: count(plan.deleteAfter.length, NOUNS.sample),
                folder: path_name(plan.source),
              })}
            </li>
          )}
        </ul>
      )}
      {plan.problems.length > 0 && (
        <section className="plan-section">
          <h3>{t("{sets} won't be organized", { sets: count(plan.problems.length, NOUNS.set) })}</h3>
          <ul>
            {plan.problems.map((p, i) => (
              <li key={i}>
                {path_name(p.path)}: {p.reason}
              </li>
            ))}
          </ul>
        </section>
      )}
      {hasProjects && (
        <section className="plan-section">
          <h3>{t("Where it lands")}</h3>
          <ul className="landing-list">
            {plan.projects.map((project) => {
              const l = landing(project);
              const parts = [l.moved > 0 ? t("{n} moved", { n: l.moved }) : "", l.copied > 0 ? t("{n} copied", { n: l.copied }) : ""].filter(Boolean);
              return (
                <li key={project.folder}>
                  <span className="path">{l.folder}</span>
                  <span className="muted">
                    {l.sets.join(", ")}
                    {l.backups > 0 && ` · ${t("{backups} in Backup", { backups: count(l.backups, NOUNS.backup) })}`}
                    {l.moved + l.copied > 0 && ` · ${count(l.moved + l.copied, NOUNS.soundAndFile)} (${parts.join(", ")})`}
                  </span>
                </li>
              );
            })}
          </ul>
          <p className="muted">{t("Your original sets are kept by Tavrin, so Undo can put every one back exactly as it was.")}</p>
        </section>
      )}
    </>
  );
}

export function ConfirmBody({
  mode,
  reviewed,
  keepCopy,
  setKeepCopy,
}: {
  mode: Mode;
  reviewed: ReviewedPlan | null;
  keepCopy: boolean;
  setKeepCopy: (on: boolean) => void;
}) {
  const { t, count, NOUNS } = useWords();
  const plan = reviewed?.plan ?? null;
  const source = path_name(plan?.source ?? mode.folder);
  return (
    <>
      {plan && (
        <>
          <p>
            {mode.split
              ? t("Tavrin will make {folders} beside {source}, in {destination}. Nothing is deleted, and you can undo from Projects.", {
                  folders: count(plan.totals.projects, NOUNS.projectFolder),
                  source: without_project(source) || source,
                  destination: plan.destination,
                })
              : t("Tavrin will make {folders} inside {destination}. Nothing is deleted, and you can undo from Projects.", {
                  folders: count(plan.totals.projects, NOUNS.projectFolder),
                  destination: plan.destination,
                })}
          </p>
          <label className="keep-copy">
            <input type="checkbox" checked={keepCopy} onChange={(e) => setKeepCopy(e.target.checked)} />
            <span>
              {t("Also keep a copy of everything Tavrin moves, in {source} (before organizing)", { source })}
              <span className="muted">
                {" "}
                {t("Uses {size} more", { size: size_text(plan.totals.bytesSets + plan.totals.bytesMoved) })}
              </span>
              <span className="muted option-note">{t("Undo works without it.")}</span>
            </span>
          </label>
        </>
      )}
      <p className="organize-warning">
        <strong>{t("Close Ableton")}</strong>
        {t(" and leave {source} alone until Tavrin finishes.", { source })}
      </p>
    </>
  );
}

// How a notebook that could not be read in full is told on the page.
import { build_failure, type Failure } from "../../lib/errors";
import type { NotesProblem } from "../../lib/notes/oldNotebook";
import type { T } from "../../lib/i18n";

export function describeReadProblem(problem: NotesProblem, t: T): Failure {
  switch (problem.kind) {
    case "unavailable": {
      const failure = build_failure(
        t("Couldn't open your saved notes"),
        problem.detail,
        t("Notes written now stay on screen until Tavrin closes, but may not be saved. Export any note you need to keep."),
      );
      return { ...failure, cause: failure.cause ? t(failure.cause) : undefined };
    }
    case "not-imported":
      return {
        title: t("Some earlier notes aren't here yet"),
        cause: t("Tavrin couldn't move the notes you wrote before this update into your library."),
        recovery: t("They're still kept where they were, untouched. Tavrin tries again next time you open Notes. Notes you write now save normally."),
        detail: problem.detail,
      };
    case "unreadable": {
      const whole = problem.unreadCount === null;
      return {
        title: whole
          ? t("Couldn't read your saved notes")
          : t(problem.unreadCount === 1 ? "Couldn't read {n} saved note" : "Couldn't read {n} saved notes", { n: problem.unreadCount! }),
        cause: whole ? t("The saved copy is damaged.") : `${t("The saved copy is damaged.")} ${t("The notes listed here were read in full.")}`,
        recovery: problem.keptAs
          ? t("Tavrin set the original aside unchanged, so writing here won't overwrite it.")
          : t("Tavrin couldn't set the original aside, so it won't save over it: edits here aren't saved. Export any note you need to keep."),
        detail: problem.keptAs ? `${problem.detail} ${t("Kept as {key}.", { key: problem.keptAs })}` : problem.detail,
      };
    }
  }
}

// Outside the desktop program a damaged notebook that could not be copied aside is never written.
export const is_held = (desktop: boolean, problem: NotesProblem | null) =>
  !desktop && problem?.kind === "unreadable" && problem.keptAs === null;

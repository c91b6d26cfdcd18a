import { memo, useEffect, useId, useReducer, useRef, useState } from "react";
import { ModalDialog } from "../../components/ModalDialog";
import { useFrame } from "../../components/frameContext";
import { useLanguage, useT, type T } from "../../lib/i18n";
import { notebook_deps, read_notes } from "../../lib/notes/notebook";
import type { NotePage } from "../../lib/notes/oldNotebook";
import { load_reflections, type Reflection } from "../../lib/reflections/loader";
import type { ConnectionStatus, Project } from "../../lib/types";
import {
  EMPTY_MEMORY,
  has_memory,
  next_request,
  project_memory,
  recognise_project,
  reflection_label,
  session_length,
  session_line,
  type ProjectMemory,
  type ResumeRequest,
  type SessionLine,
} from "./resume";
import "./resume.css";

function dates(language: string) {
  const now = new Date();
  const time = (ms: number) => new Date(ms).toLocaleTimeString(language, { hour: "numeric", minute: "2-digit" });
  const day = (ms: number) =>
    new Date(ms).toLocaleDateString(language, {
      month: "short",
      day: "numeric",
      year: new Date(ms).getFullYear() === now.getFullYear() ? undefined : "numeric",
    });
  const full = (ms: number) => new Date(ms).toLocaleDateString(language, { month: "long", day: "numeric", year: "numeric" });
  return { time, day, full };
}

export function session_text(t: T, line: SessionLine, language: string): string {
  const d = dates(language);
  switch (line.kind) {
    case "first":
      return t("Your next edit starts this version's first session.");
    case "continuing":
      return t("Continuing the session from {when}.", { when: line.same_day ? d.time(line.start_ms) : `${d.day(line.start_ms)}, ${d.time(line.start_ms)}` });
    case "new": {
      const values = {
        when: line.ended_today ? t("at {time}", { time: d.time(line.end_ms) }) : d.day(line.end_ms),
        length: session_length(line.length_ms),
        edits: line.edits === null ? "" : t(line.edits === 1 ? "{n} edit" : "{n} edits", { n: line.edits.toLocaleString(language) }),
      };
      return line.edits === null
        ? t("New session. The last one ended {when}, after {length}.", values)
        : t("New session. The last one ended {when}, after {length} and {edits}.", values);
    }
  }
}

async function load_memory(project: Project): Promise<ProjectMemory> {
  const [notes, reflections] = await Promise.all([
    read_notes(notebook_deps()).catch((error): NotePage[] => {
      console.error("Could not load saved notes:", error);
      return [];
    }),
    load_reflections().catch((error): Reflection[] => {
      console.error("Could not load saved project reflections:", error);
      return [];
    }),
  ]);
  return project_memory(project, reflections, notes);
}

// Greets a set of a known project when Live opens it. Reads only; writes nothing.
// `place`: the surface on screen. The notice greets a set as Live opens it, on the surface the
// producer is on; moving to another surface puts it away, so it never sits above every screen.
// Drawn again only when its props change, not with each redraw of the frame around it.
export const ResumeNotice = memo(function ResumeNotice({
  connection,
  projects,
  touring = false,
  place = "",
}: {
  connection: ConnectionStatus;
  projects: Project[];
  touring?: boolean;
  place?: string;
}) {
  const t = useT();
  const language = useLanguage();
  const { edit_count, watch_edit_counts } = useFrame();
  const [, refresh] = useReducer((n: number) => n + 1, 0);
  useEffect(() => watch_edit_counts(refresh), [watch_edit_counts]);
  const [request, setRequest] = useState<ResumeRequest | null>(null);
  const sequence = useRef(0);
  const [dismissed, setDismissed] = useState<number | null>(null);
  const [memory, setMemory] = useState<ProjectMemory>(EMPTY_MEMORY);
  const [open, setOpen] = useState(false);
  const titleId = useId();

  const active = connection.connected && !touring;
  useEffect(() => {
    if (!active) return; // a gap in the connection keeps the request it had
    const project = recognise_project(connection.open_als_path, projects);
    setRequest((current) => {
      const next = next_request(current, connection.open_als_path, project, sequence.current + 1);
      if (next && next.sequence > sequence.current) sequence.current = next.sequence;
      return next;
    });
  }, [active, connection.open_als_path, projects]);

  // The surface each request was first shown on.
  const shownOn = useRef<{ sequence: number; place: string } | null>(null);
  useEffect(() => {
    if (!request || dismissed === request.sequence) return;
    if (shownOn.current?.sequence !== request.sequence) shownOn.current = { sequence: request.sequence, place };
    else if (shownOn.current.place !== place) setDismissed(request.sequence);
  }, [request, place, dismissed]);

  const project = request ? (projects.find((p) => p.id === request.project_id) ?? null) : null;
  const requestSequence = request?.sequence ?? null;
  const projectRef = useRef(project);
  projectRef.current = project;
  useEffect(() => {
    setMemory(EMPTY_MEMORY);
    setOpen(false);
    const target = projectRef.current;
    if (requestSequence === null || !target) return;
    let live = true;
    void load_memory(target).then((m) => live && setMemory(m));
    return () => {
      live = false;
    };
  }, [requestSequence]);

  if (!active || !request || !project || dismissed === request.sequence) return null;
  const line = session_text(t, session_line(project, request.path, Date.now(), edit_count), language);
  const d = dates(language);

  return (
    <>
      <section className="resume-notice" aria-label={t("Recognized Ableton project")}>
        <div className="resume-text">
          <p className="eyebrow">{t("Project recognized")}</p>
          <strong className="resume-project">{project.display_name}</strong>
          <p className="resume-line">{line}</p>
        </div>
        {has_memory(memory) && (
          <button type="button" className="resume-open" onClick={() => setOpen(true)}>
            {t("See where you left off")} <span aria-hidden="true">→</span>
          </button>
        )}
        <button
          type="button"
          className="resume-dismiss"
          aria-label={t("Dismiss project recognition")}
          title={t("Dismiss project recognition")}
          onClick={() => setDismissed(request.sequence)}
        >
          ×
        </button>
      </section>
      {open && (
        <ModalDialog labelledBy={titleId} className="resume-dialog" onClose={() => setOpen(false)}>
          <p className="eyebrow">{project.display_name}</p>
          <h2 id={titleId}>{t("Where you left off")}</h2>
          {memory.next && (
            <section>
              <h3>{t("Next session")}</h3>
              <p className="resume-body">{memory.next.text}</p>
              <p className="resume-meta">{t("Saved {date}", { date: d.full(memory.next.createdAtMs) })}</p>
            </section>
          )}
          {memory.reflections.length > 0 && (
            <section>
              <h3>{t("Saved reflections")}</h3>
              <ul className="resume-list">
                {memory.reflections.map((r) => (
                  <li key={r.id}>
                    <p className="resume-meta">
                      <strong>{t(reflection_label(r))}</strong> · {d.full(r.createdAtMs)}
                    </p>
                    <p className="resume-body">{r.text}</p>
                  </li>
                ))}
              </ul>
            </section>
          )}
          {memory.notes.length > 0 && (
            <section>
              <h3>{t("Project notes")}</h3>
              <ul className="resume-list">
                {memory.notes.map((n) => (
                  <li key={n.id}>
                    <p className="resume-meta">
                      <strong>{n.title.trim() || t("Untitled note")}</strong> · {d.full(n.updated_at_ms)}
                    </p>
                    <p className="resume-body">{n.body.trim() || t("This note has no text yet.")}</p>
                  </li>
                ))}
              </ul>
            </section>
          )}
          <div className="button-row resume-footer">
            <button type="button" className="primary" onClick={() => setOpen(false)}>
              {t("Back to project")}
            </button>
          </div>
        </ModalDialog>
      )}
    </>
  );
});

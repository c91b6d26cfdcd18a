import { useEffect, useId, useRef, type FormEvent } from "react";
import { FailureNotice } from "../../components/FailureNotice";
import { ModalDialog } from "../../components/ModalDialog";
import type { Failure } from "../../lib/errors";
import { useLanguage, useT } from "../../lib/i18n";
import { NOTES_BYTE_LIMIT, TASK_TYPES, clip_to_bytes, task_type_label, utf8_length, type PlannerTask } from "../../lib/planner/tasks";
import type { Project } from "../../lib/types";
import { formats } from "./texts";

export interface TaskFormValues {
  title: string;
  date: string;
  time: string;
  type: string;
  project: string;
  notes: string;
}

export const blank_form = (date: string): TaskFormValues => ({ title: "", date, time: "", type: "artist", project: "", notes: "" });

export const form_of = (task: PlannerTask): TaskFormValues => ({
  title: task.title,
  date: task.due_date,
  time: task.due_time ?? "",
  type: task.task_type,
  project: task.project_id ?? "",
  notes: task.notes ?? "",
});

function CloseButton({ label, tip, onClose }: { label: string; tip: string; onClose: () => void }) {
  return (
    <button type="button" className="planner-close" aria-label={label} title={tip} onClick={onClose}>
      ×
    </button>
  );
}

export function TaskForm({
  values,
  editing,
  projects,
  saving,
  blankTitle,
  failure,
  onChange,
  onSubmit,
  onClose,
  onDismissFailure,
}: {
  values: TaskFormValues;
  editing: boolean;
  projects: Project[];
  saving: boolean;
  blankTitle: boolean;
  failure: Failure | null;
  onChange: (values: TaskFormValues) => void;
  onSubmit: () => void;
  onClose: () => void;
  onDismissFailure: () => void;
}) {
  const t = useT();
  const id = useId();
  const titleRef = useRef<HTMLInputElement>(null);
  useEffect(() => titleRef.current?.focus(), []);
  const set = (patch: Partial<TaskFormValues>) => onChange({ ...values, ...patch });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSubmit();
  };
  const notesFull = utf8_length(values.notes) >= NOTES_BYTE_LIMIT;
  return (
    <ModalDialog labelledBy={id} className="planner-dialog planner-form" onClose={onClose}>
      <form onSubmit={submit} noValidate>
        <div className="planner-dialog-head">
          <div>
            <p className="eyebrow">{editing ? t("Edit task") : t("Plan work")}</p>
            <h2 id={id}>{editing ? t("Keep the plan current") : t("What needs your attention?")}</h2>
          </div>
          <CloseButton label={t("Close task editor")} tip={t("Close task editor · Esc")} onClose={onClose} />
        </div>
        <p className="planner-hint">
          <strong>{t("Quick setup:")}</strong>{" "}
          {t("choose a work type to sort your plan, then link a project when this task belongs to a song. Release dates and captured work appear automatically in the calendar.")}
        </p>
        <label className="planner-field">
          <span>{t("Task")}</span>
          <input
            ref={titleRef}
            value={values.title}
            maxLength={160}
            placeholder={t("Finish the vocal mix")}
            aria-invalid={blankTitle || undefined}
            aria-describedby={blankTitle ? `${id}-title-error` : undefined}
            onChange={(e) => set({ title: e.target.value })}
          />
          {blankTitle && (
            <span className="planner-field-error" id={`${id}-title-error`} role="alert">
              {t("Give this task a short name so it is easy to find later.")}
            </span>
          )}
        </label>
        <div className="planner-field-row">
          <label className="planner-field">
            <span>{t("Date")}</span>
            <input type="date" required value={values.date} onChange={(e) => e.target.value && set({ date: e.target.value })} />
          </label>
          <label className="planner-field">
            <span>
              {t("Time")} <small>{t("optional")}</small>
            </span>
            <input type="time" value={values.time} onChange={(e) => set({ time: e.target.value })} />
          </label>
        </div>
        <div className="planner-field-row">
          <label className="planner-field">
            <span>
              {t("Work type")} <small>{t("groups your task in the calendar")}</small>
            </span>
            <select value={values.type} onChange={(e) => set({ type: e.target.value })}>
              {TASK_TYPES.map((w) => (
                <option key={w.type} value={w.type}>
                  {t(w.label)}
                </option>
              ))}
            </select>
          </label>
          <label className="planner-field">
            <span>
              {t("Project")} <small>{t("optional — links back to your library")}</small>
            </span>
            <select value={values.project} onChange={(e) => set({ project: e.target.value })}>
              <option value="">{t("No project")}</option>
              {projects.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.display_name}
                </option>
              ))}
            </select>
          </label>
        </div>
        <label className="planner-field">
          <span>
            {t("Notes & comments")} <small>{t("optional")}</small>
          </span>
          <textarea
            rows={3}
            value={values.notes}
            placeholder={t("Context, notes, or a handoff for the next session")}
            onChange={(e) => set({ notes: clip_to_bytes(e.target.value, NOTES_BYTE_LIMIT) })}
          />
          {notesFull && <small className="planner-muted">{t("Notes are full: a task keeps up to 4,000 bytes of notes.")}</small>}
        </label>
        {failure && <FailureNotice failure={failure} onDismiss={onDismissFailure} />}
        <div className="button-row planner-dialog-actions">
          <button type="submit" className="primary" disabled={saving}>
            {saving ? t("Saving…") : editing ? t("Save changes") : t("Add to plan")}
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}

export function TaskDetail({
  task,
  project,
  marking,
  failure,
  onRemove,
  onToggle,
  onEdit,
  onClose,
  onDismissFailure,
}: {
  task: PlannerTask;
  project: Project | null;
  marking: boolean;
  failure: Failure | null;
  onRemove: () => void;
  onToggle: () => void;
  onEdit: () => void;
  onClose: () => void;
  onDismissFailure: () => void;
}) {
  const t = useT();
  const f = formats(useLanguage());
  const id = useId();
  const type = t(task_type_label(task.task_type));
  const state = task.completed ? t("Completed") : t("Planned");
  return (
    <ModalDialog labelledBy={id} className="planner-dialog planner-detail" onClose={onClose}>
      <div className="planner-dialog-head">
        <div>
          <p className="eyebrow">{t("Task details")}</p>
          <h2 id={id} className={task.completed ? "is-done" : undefined}>
            {task.title}
          </h2>
          <p className="planner-muted">{`${state} · ${type}`}</p>
        </div>
        <CloseButton label={t("Close task details")} tip={t("Close task details · Esc")} onClose={onClose} />
      </div>
      <dl className="planner-facts">
        <div>
          <dt>{t("What")}</dt>
          <dd>
            {task.title}
            <span className="planner-muted">{type}</span>
          </dd>
        </div>
        <div>
          <dt>{t("When")}</dt>
          <dd>
            {f.long(task.due_date)}
            <span className="planner-muted">{task.due_time ? t("At {time}", { time: task.due_time }) : t("No time set")}</span>
          </dd>
        </div>
        <div>
          <dt>{t("Where")}</dt>
          <dd>
            {project ? project.display_name : t("Not linked to a project")}
            <span className="planner-muted">{t("Studio planner")}</span>
          </dd>
        </div>
      </dl>
      <h3>{t("Notes & comments")}</h3>
      <p className={task.notes ? "planner-notes-text" : "planner-muted"}>{task.notes || t("No notes or comments have been added yet.")}</p>
      {failure && <FailureNotice failure={failure} onDismiss={onDismissFailure} />}
      <div className="button-row planner-dialog-actions">
        <button type="button" onClick={onRemove}>
          {t("Remove task…")}
        </button>
        {/* Kept enabled while marking, so focus (and with it Escape) stays in the dialog. */}
        <button type="button" onClick={() => !marking && onToggle()} aria-disabled={marking || undefined}>
          {task.completed ? t("Mark incomplete") : t("Mark complete")}
        </button>
        <button type="button" className="primary" onClick={onEdit}>
          {t("Edit task")}
        </button>
      </div>
    </ModalDialog>
  );
}

export function CapturePrompt({ project, onOpen, onClose }: { project: string; onOpen: () => void; onClose: () => void }) {
  const t = useT();
  const id = useId();
  return (
    <ModalDialog labelledBy={id} className="planner-dialog planner-prompt" onClose={onClose}>
      <div className="planner-dialog-head">
        <div>
          <p className="eyebrow">{t("Studio capture")}</p>
          <h2 id={id}>{t("Review this session?")}</h2>
        </div>
        <CloseButton label={t("Close session prompt")} tip={t("Close · Esc")} onClose={onClose} />
      </div>
      <p>{t("Tavrin captured edits during this session.")}</p>
      <p>
        <strong>{project}</strong>
      </p>
      <p className="planner-muted">{t("Open the Changelog to see those edits in order.")}</p>
      <div className="button-row planner-dialog-actions">
        <button type="button" onClick={onClose}>
          {t("Not now")}
        </button>
        <button type="button" className="primary" onClick={onOpen}>
          {t("Open Changelog")}
        </button>
      </div>
    </ModalDialog>
  );
}

// Tasks for the Studio Planner straight from a release: mastering, a mix per leading track, or any
// text with a type and a date. The screen remounts this per release, so text and date start afresh.
import { useState } from "react";
import { error_log } from "../../../lib/errorLog";
import { useT } from "../../../lib/i18n";
import type { OrganizerProject } from "../../../lib/organizer";
import { planner_tasks, type TaskType } from "../../../lib/planner/tasks";
import { todayText } from "./model";

const TASK_TYPES: readonly { type: TaskType; label: string }[] = [
  { type: "artist", label: "Artist work" },
  { type: "mix", label: "Mixing" },
  { type: "master", label: "Mastering" },
  { type: "admin", label: "Studio admin" },
];

export const TITLE_LIMIT = 160;

export function taskNotes(release: Pick<OrganizerProject, "name">): string {
  const name = release.name.trim();
  return name ? `Added from Organizer · ${name}` : "Added from Organizer";
}

export function QuickTasks({ release }: { release: OrganizerProject }) {
  const t = useT();
  const [text, setText] = useState("");
  const [type, setType] = useState<TaskType>("artist");
  const [date, setDate] = useState(() => release.releaseDate || todayText());
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  // Task titles are the producer's data, written the same whatever the interface language.
  const releaseName = release.name.trim() || "this release";

  const add = async (title: string, taskType: TaskType, fromForm: boolean) => {
    setBusy(true);
    setMessage(null);
    try {
      await planner_tasks().create({
        id: crypto.randomUUID(),
        title: title.trim(),
        dueDate: date || todayText(),
        dueTime: null,
        taskType,
        projectId: null,
        notes: taskNotes(release),
      });
      if (fromForm) setText("");
      setMessage({ ok: true, text: t("Added to Studio Planner.") });
    } catch (error) {
      error_log.record("Organizer", "Couldn't add the task to Planner.", error);
      setMessage({ ok: false, text: t("Couldn't add the task to Planner. Your text is still here; try again.") });
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="organizer-tasks" aria-label={t("Plan a task")}>
      <div className="organizer-tasks-head">
        <h3>{t("Plan a task")}</h3>
        <span className="organizer-tasks-where">{t("Studio Planner")}</span>
      </div>
      <div className="organizer-tasks-quick">
        <button type="button" disabled={busy} onClick={() => void add(`Master ${releaseName}`, "master", false)}>
          {t("Add mastering task")}
        </button>
        {release.tracks.slice(0, 3).map((track, i) => {
          const title = track.title.trim();
          return (
            <button key={track.id} type="button" disabled={busy} onClick={() => void add(`Mix ${title || `Track ${i + 1}`}`, "mix", false)}>
              {t("Add mix task · ")}
              {title || `${t("Track")} ${i + 1}`}
            </button>
          );
        })}
      </div>
      <form
        className="organizer-tasks-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (text.trim() && date) void add(text, type, true);
        }}
      >
        <input aria-label={t("Task")} placeholder={t("Anything else to do for this release")} required maxLength={TITLE_LIMIT} value={text} onChange={(e) => setText(e.target.value)} />
        <select aria-label={t("Type of work")} value={type} onChange={(e) => setType(e.target.value as TaskType)}>
          {TASK_TYPES.map((option) => (
            <option key={option.type} value={option.type}>
              {t(option.label)}
            </option>
          ))}
        </select>
        <input type="date" aria-label={t("Due date")} required value={date} onChange={(e) => setDate(e.target.value)} />
        <button type="submit" disabled={busy || !text.trim() || !date}>
          {t("Add task")}
        </button>
      </form>
      {message && (
        <p className={message.ok ? "organizer-tasks-done" : "organizer-tasks-failed"} role="status">
          {message.text}
        </p>
      )}
    </section>
  );
}

import { useCallback, useEffect, useMemo, useState } from "react";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { FailureNotice } from "../../components/FailureNotice";
import { SurfaceHeader } from "../../components/SurfaceHeader";
import { useFrame } from "../../components/frameContext";
import { useReportLink } from "../../components/reportLink";
import { build_failure, type Failure } from "../../lib/errors";
import { error_log } from "../../lib/errorLog";
import { useLanguage, useT } from "../../lib/i18n";
import { organizerRepository } from "../../lib/organizer";
import { planner_tasks, type PlannerTask, type TaskRequest } from "../../lib/planner/tasks";
import { write_local } from "../../lib/storage";
import { AgendaView } from "./AgendaView";
import {
  backdrop_cover,
  capture_entries,
  date_key,
  day_entries,
  first_of,
  month_grid,
  month_of,
  next_task,
  overdue_tasks,
  past_tasks,
  release_entries,
  shift_month,
  sort_entries,
  week_figures,
  week_of,
  type CalendarEntry,
  type Month,
  type Release,
} from "./calendar";
import { MonthView } from "./MonthView";
import { DayPanel, WeekCard } from "./SidePanels";
import { CapturePrompt, TaskDetail, TaskForm, blank_form, form_of, type TaskFormValues } from "./TaskDialogs";
import { formats, plural } from "./texts";
import "./planner.css";

export const INTRO_SEEN_KEY = "tavrin-studio.planner.intro-seen";

function intro_seen(): boolean {
  try {
    return window.localStorage.getItem(INTRO_SEEN_KEY) === "1";
  } catch {
    return true; // storage that can't be read would show the intro every time
  }
}

function new_id(): string {
  try {
    return crypto.randomUUID();
  } catch {
    return `task-${Date.now()}-${Math.random().toString(16).slice(2)}`;
  }
}

type Notice = { failure: Failure; where: "screen" | "form" | "detail" };
type Confirm = { kind: "remove"; task: PlannerTask } | { kind: "clear" };

export default function PlannerScreen() {
  const t = useT();
  const f = formats(useLanguage());
  const { projects, open_organizer } = useFrame();
  const link = useReportLink();
  const store = useMemo(planner_tasks, []);
  const [today] = useState(() => date_key(Date.now()));
  const [shown, setShown] = useState<Month>(() => month_of(today));
  const [selected, setSelected] = useState(today);
  const [tasks, setTasks] = useState<PlannerTask[]>([]);
  const [releases, setReleases] = useState<Release[]>([]);
  const [form, setForm] = useState<TaskFormValues | null>(null);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [blankTitle, setBlankTitle] = useState(false);
  const [detailId, setDetailId] = useState<string | null>(null);
  const [prompt, setPrompt] = useState<CalendarEntry | null>(null);
  const [view, setView] = useState<"month" | "agenda">("month");
  const [panelOpen, setPanelOpen] = useState(false);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [saving, setSaving] = useState(false);
  const [marking, setMarking] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [introOpen, setIntroOpen] = useState(() => !intro_seen());
  const [focusKey, setFocusKey] = useState<string | null>(null);

  const fail = useCallback((title: string, error: unknown, recovery: string, where: Notice["where"] = "screen") => {
    const failure = build_failure(title, error, recovery);
    error_log.record("Planner", title, failure.detail);
    setNotice({ failure, where });
  }, []);

  const load_tasks = useCallback(() => {
    setNotice(null);
    setLoadFailed(false);
    store.list().then(
      (list) => setTasks(Array.isArray(list) ? list : []),
      (error) => {
        setLoadFailed(true);
        fail("Couldn't load your planned tasks", error, "Nothing was deleted. Try again; captured work below is unaffected.");
      },
    );
  }, [store, fail]);

  useEffect(load_tasks, [load_tasks]);

  useEffect(() => {
    let live = true;
    organizerRepository()
      .load()
      .then(
        (list) => live && setReleases(Array.isArray(list) ? list : []),
        (error) => console.error("Could not load release dates for the planner:", error),
      );
    return () => {
      live = false;
    };
  }, []);

  const entries = useMemo(() => sort_entries([...release_entries(releases), ...capture_entries(projects)]), [releases, projects]);
  const day = useCallback((key: string) => day_entries(key, entries, tasks), [entries, tasks]);
  const grid = useMemo(() => month_grid(shown), [shown]);
  const week = useMemo(() => week_of(selected), [selected]);
  const figures = useMemo(() => week_figures(week, day), [week, day]);
  const next = useMemo(() => next_task(tasks, today), [tasks, today]);
  const past = useMemo(() => past_tasks(tasks, today), [tasks, today]);
  const overdue = useMemo(() => overdue_tasks(tasks, week[0]), [tasks, week]);
  const cover = useMemo(() => backdrop_cover(week, entries, releases), [week, entries, releases]);
  const detail = tasks.find((x) => x.id === detailId) ?? null;

  const show_day = (key: string) => {
    setSelected(key);
    setShown(month_of(key));
  };

  const select_day = (key: string) => {
    show_day(key);
    setPanelOpen(true);
    if (form && editingId === null) setForm({ ...form, date: key });
    window.setTimeout(() => {
      const reduce = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
      document.getElementById("planner-day-panel")?.scrollIntoView?.({ behavior: reduce ? "auto" : "smooth", block: "nearest" });
    }, 0);
  };

  const move_to = (key: string) => {
    show_day(key);
    setFocusKey(key);
  };

  const open_new = (date: string) => {
    setEditingId(null);
    setBlankTitle(false);
    setForm(blank_form(date));
  };

  const open_task = (task: PlannerTask) => {
    show_day(task.due_date);
    setDetailId(task.id);
  };

  const replace = (task: PlannerTask) => setTasks((list) => [...list.filter((x) => x.id !== task.id), task]);

  const request_of = (values: TaskFormValues, id: string, completed: boolean): TaskRequest => ({
    id,
    title: values.title,
    dueDate: values.date,
    dueTime: values.time || null,
    taskType: values.type,
    projectId: values.project || null,
    notes: values.notes || null,
    completed,
  });

  const save = async () => {
    if (!form) return;
    if (form.title.trim() === "") {
      setBlankTitle(true);
      return;
    }
    setBlankTitle(false);
    setSaving(true);
    setNotice(null);
    try {
      const edited = tasks.find((x) => x.id === editingId);
      const saved = edited ? await store.update(request_of(form, edited.id, edited.completed)) : await store.create(request_of(form, new_id(), false));
      replace(saved);
      show_day(saved.due_date);
      setForm(null);
      setEditingId(null);
    } catch (error) {
      fail("Couldn't save the task", error, "Your text is still in the form. Try again.", "form");
    } finally {
      setSaving(false);
    }
  };

  const toggle = async (task: PlannerTask) => {
    setMarking(true);
    try {
      replace(await store.update({ ...request_of(form_of(task), task.id, !task.completed) }));
    } catch (error) {
      const title = task.completed ? "Couldn't mark “{title}” not done" : "Couldn't mark “{title}” done";
      fail(t(title, { title: task.title }), error, "", "detail");
    } finally {
      setMarking(false);
    }
  };

  const mark_past_done = async () => {
    setMarking(true);
    const results = await Promise.allSettled(past.open.map((task) => store.update(request_of(form_of(task), task.id, true))));
    const done = results.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
    setTasks((list) => list.map((x) => done.find((d) => d.id === x.id) ?? x));
    const failed = results.filter((r): r is PromiseRejectedResult => r.status === "rejected");
    if (failed.length > 0) {
      fail(
        plural(t, failed.length, "Couldn't mark {n} past task done", "Couldn't mark {n} past tasks done"),
        failed[0].reason,
        "The rest were marked done. Try again for the ones still open.",
      );
    }
    setMarking(false);
  };

  const remove = async (task: PlannerTask) => {
    await store.remove(task.id);
    setTasks((list) => list.filter((x) => x.id !== task.id));
    setDetailId(null);
    if (editingId === task.id) setForm(null);
  };

  const clear_past = async () => {
    const all = [...past.open, ...past.done];
    const results = await Promise.allSettled(all.map((task) => store.remove(task.id)));
    const gone = new Set(all.filter((_, i) => results[i].status === "fulfilled").map((x) => x.id));
    setTasks((list) => list.filter((x) => !gone.has(x.id)));
    const failed = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
    if (failed) throw failed.reason;
  };

  // Escape closes one dialog per press, the topmost first; the dialogs stop the key themselves.
  const close_prompt = () => setPrompt(null);

  const dismiss_intro = () => {
    write_local(INTRO_SEEN_KEY, "1");
    setIntroOpen(false);
  };

  const screenNotice = notice?.where === "screen" ? notice : null;
  const title = f.month_title(first_of(shown));

  return (
    <div className={`surface-body planner${cover ? " has-backdrop" : ""}`}>
      {cover && <div className="planner-backdrop" aria-hidden="true" style={{ backgroundImage: `url("${cover}")` }} />}
      {introOpen && (
        <section className="planner-intro" aria-label={t("About the planner")}>
          <div>
            <strong>{t("Plans, sessions and release dates on one calendar.")}</strong>
            <p>
              {t("Plan a task on any day. Sessions Tavrin captured in Ableton appear on the day they happened, and release dates come from the Organizer.")}
            </p>
          </div>
          <button type="button" onClick={dismiss_intro}>
            {t("Got it")}
          </button>
        </section>
      )}
      <SurfaceHeader
        title={title}
        eyebrow="Studio planner"
        help="planner"
        actions={
          <div className="planner-bar">
            <div className="segmented" role="group" aria-label={t("Calendar view")}>
              <button type="button" aria-pressed={view === "month"} onClick={() => setView("month")}>
                {t("Month")}
              </button>
              <button type="button" aria-pressed={view === "agenda"} onClick={() => setView("agenda")}>
                {t("Agenda")}
              </button>
            </div>
            <div className="segmented">
              <button type="button" aria-label={t("Previous month")} title={t("Previous month")} onClick={() => setShown((m) => shift_month(m, -1))}>
                ‹
              </button>
              <button
                type="button"
                onClick={() => {
                  show_day(today);
                }}
              >
                {t("Today")}
              </button>
              <button type="button" aria-label={t("Next month")} title={t("Next month")} onClick={() => setShown((m) => shift_month(m, 1))}>
                ›
              </button>
            </div>
            <button type="button" className="primary" onClick={() => open_new(selected)}>
              {t("Plan a task")}
            </button>
          </div>
        }
      />
      {screenNotice && (
        <div className="planner-notice">
          <FailureNotice
            failure={screenNotice.failure}
            onDismiss={() => setNotice(null)}
            action={loadFailed ? { label: "Try again", run: load_tasks } : undefined}
            dismissible={!loadFailed}
          />
        </div>
      )}
      <div className="planner-columns">
        <section className="planner-card planner-calendar" aria-label={t("Calendar")}>
          <ul className="planner-legend">
            <li className="planner-key-task">{t("Planned work")}</li>
            <li className="planner-key-done">{t("Completed")}</li>
            <li className="planner-key-capture">{t("Captured in Ableton")}</li>
            <li className="planner-key-release">{t("Release date")}</li>
          </ul>
          {view === "month" ? (
            <MonthView
              grid={grid}
              month={shown}
              today={today}
              selected={selected}
              day={day}
              focusKey={focusKey}
              onFocused={() => setFocusKey(null)}
              onSelect={select_day}
              onMove={move_to}
              onOpenTask={open_task}
              onOpenRelease={open_organizer}
            />
          ) : (
            <AgendaView
              grid={grid}
              today={today}
              day={day}
              past={past}
              loadFailed={loadFailed}
              marking={marking}
              expanded={expanded}
              onToggle={(id) =>
                setExpanded((s) => {
                  const next = new Set(s);
                  if (!next.delete(id)) next.add(id);
                  return next;
                })
              }
              onSelect={select_day}
              onOpenTask={open_task}
              onOpenRelease={open_organizer}
              onOpenCapture={setPrompt}
              onMarkPast={mark_past_done}
              onClearPast={() => setConfirm({ kind: "clear" })}
            />
          )}
        </section>
        <aside className="planner-side">
          <WeekCard
            week={week}
            today={today}
            figures={figures}
            next={next}
            overdue={overdue}
            loadFailed={loadFailed}
            onOpenTask={open_task}
            onAgenda={() => setView("agenda")}
          />
          {panelOpen && (
            <DayPanel
              date={selected}
              entries={day(selected)}
              loadFailed={loadFailed}
              onClose={() => {
                setPanelOpen(false);
                if (view === "month") setFocusKey(selected);
              }}
              onPlan={() => open_new(selected)}
              onOpenTask={open_task}
              onOpenRelease={open_organizer}
              onOpenCapture={setPrompt}
            />
          )}
        </aside>
      </div>
      {form && (
        <TaskForm
          values={form}
          editing={editingId !== null}
          projects={projects}
          saving={saving}
          blankTitle={blankTitle}
          failure={notice?.where === "form" ? notice.failure : null}
          onChange={setForm}
          onSubmit={save}
          onClose={() => {
            setForm(null);
            setEditingId(null);
            if (notice?.where === "form") setNotice(null);
          }}
          onDismissFailure={() => setNotice(null)}
        />
      )}
      {detail && !form && (
        <TaskDetail
          task={detail}
          project={projects.find((p) => p.id === detail.project_id) ?? null}
          marking={marking}
          failure={notice?.where === "detail" ? notice.failure : null}
          onRemove={() => setConfirm({ kind: "remove", task: detail })}
          onToggle={() => toggle(detail)}
          onEdit={() => {
            setEditingId(detail.id);
            setBlankTitle(false);
            setForm(form_of(detail));
            setDetailId(null);
          }}
          onClose={() => {
            setDetailId(null);
            if (notice?.where === "detail") setNotice(null);
          }}
          onDismissFailure={() => setNotice(null)}
        />
      )}
      {prompt && (
        <CapturePrompt
          project={prompt.title}
          onClose={close_prompt}
          onOpen={() => {
            setPrompt(null);
            if (prompt.take_id) link.open_changelog(prompt.take_id);
          }}
        />
      )}
      {confirm?.kind === "remove" && (
        <ConfirmDialog
          title={t("Remove “{title}” from your plan?", { title: confirm.task.title })}
          removes={[t("The task “{title}”, its date and notes", { title: confirm.task.title })]}
          keeps={[t("Work Tavrin captured on that day"), t("Your Ableton sets and releases")]}
          irreversible
          confirmLabel={t("Remove task")}
          busyLabel={t("Removing…")}
          failureTitle={t("Couldn't remove “{title}”", { title: confirm.task.title })}
          action={() => remove(confirm.task)}
          onClose={() => setConfirm(null)}
        />
      )}
      {confirm?.kind === "clear" && (
        <ConfirmDialog
          title={plural(t, past.open.length + past.done.length, "Clear {n} past task?", "Clear {n} past tasks?")}
          removes={[
            t("Every task dated before today: {open} unfinished, {done} done", { open: past.open.length, done: past.done.length }),
            t("Their dates and notes"),
          ]}
          keeps={[t("Tasks from today on"), t("Work Tavrin captured on those days"), t("Your Ableton sets and releases")]}
          irreversible
          confirmLabel={plural(t, past.open.length + past.done.length, "Clear {n} task", "Clear {n} tasks")}
          busyLabel={t("Clearing…")}
          failureTitle={t("Couldn't clear every past task")}
          action={clear_past}
          onClose={() => setConfirm(null)}
        />
      )}
    </div>
  );
}

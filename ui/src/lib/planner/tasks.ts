// The planner's task operations, shared by the Planner screen and the shell's daily reminder.
// Inside the desktop program they are the core's commands; in a plain browser a small local
// list stands in, so the screen can be tried without a library.
import { invoke as bridge_invoke, is_desktop } from "../bridge";

export type TaskType = "artist" | "mix" | "master" | "admin";

export interface PlannerTask {
  id: string;
  title: string;
  due_date: string;
  due_time: string | null;
  task_type: string;
  project_id: string | null;
  notes: string | null;
  completed: boolean;
  created_at_ms: number;
  updated_at_ms: number;
}

// What the screen sends: absent optional values are null.
export interface TaskRequest {
  id: string;
  title: string;
  dueDate: string;
  dueTime: string | null;
  taskType: string;
  projectId: string | null;
  notes: string | null;
  completed?: boolean;
}

export interface PlannerTasks {
  list(): Promise<PlannerTask[]>;
  create(request: TaskRequest): Promise<PlannerTask>;
  update(request: TaskRequest): Promise<PlannerTask>;
  remove(id: string): Promise<void>;
}

export const PREVIEW_TASKS_KEY = "tavrin-studio.planner-preview-tasks";

const command_args = (r: TaskRequest) => ({
  id: r.id,
  title: r.title,
  dueDate: r.dueDate,
  dueTime: r.dueTime ?? null,
  taskType: r.taskType,
  projectId: r.projectId ?? null,
  notes: r.notes ?? null,
});

export function core_tasks(invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>): PlannerTasks {
  return {
    list: async () => (await invoke("list_planner_tasks")) as PlannerTask[],
    create: async (r) => (await invoke("create_planner_task", command_args(r))) as PlannerTask,
    update: async (r) => (await invoke("update_planner_task", { ...command_args(r), completed: r.completed ?? false })) as PlannerTask,
    remove: async (id) => {
      await invoke("delete_planner_task", { id });
    },
  };
}

type LocalArea = Pick<Storage, "getItem" | "setItem">;

// The stand-in keeps what it is given: no checks and no order, and a write it cannot make is let go.
export function preview_tasks(area: () => LocalArea | null, now: () => number): PlannerTasks {
  const read = (): PlannerTask[] => {
    try {
      const parsed: unknown = JSON.parse(area()?.getItem(PREVIEW_TASKS_KEY) ?? "");
      return Array.isArray(parsed) ? (parsed as PlannerTask[]) : [];
    } catch {
      return [];
    }
  };
  const write = (tasks: PlannerTask[]) => {
    try {
      area()?.setItem(PREVIEW_TASKS_KEY, JSON.stringify(tasks));
    } catch {
      /* a full or blocked storage only loses the preview */
    }
  };
  const record = (r: TaskRequest, completed: boolean, created: number, updated: number): PlannerTask => ({
    id: r.id,
    title: r.title,
    due_date: r.dueDate,
    due_time: r.dueTime ?? null,
    task_type: r.taskType,
    project_id: r.projectId ?? null,
    notes: r.notes ?? null,
    completed,
    created_at_ms: created,
    updated_at_ms: updated,
  });
  return {
    list: async () => read(),
    create: async (r) => {
      const at = now();
      const task = record(r, r.completed ?? false, at, at);
      write([...read(), task]);
      return task;
    },
    update: async (r) => {
      const tasks = read();
      const stored = tasks.find((t) => t.id === r.id);
      const task = record(r, r.completed ?? stored?.completed ?? false, stored?.created_at_ms ?? now(), now());
      if (stored) write(tasks.map((t) => (t.id === r.id ? task : t)));
      return task;
    },
    remove: async (id) => write(read().filter((t) => t.id !== id)),
  };
}

function local_area(): LocalArea | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function planner_tasks(): PlannerTasks {
  return is_desktop() ? core_tasks(bridge_invoke) : preview_tasks(local_area, () => Date.now());
}

export const TASK_TYPES: ReadonlyArray<{ type: TaskType; label: string }> = [
  { type: "artist", label: "Artist work" },
  { type: "mix", label: "Mixing" },
  { type: "master", label: "Mastering" },
  { type: "admin", label: "Studio admin" },
];

export function task_type_label(type: string): string {
  return TASK_TYPES.find((t) => t.type === type)?.label ?? "Artist work";
}

// The core keeps at most this many bytes of notes; the form counts the same way.
export const NOTES_BYTE_LIMIT = 4000;

export const utf8_length = (text: string) => new TextEncoder().encode(text).length;

// The longest start of `text` that fits in `limit` UTF-8 bytes, never cutting a character in two.
export function clip_to_bytes(text: string, limit: number): string {
  if (utf8_length(text) <= limit) return text;
  let used = 0;
  let out = "";
  for (const ch of text) {
    const size = utf8_length(ch);
    if (used + size > limit) break;
    used += size;
    out += ch;
  }
  return out;
}

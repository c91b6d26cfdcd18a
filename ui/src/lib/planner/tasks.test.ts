import { describe, expect, it } from "vitest";
import { NOTES_BYTE_LIMIT, PREVIEW_TASKS_KEY, clip_to_bytes, core_tasks, preview_tasks, utf8_length, type TaskRequest } from "./tasks";

function area(initial: string | null = null) {
  const map = new Map<string, string>();
  if (initial !== null) map.set(PREVIEW_TASKS_KEY, initial);
  return { map, getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) };
}

const request = (extra: Partial<TaskRequest> = {}): TaskRequest => ({
  id: "a",
  title: "Finish the vocal mix",
  dueDate: "2024-03-10",
  dueTime: null,
  taskType: "mix",
  projectId: null,
  notes: null,
  ...extra,
});

describe("the preview store", () => {
  it.each([["missing", null], ["damaged", "{oops"], ["not a list", '{"id":"a"}']])("reads a %s value as no tasks", async (_, raw) => {
    expect(await preview_tasks(() => area(raw), () => 1).list()).toEqual([]);
  });

  it("creates, updates in place keeping the creation time, and removes", async () => {
    const store = area();
    let now = 100;
    const tasks = preview_tasks(() => store, () => now);
    await tasks.create(request());
    await tasks.create(request({ id: "b" }));
    now = 200;
    const updated = await tasks.update(request({ title: "Bounce", completed: true }));
    expect(updated).toMatchObject({ id: "a", title: "Bounce", completed: true, created_at_ms: 100, updated_at_ms: 200 });
    const kept = await tasks.update(request({ title: "Again" }));
    expect(kept.completed).toBe(true);
    expect((await tasks.list()).map((t) => t.id)).toEqual(["a", "b"]);
    await tasks.update(request({ id: "ghost" }));
    await tasks.remove("b");
    expect((await tasks.list()).map((t) => [t.id, t.title])).toEqual([["a", "Again"]]);
  });

  it("lets a write it cannot make go", async () => {
    const tasks = preview_tasks(
      () => ({ getItem: () => null, setItem: () => { throw new Error("QuotaExceededError"); } }),
      () => 1,
    );
    await expect(tasks.create(request())).resolves.toMatchObject({ id: "a" });
  });
});

describe("the core commands", () => {
  it("sends absent values as null and completed as false when not given", async () => {
    const calls: Array<[string, unknown]> = [];
    const tasks = core_tasks(async (command, args) => {
      calls.push([command, args]);
      return {};
    });
    await tasks.update(request());
    await tasks.create(request({ dueTime: "09:30", notes: "n" }));
    expect(calls).toEqual([
      ["update_planner_task", { id: "a", title: "Finish the vocal mix", dueDate: "2024-03-10", dueTime: null, taskType: "mix", projectId: null, notes: null, completed: false }],
      ["create_planner_task", { id: "a", title: "Finish the vocal mix", dueDate: "2024-03-10", dueTime: "09:30", taskType: "mix", projectId: null, notes: "n" }],
    ]);
  });
});

describe("notes are measured in bytes, as the core stores them", () => {
  it.each([
    ["plain letters", "a", 4000],
    ["é (2 bytes)", "é", 2000],
    ["漢 (3 bytes)", "漢", 1333],
  ])("%s: the form keeps at most 4000 bytes", (_, ch, fits) => {
    const clipped = clip_to_bytes(ch.repeat(5000), NOTES_BYTE_LIMIT);
    expect([...clipped]).toHaveLength(fits);
    expect(utf8_length(clipped)).toBeLessThanOrEqual(NOTES_BYTE_LIMIT);
  });

  it("never cuts a character in two", () => {
    expect(clip_to_bytes("ab漢", 4)).toBe("ab");
    expect(clip_to_bytes("short", 4000)).toBe("short");
  });
});

// Hands the edit counts to the count worker (created on first use, reused, replaced after a failure), or counts
// on the page where the web view has no workers. The worker parses and folds; it cannot reach the core, so it
// asks the page for each command's reply, which the page sends and hands over as text.
import type { ReadText } from "./takeCounts";

export type CountRequest =
  | { kind: "count"; id: number; take_ids: string[] }
  | { kind: "text"; read: number; text: string }
  | { kind: "failed"; read: number; error: unknown };

export type CountReply =
  | { kind: "read"; read: number; command: string; args: Record<string, unknown> }
  | { kind: "counted"; id: number; count: number }
  // A failed count: what a failed read threw, or the message of an error thrown in the worker.
  | { kind: "error"; id: number; error: unknown }
  | { kind: "error"; id: number; message: string };

type WorkerLike = Pick<Worker, "postMessage" | "terminate" | "onmessage" | "onerror">;
type Pending = { resolve: (count: number) => void; reject: (error: unknown) => void };

export const WORKER_STOPPED = "The count worker stopped.";

export function create_count_client(
  make_worker: (() => WorkerLike) | null,
  read_text: ReadText,
  count_on_page: (take_ids: string[]) => Promise<number>,
): (take_ids: string[]) => Promise<number> {
  let worker: WorkerLike | null = null;
  let next_id = 1;
  const pending = new Map<number, Pending>();

  // The counts it held are lost with it: the next worker counts every sitting from the start.
  function fail(message: string) {
    worker?.terminate();
    worker = null;
    const waiting = [...pending.values()];
    pending.clear();
    for (const p of waiting) p.reject(new Error(message));
  }

  function answer_read(target: WorkerLike, reply: Extract<CountReply, { kind: "read" }>) {
    // A worker replaced meanwhile is terminated: what is posted to it goes nowhere.
    read_text(reply.command, reply.args).then(
      (text) => target.postMessage({ kind: "text", read: reply.read, text } satisfies CountRequest),
      (error: unknown) => target.postMessage({ kind: "failed", read: reply.read, error } satisfies CountRequest),
    );
  }

  function ensure_worker(create: () => WorkerLike): WorkerLike {
    if (worker) return worker;
    const made = create();
    made.onmessage = (event: MessageEvent<CountReply>) => {
      const reply = event.data;
      if (reply.kind === "read") return answer_read(made, reply);
      const waiting = pending.get(reply.id);
      if (!waiting) return;
      pending.delete(reply.id);
      if (reply.kind === "counted") waiting.resolve(reply.count);
      else waiting.reject("message" in reply ? new Error(reply.message) : reply.error);
    };
    made.onerror = (event: ErrorEvent) => {
      event.preventDefault?.();
      fail(event.message || WORKER_STOPPED);
    };
    worker = made;
    return made;
  }

  return (take_ids) => {
    if (!make_worker) return count_on_page(take_ids);
    const target = ensure_worker(make_worker);
    const id = next_id++;
    return new Promise<number>((resolve, reject) => {
      pending.set(id, { resolve, reject });
      target.postMessage({ kind: "count", id, take_ids } satisfies CountRequest);
    });
  };
}

// Hands the edit counts to the count worker (created on first use, reused, replaced after a failure), or counts
// on the page where the web view has no workers. The worker parses and folds; it cannot reach the core, so it
// asks the page for each command's reply, which the page sends and hands over as text.
import { worker_calls, type WorkerLike } from "../workerCalls";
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

export const WORKER_STOPPED = "The count worker stopped.";

export function create_count_client(
  make_worker: (() => WorkerLike) | null,
  read_text: ReadText,
  count_on_page: (take_ids: string[]) => Promise<number>,
): (take_ids: string[]) => Promise<number> {
  // A worker replaced meanwhile is terminated: what is posted to it goes nowhere.
  function answer_read(target: WorkerLike, reply: Extract<CountReply, { kind: "read" }>) {
    read_text(reply.command, reply.args).then(
      (text) => target.postMessage({ kind: "text", read: reply.read, text } satisfies CountRequest),
      (error: unknown) => target.postMessage({ kind: "failed", read: reply.read, error } satisfies CountRequest),
    );
  }

  // The counts a stopped worker held are lost with it: the next worker counts every sitting from the start.
  const call = make_worker
    ? worker_calls<CountReply, number>({
        make: make_worker,
        stopped: WORKER_STOPPED,
        answers: (reply) => (reply.kind === "read" ? undefined : reply.id),
        settle: (reply, waiting) => {
          if (reply.kind === "counted") waiting.resolve(reply.count);
          else if (reply.kind === "error") waiting.reject("message" in reply ? new Error(reply.message) : reply.error);
        },
        other: (reply, worker) => reply.kind === "read" && answer_read(worker, reply),
      })
    : null;

  return (take_ids) => {
    if (!call) return count_on_page(take_ids);
    return call((target, id) => target.postMessage({ kind: "count", id, take_ids } satisfies CountRequest));
  };
}

// Calls answered by a module worker made on first use, reused, and replaced after it stops: each call
// posts a request carrying its id and waits for the reply that names it. A worker that stops fails every
// call it held; the next call makes a new one.

export type WorkerLike = Pick<Worker, "postMessage" | "terminate" | "onmessage" | "onerror">;
export type Pending<T> = { resolve: (value: T) => void; reject: (error: unknown) => void };

export interface WorkerCallsOptions<Reply, T> {
  make: () => WorkerLike;
  // The failure of the calls a worker held when it stops without saying why.
  stopped: string;
  // The call a reply answers; none for a reply that answers no call (handed to `other`).
  answers: (reply: Reply) => number | undefined;
  settle: (reply: Reply, call: Pending<T>) => void;
  other?: (reply: Reply, worker: WorkerLike) => void;
}

export function worker_calls<Reply, T>(options: WorkerCallsOptions<Reply, T>): (post: (worker: WorkerLike, id: number) => void) => Promise<T> {
  let worker: WorkerLike | null = null;
  let next_id = 1;
  const pending = new Map<number, Pending<T>>();

  function fail(message: string) {
    worker?.terminate();
    worker = null;
    const waiting = [...pending.values()];
    pending.clear();
    for (const p of waiting) p.reject(new Error(message));
  }

  function ensure_worker(): WorkerLike {
    if (worker) return worker;
    const made = options.make();
    made.onmessage = (event: MessageEvent<Reply>) => {
      const reply = event.data;
      const id = options.answers(reply);
      if (id === undefined) return options.other?.(reply, made);
      const waiting = pending.get(id);
      if (!waiting) return;
      pending.delete(id);
      options.settle(reply, waiting);
    };
    made.onerror = (event: ErrorEvent) => {
      event.preventDefault?.();
      fail(event.message || options.stopped);
    };
    worker = made;
    return made;
  }

  return (post) => {
    const target = ensure_worker();
    const id = next_id++;
    return new Promise<T>((resolve, reject) => {
      pending.set(id, { resolve, reject });
      post(target, id);
    });
  };
}

// Sends samples to the analysis worker (created on first use, reused, replaced after a failure),
// or reads them on the page where the web view has no workers.
import type { Reading } from "./reading";

export type AnalysisRequest = { id: number; samples: Float32Array; sampleRate: number; durationSec: number; fileName: string };
export type AnalysisReply = { id: number; reading: Reading } | { id: number; error: string };

type Pending = { resolve: (reading: Reading) => void; reject: (error: Error) => void };
type WorkerLike = Pick<Worker, "postMessage" | "terminate" | "onmessage" | "onerror">;

export const WORKER_STOPPED = "The analysis worker stopped.";

export function createAnalysisClient(
  makeWorker: (() => WorkerLike) | null,
  readOnPage: (samples: Float32Array, sampleRate: number, durationSec: number, fileName: string) => Promise<Reading>,
) {
  let worker: WorkerLike | null = null;
  let nextId = 1;
  const pending = new Map<number, Pending>();

  function fail(message: string) {
    worker?.terminate();
    worker = null;
    const waiting = [...pending.values()];
    pending.clear();
    for (const p of waiting) p.reject(new Error(message));
  }

  function ensureWorker(create: () => WorkerLike): WorkerLike {
    if (worker) return worker;
    const made = create();
    made.onmessage = (event: MessageEvent<AnalysisReply>) => {
      const reply = event.data;
      const waiting = pending.get(reply.id);
      if (!waiting) return;
      pending.delete(reply.id);
      if ("error" in reply) waiting.reject(new Error(reply.error));
      else waiting.resolve(reply.reading);
    };
    made.onerror = (event: ErrorEvent) => {
      event.preventDefault?.();
      fail(event.message || WORKER_STOPPED);
    };
    worker = made;
    return made;
  }

  return function analyse(samples: Float32Array, sampleRate: number, durationSec: number, fileName: string): Promise<Reading> {
    if (!makeWorker) return readOnPage(samples, sampleRate, durationSec, fileName);
    const target = ensureWorker(makeWorker);
    const id = nextId++;
    return new Promise<Reading>((resolve, reject) => {
      pending.set(id, { resolve, reject });
      const request: AnalysisRequest = { id, samples, sampleRate, durationSec, fileName };
      target.postMessage(request, [samples.buffer]);
    });
  };
}

/** The page's reader: the worker when the web view has workers, else the same code on the page. */
export const analyseSample = createAnalysisClient(
  typeof Worker === "undefined" ? null : () => new Worker(new URL("./analysis.worker.ts", import.meta.url), { type: "module" }),
  async (samples, sampleRate, durationSec, fileName) => {
    const { readSampleWithModel } = await import("./reader");
    return readSampleWithModel(samples, sampleRate, durationSec, fileName);
  },
);

// Sends samples to the analysis worker (created on first use, reused, replaced after a failure),
// or reads them on the page where the web view has no workers.
import { worker_calls, type WorkerLike } from "../../../lib/workerCalls";
import type { Reading } from "./reading";

export type AnalysisRequest = { id: number; samples: Float32Array; sampleRate: number; durationSec: number; fileName: string };
export type AnalysisReply = { id: number; reading: Reading } | { id: number; error: string };

export const WORKER_STOPPED = "The analysis worker stopped.";

export function createAnalysisClient(
  makeWorker: (() => WorkerLike) | null,
  readOnPage: (samples: Float32Array, sampleRate: number, durationSec: number, fileName: string) => Promise<Reading>,
) {
  const call = makeWorker
    ? worker_calls<AnalysisReply, Reading>({
        make: makeWorker,
        stopped: WORKER_STOPPED,
        answers: (reply) => reply.id,
        settle: (reply, waiting) => ("error" in reply ? waiting.reject(new Error(reply.error)) : waiting.resolve(reply.reading)),
      })
    : null;

  return function analyse(samples: Float32Array, sampleRate: number, durationSec: number, fileName: string): Promise<Reading> {
    if (!call) return readOnPage(samples, sampleRate, durationSec, fileName);
    return call((target, id) => {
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

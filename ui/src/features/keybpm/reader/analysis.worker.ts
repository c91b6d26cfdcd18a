// The module worker that reads samples off the page.
import { readSampleWithModel } from "./reader";
import type { AnalysisReply, AnalysisRequest } from "./analysisClient";

self.onmessage = (event: MessageEvent<AnalysisRequest>) => {
  const { id, samples, sampleRate, durationSec, fileName } = event.data;
  let reply: AnalysisReply;
  try {
    reply = { id, reading: readSampleWithModel(samples, sampleRate, durationSec, fileName) };
  } catch (error) {
    reply = { id, error: error instanceof Error ? error.message : String(error) };
  }
  (self as unknown as Worker).postMessage(reply);
};

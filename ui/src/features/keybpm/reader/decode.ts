// Decoding through the web view's own audio decoder, then one-channel offline rendering of the
// stretch the reader analyses (the whole file up to 90 s, else its middle 90 s).
import { ANALYSIS_MAX_SEC, ANALYSIS_RATE } from "./reading";

export type AnalysisAudio = { samples: Float32Array; durationSec: number };

/** Where the analysed stretch starts and how long it is, for a file of `durationSec`. */
export function analysisStretch(durationSec: number): { offsetSec: number; lengthSec: number } {
  if (durationSec <= ANALYSIS_MAX_SEC) return { offsetSec: 0, lengthSec: durationSec };
  return { offsetSec: (durationSec - ANALYSIS_MAX_SEC) / 2, lengthSec: ANALYSIS_MAX_SEC };
}

export async function decodeForAnalysis(bytes: ArrayBuffer): Promise<AnalysisAudio> {
  const context = new OfflineAudioContext(1, 1, ANALYSIS_RATE);
  const decoded = await context.decodeAudioData(bytes);
  const durationSec = decoded.duration;
  const { offsetSec, lengthSec } = analysisStretch(durationSec);
  const frames = Math.max(1, Math.ceil(lengthSec * ANALYSIS_RATE));
  const render = new OfflineAudioContext(1, frames, ANALYSIS_RATE);
  const source = render.createBufferSource();
  source.buffer = decoded;
  source.connect(render.destination);
  source.start(0, offsetSec, lengthSec);
  const rendered = await render.startRendering();
  // A copy of its own, so the worker can take it over.
  return { samples: new Float32Array(rendered.getChannelData(0)), durationSec };
}

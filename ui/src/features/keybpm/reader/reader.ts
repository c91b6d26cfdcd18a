// Reading one sample: names first, then the audio for tempo and key.
import { keyFromFileName, tempoFromFileName } from "./filename";
import { loadKeyModel, readKeyWithModels, type StoredKeyModel } from "./keyModel";
import type { KeyModel } from "./keyNetwork";
import { KEY_MODELS } from "./keyModelWeights";
import { holdsBar, tempoFromAudio } from "./tempo";
import type { KeyReading, Reading } from "./reading";

let shipped: KeyModel[] | null = null;

/** The shipped models, verified once when first needed. */
export function shippedKeyModels(stored: StoredKeyModel[] = KEY_MODELS): KeyModel[] {
  if (!shipped) shipped = stored.map(loadKeyModel);
  return shipped;
}

export function readKeyWithModel(samples: Float32Array, sampleRate: number): KeyReading {
  return readKeyWithModels(samples, sampleRate, () => shippedKeyModels());
}

export function readSampleWithModel(samples: Float32Array, sampleRate: number, durationSec: number, fileName: string): Reading {
  // A number in the name of a sound too short for a bar at it is no tempo ("perc_061.wav", 0.1 s).
  const named = tempoFromFileName(fileName);
  const tempo = named?.kind === "tempo" && holdsBar(named.bpm, durationSec) ? named : tempoFromAudio(samples, sampleRate, durationSec, fileName);
  const key = keyFromFileName(fileName) ?? readKeyWithModel(samples, sampleRate);
  return { durationSec, tempo, key };
}

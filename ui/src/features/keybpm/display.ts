// How a reading is written in a row and announced.
import { camelot, keyName, pitchName } from "./music";
import type { KeyReading, Reading, TempoReading } from "./reader/reading";

export function durationText(seconds: number): string {
  if (seconds < 10) return seconds.toFixed(1) + " s";
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export const shiftedBpm = (bpm: number, shift: number) => bpm * 2 ** shift;
export const bpmText = (bpm: number) => (Math.abs(bpm - Math.round(bpm)) < 0.05 ? String(Math.round(bpm)) : bpm.toFixed(1));

const TEMPO_SOURCE = { filename: "from file name", loop: "from loop length", audio: "detected" } as const;

export type TempoView = { value: string; detail: string } | { none: string };
export function tempoView(tempo: TempoReading, shift: number): TempoView {
  if (tempo.kind === "none") return { none: tempo.reason === "one-shot" ? "None · one-shot" : "No steady tempo" };
  const shiftNote = shift > 0 ? " · doubled" : shift < 0 ? " · halved" : "";
  return { value: bpmText(shiftedBpm(tempo.bpm, shift)), detail: TEMPO_SOURCE[tempo.source] + shiftNote };
}

export type KeyView = { value: string; detail: string; title?: string; also?: string } | { none: string };
export function keyView(key: KeyReading): KeyView {
  switch (key.kind) {
    case "none":
      return { none: key.reason === "drums" ? "None · drums" : key.reason === "silent" ? "None · silent" : "No clear key" };
    case "note":
      return { value: pitchName(key.tonic), detail: "root note · detected" };
    case "root":
      return { value: pitchName(key.tonic), detail: "from file name · major or minor not named" };
    case "key": {
      const view: KeyView = { value: keyName(key), detail: key.source === "filename" ? "from file name" : "detected", title: "Camelot " + camelot(key) };
      if (key.source === "audio" && key.second) view.also = "could also be " + keyName(key.second);
      return view;
    }
  }
}

export function summary(fileName: string, reading: Reading): string {
  const tempo = reading.tempo.kind === "tempo" ? bpmText(reading.tempo.bpm) + " BPM" : "no tempo";
  const key = reading.key;
  let keyText = "no key";
  if (key.kind === "key") keyText = keyName(key) + (key.source === "audio" && key.second ? ", could also be " + keyName(key.second) : "");
  else if (key.kind === "root" || key.kind === "note") keyText = "root note " + pitchName(key.tonic);
  return `${fileName}: ${tempo}, ${keyText}`;
}

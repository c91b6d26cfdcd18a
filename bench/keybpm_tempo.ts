// Tempo accuracy of the Key & BPM reader on drum loops rendered by
// tools/keymodel/render_drum_loops.py (70 to 180 BPM, cut to whole bars).
// Run: cd ui && npx vite-node --root .. ../bench/keybpm_tempo.ts DIR
// Two readings per loop: as a producer drops it (a .wav name, so the loop-length rule applies) and
// the audio estimate alone (a name without an audio extension). Octave errors are counted apart.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { tempoFromAudio } from "../ui/src/features/keybpm/reader/tempo";
import type { TempoReading } from "../ui/src/features/keybpm/reader/reading";
import { readWav } from "./keybpm_wav";

type Tally = { right: number; octave: number; wrong: number; none: number };
const within = (bpm: number, truth: number) => Math.abs(bpm / truth - 1) <= 0.02;
function judge(reading: TempoReading, truth: number, tally: Tally) {
  if (reading.kind !== "tempo") tally.none++;
  else if (within(reading.bpm, truth)) tally.right++;
  else if (within(reading.bpm, truth * 2) || within(reading.bpm, truth / 2)) tally.octave++;
  else tally.wrong++;
}

const dir = process.argv[2];
const tempos: Record<string, number> = JSON.parse(readFileSync(join(dir, "tempos.json"), "utf8"));
const empty = (): Tally => ({ right: 0, octave: 0, wrong: 0, none: 0 });
const dropped = empty();
const audioOnly = empty();
let seconds = 0;
let readingMs = 0;
for (const [file, truth] of Object.entries(tempos)) {
  const samples = readWav(join(dir, file));
  const duration = samples.length / 22050;
  seconds += duration;
  const started = performance.now();
  judge(tempoFromAudio(samples, 22050, duration, file), truth, dropped);
  readingMs += performance.now() - started;
  judge(tempoFromAudio(samples, 22050, duration, file.replace(/\.wav$/, "")), truth, audioOnly);
}
const total = Object.keys(tempos).length;
const report = (name: string, t: Tally) => {
  const share = (n: number) => ((100 * n) / total).toFixed(1) + " %";
  console.log(`${name}: within 2 % ${share(t.right)}, octave errors ${share(t.octave)}, other ${share(t.wrong)}, no tempo ${share(t.none)}`);
};
report("as dropped (.wav, loop length)", dropped);
report("audio estimate alone", audioOnly);
console.log(`${total} loops, ${seconds.toFixed(0)} s of audio; tempo reading ${(seconds / (readingMs / 1000)).toFixed(0)}× realtime in Node`);

// Key accuracy of the Key & BPM reader on clips rendered by tools/keymodel/render_eval.py with a
// soundfont the training never used. Run: cd ui && npx vite-node ../bench/keybpm_accuracy.ts DIR
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { readClassicKey } from "../ui/src/features/keybpm/reader/classicKey";
import { readKeyWithModel } from "../ui/src/features/keybpm/reader/reader";
import type { KeyReading } from "../ui/src/features/keybpm/reader/reading";
import { readWav } from "./keybpm_wav";

type Tally = { exact: number; fifth: number; relative: number; parallel: number; none: number };
function judge(reading: KeyReading, label: number, tally: Tally) {
  if (reading.kind !== "key") return void tally.none++;
  const truth = { tonic: label % 12, minor: label >= 12 };
  const minor = reading.mode === "minor";
  const up = (reading.tonic - truth.tonic + 12) % 12;
  if (minor === truth.minor && up === 0) tally.exact++;
  else if (minor === truth.minor && (up === 7 || up === 5)) tally.fifth++;
  else if (minor !== truth.minor && up === (truth.minor ? 3 : 9)) tally.relative++;
  else if (minor !== truth.minor && up === 0) tally.parallel++;
}

const dir = process.argv[2];
const labels: Record<string, number> = JSON.parse(readFileSync(join(dir, "labels.json"), "utf8"));
const empty = (): Tally => ({ exact: 0, fifth: 0, relative: 0, parallel: 0, none: 0 });
const withModels = empty();
const classic = empty();
let seconds = 0;
const started = performance.now();
for (const [file, label] of Object.entries(labels)) {
  const samples = readWav(join(dir, file));
  seconds += samples.length / 22050;
  judge(readKeyWithModel(samples, 22050), label, withModels);
  judge(readClassicKey(samples, 22050), label, classic);
}
const total = Object.keys(labels).length;
const report = (name: string, t: Tally) => {
  const share = (n: number) => ((100 * n) / total).toFixed(1) + " %";
  const weighted = (t.exact + 0.5 * t.fifth + 0.3 * t.relative + 0.2 * t.parallel) / total;
  console.log(`${name}: exact ${share(t.exact)}, fifth ${share(t.fifth)}, relative ${share(t.relative)}, parallel ${share(t.parallel)}, no key ${share(t.none)}, weighted ${weighted.toFixed(3)}`);
};
report("models + classic", withModels);
report("classic alone", classic);
console.log(`${total} clips, ${seconds.toFixed(0)} s of audio, ${((performance.now() - started) / 1000).toFixed(1)} s for both readers`);

// Body of an async function run in the page (Chromium through door 2, or the WebKitGTK window as a
// `script` action): the Key & BPM worker (its bundled file is `arg`) reads a generated 90 s excerpt
// (chords with a kick every beat at 120 BPM) three times. Decoding is not part of it: the samples are
// made here. The first read also loads the key models; the warm figure is the mean of the other two.
const seconds = 90;
const rate = 22050;
const excerpt = () => {
  const samples = new Float32Array(seconds * rate);
  for (let i = 0; i < samples.length; i++) {
    const t = i / rate;
    const sinceBeat = t % 0.5;
    const chord = Math.sin(2 * Math.PI * 220 * t) + Math.sin(2 * Math.PI * 261.63 * t) + Math.sin(2 * Math.PI * 329.63 * t);
    samples[i] = 0.15 * chord + 0.5 * Math.sin(2 * Math.PI * 55 * t) * Math.exp(-sinceBeat * 30);
  }
  return samples;
};
const worker = new Worker(arg, { type: "module" });
const read = (id) =>
  new Promise((done, failed) => {
    const samples = excerpt();
    worker.onmessage = (event) =>
      event.data.error ? failed(new Error(event.data.error)) : done({ ms: performance.now() - started, reading: event.data.reading });
    worker.onerror = (event) => failed(new Error(event.message || "worker failed"));
    const started = performance.now();
    worker.postMessage({ id, samples, sampleRate: rate, durationSec: seconds, fileName: "excerpt" }, [samples.buffer]);
  });
const runs = [];
let reading = null;
for (let id = 1; id <= 3; id++) {
  const run = await read(id);
  runs.push(run.ms);
  reading = run.reading;
}
worker.terminate();
const warm = (runs[1] + runs[2]) / 2;
return JSON.stringify({
  first_ms: Math.round(runs[0]),
  warm_ms: Math.round(warm),
  realtime: Math.round((seconds * 1000) / warm),
  tempo: reading.tempo,
  key: reading.key,
});

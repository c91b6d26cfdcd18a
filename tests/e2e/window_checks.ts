// Checks bundled into one script and run inside a page: the program's real window (through the test
// program's `script` action) or Chromium. Each answers a plain object, so the runner can print it as JSON.
import { channelsOf, decodeForDetail, decodeShared, measureChannels, type Envelope } from "../../ui/src/features/organizer/analysis";
import { drawEnvelopeView, drawMinimap, drawRuler, outlineOf, readPalette, type Scene } from "../../ui/src/features/organizer/waveform/draw";
import { buildLevels, clampView, minimumSpan, panBy, zoomBy, WHOLE, type ChannelDetail, type View } from "../../ui/src/features/organizer/waveform/model";

// Bytes of a mix through the page's own door: the harness's bridge in a browser, the window's scheme otherwise.
async function readAudio(path: string): Promise<Uint8Array> {
  const harness = (globalThis as { organizerHarness?: { invoke: (name: string, args: object) => Promise<ArrayBuffer> } }).organizerHarness;
  if (harness) return new Uint8Array(await harness.invoke("read_organizer_audio", { path }));
  const reply = await fetch("ipc/read_organizer_audio", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ path }) });
  if (!reply.ok) throw new Error(`read_organizer_audio: ${reply.status} ${await reply.text()}`);
  return new Uint8Array(await reply.arrayBuffer());
}

// Decodes with the page's own Web Audio and measures, timing the two apart.
async function measureFile(path: string) {
  const bytes = await readAudio(path);
  const started = performance.now();
  const buffer = await decodeShared(bytes);
  const decoded = performance.now();
  const m = measureChannels(channelsOf(buffer), buffer.sampleRate);
  const measured = performance.now();
  return {
    rate: buffer.sampleRate,
    channels: buffer.numberOfChannels,
    integratedLufs: m.integratedLufs,
    maxMomentaryLufs: m.maxMomentaryLufs,
    maxShortTermLufs: m.maxShortTermLufs,
    truePeakDb: Number.isFinite(m.truePeakDb) ? m.truePeakDb : null,
    decodeMs: decoded - started,
    measureMs: measured - decoded,
  };
}

// The same file measured `runs` times, for the benchmarks.
async function measureRuns(path: string, runs: number) {
  const out = [];
  for (let i = 0; i < runs; i++) out.push(await measureFile(path));
  return out;
}

async function measureFiles(paths: string[]) {
  const out = [];
  for (const path of paths) out.push(await measureFile(path));
  return out;
}

// One mix decoded for detail as the waveform view does, zoomed to 10 ms around `at` and drawn:
// the drawing form and how many device columns carry signal away from the lanes' centre lines.
async function drawSamples(path: string, at = 0.05, width = 1000, height = 112) {
  const buffer = await decodeForDetail(await readAudio(path));
  const detail: ChannelDetail[] = channelsOf(buffer)
    .slice(0, 2)
    .map((samples) => ({ samples, levels: buildLevels(samples) }));
  const duration = buffer.length / buffer.sampleRate;
  const minSpan = minimumSpan(true, duration);
  const view = clampView({ start: at / duration, span: minSpan }, minSpan);
  const ratio = window.devicePixelRatio || 1;
  const { canvas, ctx } = canvasOf(width, height, ratio);
  const scene: Scene = { width, height, ratio, view, progress: 0, channels: [], detail, markers: [] };
  const outline = outlineOf(scene);
  drawEnvelopeView(ctx, scene, outline, readPalette(document.documentElement));
  const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
  const lanes = detail.length;
  const laneHeight = canvas.height / lanes;
  const nearCentre = (y: number) => Math.abs(((y % laneHeight) + laneHeight) % laneHeight - laneHeight / 2) <= 2 * ratio;
  let paintedColumns = 0;
  for (let x = 0; x < canvas.width; x++) {
    for (let y = 0; y < canvas.height; y++) {
      if (data[(y * canvas.width + x) * 4 + 3] > 0 && !nearCentre(y) && Math.abs(y - laneHeight) > ratio) {
        paintedColumns++;
        break;
      }
    }
  }
  canvas.remove();
  return { form: outline.form, width: canvas.width, paintedColumns, rate: buffer.sampleRate };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const quantile = (xs: number[], q: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];

// A mix of noise and tones with a slow swell, so every zoom level has real shape to draw.
function synthetic(seconds: number, rate: number, channel: number): Float32Array {
  const out = new Float32Array(Math.round(seconds * rate));
  let seed = 12345 + channel;
  for (let i = 0; i < out.length; i++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    const t = i / rate;
    const swell = 0.4 + 0.3 * Math.sin(t * 0.7 + channel);
    out[i] = swell * (0.6 * Math.sin(2 * Math.PI * 110 * t) + 0.3 * ((seed / 4294967296) * 2 - 1));
  }
  return out;
}

// The stored envelope a measured mix carries: minimum, maximum and RMS per point.
function storedForm(samples: Float32Array, points: number): Envelope {
  const out: Envelope = { min: [], max: [], rms: [] };
  const per = samples.length / points;
  for (let p = 0; p < points; p++) {
    let lo = 0, hi = 0, sum = 0;
    const from = Math.floor(p * per), to = Math.floor((p + 1) * per);
    for (let i = from; i < to; i++) {
      const v = samples[i];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
      sum += v * v;
    }
    out.min.push(lo);
    out.max.push(hi);
    out.rms!.push(Math.sqrt(sum / Math.max(1, to - from)));
  }
  return out;
}

function canvasOf(width: number, height: number, ratio: number) {
  const canvas = document.createElement("canvas");
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  document.body.append(canvas);
  return { canvas, ctx: canvas.getContext("2d")! };
}

// Redraws of the waveform view (outline, envelope, minimap, ruler) while zooming from the whole mix
// down to its 10 ms limit and panning at three depths, with the sample detail loaded. Every frame
// ends with a one-pixel read so the drawing is done, not only queued. The baseline is one drawImage
// of a canvas of the same size, read the same way.
function waveformBench({ seconds = 600, rate = 48000, width = 1280, height = 112, ratio = 2 } = {}) {
  const signal = [0, 1].map((c) => synthetic(seconds, rate, c));
  const built = performance.now();
  const detail: ChannelDetail[] = signal.map((samples) => ({ samples, levels: buildLevels(samples) }));
  const detailMs = performance.now() - built;
  const palette = readPalette(document.documentElement);
  const main = canvasOf(width, height, ratio);
  const mini = canvasOf(width, 24, ratio);
  const ruler = canvasOf(width, 18, ratio);
  const minSpan = minimumSpan(true, seconds);
  const channels: Envelope[] = detail.map((d) => storedForm(d.samples, 480));

  const views: View[] = [];
  let view: View = WHOLE;
  while (view.span > minSpan * 1.0001) {
    view = zoomBy(view, 1.25, 0.37, minSpan);
    views.push(view);
  }
  for (const depth of [0.1, 0.001, minSpan * 4]) {
    let v = zoomBy(WHOLE, 1 / depth, 0.5, minSpan);
    for (let i = 0; i < 40; i++) views.push((v = panBy(v, 0.05, minSpan)));
  }

  const phases = { outline: [] as number[], view: [] as number[], minimapAndRuler: [] as number[], finish: [] as number[] };
  const frame = (v: View) => {
    const scene: Scene = { width, height, ratio, view: v, progress: 0.4, channels, detail, markers: [{ id: "c1", fraction: 0.41, emphasis: 0.5 }] };
    const t0 = performance.now();
    const outline = outlineOf(scene);
    const t1 = performance.now();
    drawEnvelopeView(main.ctx, scene, outline, palette);
    const t2 = performance.now();
    drawMinimap(mini.ctx, width, 24, ratio, channels, v, 0.4, palette);
    drawRuler(ruler.ctx, width, 18, ratio, v, seconds, palette);
    const t3 = performance.now();
    main.ctx.getImageData(0, 0, 1, 1);
    const t4 = performance.now();
    phases.outline.push(t1 - t0);
    phases.view.push(t2 - t1);
    phases.minimapAndRuler.push(t3 - t2);
    phases.finish.push(t4 - t3);
  };
  frame(views[0]); // warm the path once
  for (const list of Object.values(phases)) list.length = 0;
  const frames = views.map((v) => {
    const t = performance.now();
    frame(v);
    return performance.now() - t;
  });
  const drawing = frames.map((_, i) => phases.outline[i] + phases.view[i] + phases.minimapAndRuler[i]);

  const copy = canvasOf(width, height, ratio);
  const baseline = Array.from({ length: 60 }, () => {
    const t = performance.now();
    copy.ctx.clearRect(0, 0, copy.canvas.width, copy.canvas.height);
    copy.ctx.drawImage(main.canvas, 0, 0);
    copy.ctx.getImageData(0, 0, 1, 1);
    return performance.now() - t;
  });
  for (const c of [main, mini, ruler, copy]) c.canvas.remove();
  return {
    frames: frames.length,
    drawMedianMs: median(drawing),
    drawP95Ms: quantile(drawing, 0.95),
    medianMs: median(frames),
    p95Ms: quantile(frames, 0.95),
    maxMs: Math.max(...frames),
    baselineMedianMs: median(baseline),
    detailMs,
    phaseMedianMs: Object.fromEntries(Object.entries(phases).map(([k, v]) => [k, Math.round(median(v) * 100) / 100])),
    canvas: `${main.canvas.width}x${main.canvas.height}`,
    ratio,
  };
}

Object.assign(globalThis, { tavrinChecks: { readAudio, measureFile, measureFiles, measureRuns, drawSamples, waveformBench } });

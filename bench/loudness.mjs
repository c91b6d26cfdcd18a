// Mix loudness: a 5-minute 44.1 kHz stereo mix read through `read_organizer_audio`, decoded by the
// page's Web Audio and measured, decoding and measuring timed apart, in Chromium (door 2) and in
// the real window (WebKitGTK under Xvfb). The in-run baseline is ffmpeg's ebur128=peak=true on the
// same file. Goal: measuring under 3 s in the real window, since the interface waits on it.
// Usage: TAVRIN_BUILD_DIR=build node bench/loudness.mjs [RUNS]
import { execFileSync } from "node:child_process";
import { statSync } from "node:fs";
import { join } from "node:path";
import { launch_browser, make_home, start_program } from "../tests/e2e/support.mjs";
import { buildHarness, routeHarness } from "../tests/e2e/organizer_harness.mjs";
import { checksScript, runScriptInWindow, windowMissing } from "../tests/e2e/real_window.mjs";

const runs = Number(process.argv[2] ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const summary = (rows) =>
  `decode ${median(rows.map((r) => r.decodeMs)).toFixed(0)} ms, measure ${median(rows.map((r) => r.measureMs)).toFixed(0)} ms ` +
  `(median of ${rows.length}; ${rows[0].integratedLufs.toFixed(2)} LUFS, decoded at ${rows[0].rate} Hz)`;

const home = make_home("tavrin-bench-");
try {
  const mix = join(home.home, "mix.wav");
  // Two tones over noise with a slow swell: a signal with loudness that moves, as music does.
  const left = "0.25*sin(2*PI*220*t)*(1+0.5*sin(0.3*t))+0.05*(random(0)-0.5)";
  const right = "0.25*sin(2*PI*330*t)*(1+0.5*sin(0.2*t))+0.05*(random(1)-0.5)";
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `aevalsrc=${left}|${right}:s=44100:d=300`, "-c:a", "pcm_s16le", mix]);
  console.log(`loudness, 5-minute 44.1 kHz stereo WAV (${(statSync(mix).size / 1e6).toFixed(1)} MB)`);

  const ffmpeg = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    execFileSync("ffmpeg", ["-v", "error", "-nostats", "-i", mix, "-af", "ebur128=peak=true", "-f", "null", "-"]);
    ffmpeg.push(performance.now() - t);
  }
  console.log(`  baseline, ffmpeg ebur128=peak=true (decode and measure): ${median(ffmpeg).toFixed(0)} ms (median of ${runs})`);

  const call = `measureRuns(${JSON.stringify(mix)}, ${runs})`;
  const script = await checksScript(home.home, "measure.js", call);
  buildHarness();
  const program = await start_program(home);
  const browser = await launch_browser();
  try {
    const context = await browser.newContext();
    const origin = `http://127.0.0.1:${program.port}`;
    await routeHarness(context, origin);
    const page = await context.newPage();
    await page.goto(`${origin}/harness/index.html?part=mixes#token=${program.token}`);
    await page.waitForFunction(() => window.organizerHarness !== undefined);
    const rows = JSON.parse(await page.evaluate(`(async () => { ${script.body} })()`));
    console.log(`  Chromium: ${summary(rows)}`);
  } finally {
    await browser.close();
    await program.stop();
  }

  const missing = windowMissing();
  if (missing) {
    console.log(`  real window: not run (${missing})`);
  } else {
    const rows = await runScriptInWindow(home.home, script.file);
    const measure = median(rows.map((r) => r.measureMs));
    console.log(`  real window: ${summary(rows)}; goal measure < 3000 ms: ${measure < 3000 ? "met" : "missed"}`);
  }
} finally {
  home.remove();
}

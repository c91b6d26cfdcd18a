// Waveform redraws: a 10-minute 48 kHz stereo mix with its sample detail loaded, drawn 1,280 pixels
// wide at ratio 2 (view, minimap and ruler) while zooming from the whole mix to 10 ms and panning at
// three depths, in Chromium and in the real window (WebKitGTK under Xvfb). The in-run baseline is one
// drawImage of a canvas of the same size. Goal: under 8 ms a frame.
// Usage: TAVRIN_BUILD_DIR=build node bench/waveform.mjs
import { launch_browser, make_home } from "../tests/e2e/support.mjs";
import { checksScript, runScriptInWindow, windowMissing } from "../tests/e2e/real_window.mjs";

// Drawing: the page's own work per frame; finished: with the canvas rasterised (a one-pixel read).
const line = (where, r) =>
  `  ${where}: ${r.frames} frames on ${r.canvas}; drawing median ${r.drawMedianMs.toFixed(2)} ms, p95 ${r.drawP95Ms.toFixed(2)} ms; ` +
  `finished median ${r.medianMs.toFixed(2)} ms, p95 ${r.p95Ms.toFixed(2)} ms, max ${r.maxMs.toFixed(2)} ms; ` +
  `baseline drawImage ${r.baselineMedianMs.toFixed(2)} ms; goal < 8 ms a frame (finished median): ${r.medianMs < 8 ? "met" : "missed"}\n` +
  `    median per phase: ${Object.entries(r.phaseMedianMs).map(([k, v]) => `${k} ${v} ms`).join(", ")}; levels built in ${r.detailMs.toFixed(0)} ms`;

const home = make_home("tavrin-bench-");
try {
  const script = await checksScript(home.home, "waveform.js", "waveformBench({ seconds: 600, rate: 48000, width: 1280, ratio: 2 })");
  console.log("waveform redraw, 10-minute 48 kHz stereo mix with sample detail, 1280 px at ratio 2");
  const browser = await launch_browser();
  try {
    const page = await browser.newPage();
    await page.setContent("<!doctype html><html><body></body></html>");
    console.log(line("Chromium", JSON.parse(await page.evaluate(`(async () => { ${script.body} })()`))));
  } finally {
    await browser.close();
  }
  const missing = windowMissing();
  if (missing) {
    console.log(`  real window: not run (${missing})`);
  } else {
    console.log(line("real window", await runScriptInWindow(home.home, script.file)));
  }
} finally {
  home.remove();
}

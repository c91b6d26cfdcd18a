// Project history over 20,000 captured moves in Chromium: time to first paint of the map and of the
// step-by-step view, and per scroll step of the latter, beside the same number of bare SVG circles
// drawn and scrolled in the same page. Goal: within 2× of that baseline.
// Run: node bench/report_history/bench.mjs [items] [scroll steps]   (needs ui/ and tests/e2e/ installed)
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { createRequire } from "node:module";
import { launch_browser } from "../../tests/e2e/support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, "../../ui");
const esbuild = await import(pathToFileURL(createRequire(join(ui, "package.json")).resolve("esbuild")).href);

const items = Number(process.argv[2] ?? 20_000);
const steps = Number(process.argv[3] ?? 40);

// The chart alone, mounted by the page on demand; the items are made in the page.
const entry = `
import { createRoot } from "react-dom/client";
import { ProjectHistory } from "./ProjectHistory";
window.mount_history = (items, saves) =>
  createRoot(document.getElementById("root")).render(<ProjectHistory items={items} saves={saves} onOpenChangelog={() => undefined} />);
`;
const bundle = await esbuild.build({
  stdin: { contents: entry, loader: "tsx", resolveDir: join(ui, "src/features/report/flow"), sourcefile: "entry.tsx" },
  bundle: true,
  format: "iife",
  jsx: "automatic",
  minify: true,
  write: false,
  loader: { ".css": "empty" },
  define: { "process.env.NODE_ENV": '"production"' },
  logLevel: "silent",
});
const script = bundle.outputFiles[0].text;

// Forty tracks, runs of moves on one track, three captures and a save every thousand moves.
function make_items(n) {
  const kinds = ["move", "move", "move", "midi", "clip"];
  const list = [];
  for (let i = 0; i < n; i++) {
    const track = Math.floor(i / 7) % 40;
    list.push({
      id: `e${i}`, sourceId: `s${i}`, captureId: `c${Math.floor((3 * i) / n)}`, atMs: 1_700_000_000_000 + i * 20_000,
      track: `Track ${track + 1}`, trackId: String(100 + track), kind: kinds[i % kinds.length],
      subject: `EQ Eight · ${(i % 8) + 1} Gain A`, detail: "0.0 dB → 1.5 dB", countsAsChange: true,
    });
  }
  return list;
}
const saves = Array.from({ length: Math.floor(items / 1000) }, (_, k) => 1_700_000_000_000 + k * 1000 * 20_000 + 5);

const PAGE = `<!doctype html><html><head><style>
  body { margin: 0; font: 13px sans-serif; }
  #root, #base { width: 1280px; }
  .history-scroll, #base { overflow-x: auto; }
</style></head><body><div id="root"></div><div id="base"></div></body></html>`;

// In the page: the time from a change until the frame after it has been painted.
const painted = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const browser = await launch_browser();
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 1000 } })).newPage();
  await page.setContent(PAGE);
  await page.addScriptTag({ content: script });
  await page.evaluate(`window.painted = ${painted.toString()}; window.make_items = ${make_items.toString()};`);

  // Baseline: bare circles in one wide SVG, drawn, then scrolled a screen's worth per step.
  const base = await page.evaluate(
    async ({ n, steps }) => {
      const host = document.getElementById("base");
      const t0 = performance.now();
      const ns = "http://www.w3.org/2000/svg";
      const svg = document.createElementNS(ns, "svg");
      svg.setAttribute("width", String(128 + n * 28));
      svg.setAttribute("height", "400");
      for (let i = 0; i < n; i++) {
        const c = document.createElementNS(ns, "circle");
        c.setAttribute("cx", String(64 + i * 28));
        c.setAttribute("cy", String(82 + (Math.floor(i / 7) % 7) * 48));
        c.setAttribute("r", "6");
        svg.appendChild(c);
      }
      host.appendChild(svg);
      await window.painted();
      const first = performance.now() - t0;
      const step = [];
      for (let s = 0; s < steps; s++) {
        const t = performance.now();
        host.scrollLeft += 1280;
        await window.painted();
        step.push(performance.now() - t);
      }
      host.remove();
      return { first, step };
    },
    { n: items, steps },
  );

  const chart = await page.evaluate(
    async ({ n, steps, saves }) => {
      const list = window.make_items(n);
      let t = performance.now();
      window.mount_history(list, saves);
      while (!document.querySelector(".flow-node")) await new Promise((r) => setTimeout(r, 0));
      await window.painted();
      const map = performance.now() - t;
      const explore_button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Explore moves");
      t = performance.now();
      explore_button.click();
      while (!document.querySelector(".history-scroll.exploring")) await new Promise((r) => setTimeout(r, 0));
      await window.painted();
      const explore = performance.now() - t;
      const scroller = document.querySelector(".history-scroll");
      const step = [];
      for (let s = 0; s < steps; s++) {
        t = performance.now();
        scroller.scrollLeft += 1280;
        // The scroll event re-renders the visible nodes; wait for that frame to be painted.
        await new Promise((r) => setTimeout(r, 0));
        await window.painted();
        step.push(performance.now() - t);
      }
      return { map, explore, step, nodes: document.querySelectorAll(".flow-node").length };
    },
    { n: items, steps, saves },
  );

  const b_step = median(base.step);
  const c_step = median(chart.step);
  console.log(`== report_history_bench (${items} items, ${steps} scroll steps of 1280 px, median per step)`);
  console.log(`bare circles    first paint ${base.first.toFixed(1)} ms   scroll step ${b_step.toFixed(1)} ms`);
  console.log(`project map     first paint ${chart.map.toFixed(1)} ms  (${(chart.map / base.first).toFixed(2)}× the circles; goal ≤ 2×)`);
  console.log(`explore moves   first paint ${chart.explore.toFixed(1)} ms  (${(chart.explore / base.first).toFixed(2)}×)   scroll step ${c_step.toFixed(1)} ms  (${(c_step / b_step).toFixed(2)}×)   ${chart.nodes} nodes drawn`);
} finally {
  await browser.close();
}

// The Organizer opening on a large library through door 2: 100 releases of 10 tracks with 3 measured
// mixes each. Measured: from the click on "Organizer" to the first drawn row of the release list,
// beside `list_organizer_projects` alone (fetched and parsed in the same page) in the same run.
// Waveform size per channel is TAVRIN_BENCH_WAVEFORM_POINTS (default 4,096; the analysis keeps up to
// 65,536 points per channel for a long mix, which makes the stored library about 1.5 GB).
// Usage: TAVRIN_BUILD_DIR=build node bench/organizer_screen.mjs [LOADS]
import { artifact, enter_frame } from "../tests/e2e/support.mjs";
import { median, with_served_page } from "./served_page.mjs";

const loads = Number(process.argv[2] ?? 5);
const RELEASES = 100;
const TRACKS = 10;
const MIXES = 3;
const POINTS = Number(process.env.TAVRIN_BENCH_WAVEFORM_POINTS ?? 4096);

// Runs in the page: saves the whole library through the page's own door.
async function saveLibrary([releases, tracks, mixes, points]) {
  const token = new URLSearchParams(location.hash.slice(1)).get("token");
  const channel = btoa(String.fromCharCode(...Array.from({ length: points * 3 }, (_, i) => (i * 37) % 256)));
  const now = Date.now();
  for (let r = 0; r < releases; r++) {
    const project = {
      id: `org-bench-${r}`,
      name: `Release ${r + 1}`,
      artist: "Bench",
      releaseDate: "",
      notes: "",
      releaseType: "album",
      created_at_ms: now,
      updated_at_ms: now + r,
      origin: "native",
      shareShowTime: false,
      tracks: Array.from({ length: tracks }, (_, t) => {
        const bounces = Array.from({ length: mixes }, (_, m) => ({
          id: `exp-bench-${r}-${t}-${m}`,
          fileName: `Song ${t + 1} v${m + 1}.wav`,
          sourcePath: `/music/Song ${t + 1} v${m + 1}.wav`,
          fileSizeBytes: 40_000_000,
          durationSec: 210 + m,
          sampleRate: 44100,
          channelCount: 2,
          peaks: Array.from({ length: 480 }, (_, i) => ((i * 13) % 100) / 100),
          waveformChannels: [channel, channel],
          waveformPoints: points,
          integratedLufs: -9 - m,
          peakDb: -0.8,
          peakKind: "true",
          analysisVersion: 5,
          volume: 1,
          added_at_ms: now,
          timedComments: [],
          ownsAudioFile: false,
        }));
        return { id: `track-bench-${r}-${t}`, title: `Song ${t + 1}`, comment: "", includeInExport: true, alsFile: null, finalBounceId: bounces[0].id, bounces };
      }),
    };
    const reply = await fetch("ipc/save_organizer_project", { method: "POST", headers: { "X-Tavrin-Token": token }, body: JSON.stringify({ project }) });
    if (!reply.ok) throw new Error(await reply.text());
  }
}

async function listAlone() {
  const token = new URLSearchParams(location.hash.slice(1)).get("token");
  const start = performance.now();
  const reply = await fetch("ipc/list_organizer_projects", { method: "POST", headers: { "X-Tavrin-Token": token }, body: "{}" });
  const list = await reply.json();
  return { ms: performance.now() - start, releases: list.length };
}

// Records, inside the page, when the first release row exists.
const stampFirstRow = () => {
  new MutationObserver(() => {
    if (window.__rowAt === undefined && document.querySelector(".organizer-row")) window.__rowAt = performance.now();
  }).observe(document, { childList: true, subtree: true });
};

await with_served_page(stampFirstRow, async (page, program) => {
  const made = performance.now();
  await page.evaluate(saveLibrary, [RELEASES, TRACKS, MIXES, POINTS]);
  console.log(`library: ${RELEASES} releases × ${TRACKS} tracks × ${MIXES} mixes, ${POINTS} waveform points per channel, saved in ${((performance.now() - made) / 1000).toFixed(1)} s`);

  const screen = [];
  const alone = [];
  const parts = [];
  for (let i = 0; i < loads; i++) {
    alone.push((await page.evaluate(listAlone)).ms);
    await page.goto("about:blank");
    await page.goto(program.url);
    await enter_frame(page);
    const drawn = await page.evaluate(async () => {
      const button = [...document.querySelectorAll("nav button")].find((b) => b.textContent.trim().startsWith("Organizer"));
      const clicked = performance.now();
      button.click();
      while (window.__rowAt === undefined) await new Promise((done) => requestAnimationFrame(done));
      const list = performance.getEntriesByType("resource").filter((e) => e.name.endsWith("/ipc/list_organizer_projects")).at(-1);
      return { total: window.__rowAt - clicked, before: list.startTime - clicked, list: list.responseEnd - list.startTime, after: window.__rowAt - list.responseEnd };
    });
    screen.push(drawn.total);
    parts.push(drawn);
  }
  await page.screenshot({ path: artifact("bench-organizer-screen.png") });
  const shown = median(screen);
  const listed = median(alone);
  const part = (key) => median(parts.map((p) => p[key])).toFixed(0);
  console.log(`of which: click to the listing request ${part("before")} ms, the listing ${part("list")} ms, reply to drawn rows ${part("after")} ms`);
  console.log(`organizer open to first drawn list, median of ${loads}: ${shown.toFixed(0)} ms; baseline list_organizer_projects alone ${listed.toFixed(0)} ms; ratio ${(shown / listed).toFixed(2)}; goal under 2000 ms: ${shown < 2000 ? "met" : "missed"}`);
});

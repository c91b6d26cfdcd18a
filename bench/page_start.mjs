// Page start through door 2: from navigation to the sidebar on screen, warm (the program already
// serving, the browser's cache warm) and cold (the first load of a new browser context). The in-run
// baseline is the same page's DOMContentLoaded, so the ratio says what the interface adds on top.
// Usage: TAVRIN_BUILD_DIR=build node bench/page_start.mjs [LOADS]
import { artifact } from "../tests/e2e/support.mjs";
import { median, with_served_page } from "./served_page.mjs";

const loads = Number(process.argv[2] ?? 20);

// Records, inside the page, when the sidebar first exists.
const stamp_sidebar = () => {
  const seen = () => {
    if (window.__sidebarAt === undefined && document.querySelector("nav.sidebar")) window.__sidebarAt = performance.now();
  };
  new MutationObserver(seen).observe(document, { childList: true, subtree: true });
};

async function one_load(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => window.__sidebarAt !== undefined, null, { timeout: 30_000 });
  return page.evaluate(() => ({
    sidebar: window.__sidebarAt,
    ready: performance.getEntriesByType("navigation")[0].domContentLoadedEventEnd,
  }));
}

// First-run setup is done once before, as on a producer's second evening.
await with_served_page(stamp_sidebar, async (page, program) => {
  const cold = await one_load(page, program.url);
  const warm = [];
  for (let i = 0; i < loads; i++) {
    await page.goto("about:blank");
    warm.push(await one_load(page, program.url));
  }
  await page.screenshot({ path: artifact("bench-page-start.png") });
  const sidebar = median(warm.map((w) => w.sidebar));
  const ready = median(warm.map((w) => w.ready));
  console.log(`page start, first load after setup: sidebar ${cold.sidebar.toFixed(0)} ms (DOMContentLoaded ${cold.ready.toFixed(0)} ms)`);
  console.log(
    `page start, warm, median of ${loads}: sidebar ${sidebar.toFixed(0)} ms; baseline DOMContentLoaded ${ready.toFixed(0)} ms; ratio ${(sidebar / ready).toFixed(2)}`,
  );
});

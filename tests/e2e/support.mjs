// Shared by the end-to-end files: start the real program behind door 2 in a throw-away home,
// launch Debian's Chromium headless, and tidy both away again.
import { spawn } from "node:child_process";
import { request as http_request } from "node:http";
import net from "node:net";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, isAbsolute, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { LONG_WAIT_MS, until } from "./waits.mjs";

export { LONG_WAIT_MS, until } from "./waits.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const build = resolve(process.env.TAVRIN_BUILD_DIR ?? join(here, "..", "..", "build"));
export const artifacts = join(build, "test-artifacts");
export const APP_ID = "com.vantor.tavrin-studio";

export function artifact(name) {
  mkdirSync(artifacts, { recursive: true });
  return join(artifacts, name);
}

// A fresh home with its own XDG folders; `data` is the program's app data folder inside it.
export function make_home(prefix = "tavrin-e2e-") {
  const home = mkdtempSync(join(tmpdir(), prefix));
  return { home, data: join(home, "data", APP_ID), remove: () => rmSync(home, { recursive: true, force: true }) };
}

// A loopback port nobody listens on at the moment of asking.
export function free_port() {
  return new Promise((done, failed) => {
    const server = net.createServer();
    server.once("error", failed);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

const OUTPUT_KEPT = 64 << 20;

// Starts the test program `tavrin_studio_testhooks --serve` (or another program of the build folder,
// or one by its absolute path) and waits for its serving line. The test program captures on a port
// of its own (`capture` in the result), so files running side by side, and a Tavrin the user has open
// on the fixed port, never meet. First-run setup is marked done before any page loads, so the main
// interface opens directly; `first_run: true` leaves it to the page (tests/e2e/setup*.test.mjs).
export async function start_program(home, { program = "tavrin_studio_testhooks", args = [], env = {}, first_run = false } = {}) {
  const capture = Number(env.TAVRIN_TEST_CAPTURE_PORT ?? (await free_port()));
  env = { TAVRIN_TEST_CAPTURE_PORT: String(capture), ...env };
  // A program that traces every captured event writes megabytes a second: past OUTPUT_KEPT only its
  // start and its latest part are kept, so a long stream neither outgrows a string nor slows the test.
  let output = "";
  const keep = (chunk) => {
    output += chunk;
    if (output.length > OUTPUT_KEPT) output = `${output.slice(0, OUTPUT_KEPT / 16)}\n[… output dropped here …]\n${output.slice(-OUTPUT_KEPT / 2)}`;
  };
  const child = spawn(isAbsolute(program) ? program : join(build, program), ["--serve", ...args], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(home.home, "data"),
      XDG_STATE_HOME: join(home.home, "state"),
      XDG_CONFIG_HOME: join(home.home, "config"),
      HOME: home.home,
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const exited = new Promise((done) => child.on("exit", (code, signal) => done({ code, signal })));
  const found = await new Promise((done, failed) => {
    const timer = setTimeout(() => failed(new Error(`waited ${LONG_WAIT_MS / 1000} s for the serving line; output so far:\n${output}`)), LONG_WAIT_MS);
    // Looked for until found only: matched against the whole output for every chunk of a long
    // stream, it kept this process busy for seconds, and the door closed connections this process
    // had opened but not yet written its request to.
    const read = (chunk) => {
      keep(chunk);
      const m = output.match(/^Tavrin Studio serving at (http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{64}))$/m);
      if (m) {
        clearTimeout(timer);
        child.stdout.off("data", read).on("data", keep);
        done({ url: m[1], port: Number(m[2]), token: m[3] });
      }
    };
    child.stdout.on("data", read);
    child.stderr.on("data", keep);
    exited.then(({ code, signal }) => failed(new Error(`program ended (${code ?? signal}):\n${output}`)));
  });
  // A home that cannot store it (a test's blocked settings file) simply shows setup.
  if (!first_run) await command(found, "complete_onboarding").catch(() => undefined);
  return {
    ...found,
    capture,
    pid: child.pid,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await exited;
      }
    },
  };
}

// How the tests' Chromium starts: Debian's own, headless.
export const browser_options = {
  executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
  headless: true,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
};

// Under the runner (run.mjs) a connection to the Chromium its worker keeps for one file after another
// (closing the connection closes the contexts made through it); a file run alone starts its own.
// Every page's waits (clicks, waitFor, navigation) get LONG_WAIT_MS in place of Playwright's 30 s.
export async function launch_browser() {
  const shared = process.env.TAVRIN_E2E_BROWSER;
  const browser = await (shared ? chromium.connect(shared) : chromium.launch(browser_options));
  const new_context = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await new_context(options);
    context.setDefaultTimeout(LONG_WAIT_MS);
    return context;
  };
  return browser;
}

// A page that records its own script errors, at the window's default size. The guided tour, which
// starts by itself on a first launch, counts as taken unless the test is about it (`tour: true`).
export async function open_page(context, url, { tour = false } = {}) {
  const page = await context.newPage();
  if (!tour) await page.addInitScript(() => localStorage.getItem("tavrin-studio.tour.v1") ?? localStorage.setItem("tavrin-studio.tour.v1", "finished"));
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(url);
  return { page, errors };
}

// Onto the surfaces: the program was started past first-run setup.
export async function enter_frame(page) {
  await page.getByRole("navigation").waitFor();
}

// A toast leaves after its own eight seconds unless the producer points at it. From now on the
// producer points at each one the moment it arrives, so a flow that runs long on a loaded machine
// still finds it; the test moves the real pointer only to what a toast must not cover.
export async function hold_toasts(page) {
  await page.evaluate(() => {
    const point = (node) => {
      if (!(node instanceof HTMLElement)) return;
      for (const toast of [node, ...node.querySelectorAll(".toast")].filter((n) => n.matches(".toast")))
        toast.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    };
    new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach(point))).observe(document.body, { childList: true, subtree: true });
  });
}

// Resolves once `locator` has stopped moving: none of its own animations runs, and two frames apart
// it sits in the same place.
export const still = (locator) =>
  locator.evaluate(async (el) => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    for (let last = ""; ; ) {
      await Promise.all(el.getAnimations().map((a) => a.finished));
      await frame();
      await frame();
      const at = JSON.stringify(el.getBoundingClientRect());
      if (at === last) return;
      last = at;
    }
  });

// Runs `act` (a reload, a navigation) and resolves once the page it loads has read the library
// (the frame's two list commands answered) and drawn the frames that follow: what the frame decides
// from that read (a tour to start, an entry to show) is on screen by then, or never comes.
export async function library_read(page, act) {
  const answered = new Set();
  let loaded = false;
  const navigated = (frame) => frame === page.mainFrame() && (loaded = true);
  const heard = (reply) => loaded && answered.add(new URL(reply.url()).pathname);
  page.on("framenavigated", navigated);
  page.on("response", heard);
  try {
    await act();
    await until("the frame's library read", () => answered.has("/ipc/list_saved_sessions") && answered.has("/ipc/list_projects"));
  } finally {
    page.off("framenavigated", navigated);
    page.off("response", heard);
  }
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// A command straight to a running program's door 2, as a test's own client: its reply's text (the
// benchmarks time parsing apart), or the reply parsed. Each call on a connection of its own: a kept
// one the door closed while idle (a benchmark's eviction, a long build) would fail the next call.
export function command_text(program, name, args = {}) {
  return new Promise((done, failed) => {
    const body = JSON.stringify(args);
    const asked = http_request(
      { host: "127.0.0.1", port: program.port, path: `/ipc/${name}`, method: "POST", agent: false,
        headers: { "X-Tavrin-Token": program.token, "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) } },
      (reply) => {
        const chunks = [];
        reply.on("data", (chunk) => chunks.push(chunk));
        reply.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          if (reply.statusCode < 200 || reply.statusCode > 299) failed(new Error(`${name}: ${text}`));
          else done(text);
        });
        reply.on("error", failed);
      },
    );
    asked.on("error", failed);
    asked.end(body);
  });
}
export async function command(program, name, args = {}) {
  return JSON.parse(await command_text(program, name, args));
}

// Both looks at the small and the large window, into the artifacts (and $TAVRIN_SHOTS_DIR when set);
// `file_name(mode, width, height)` names each picture. Leaves the page dark at 1280×800.
export async function both_looks(page, file_name) {
  const dirs = [artifact("")];
  if (process.env.TAVRIN_SHOTS_DIR) dirs.push(process.env.TAVRIN_SHOTS_DIR);
  for (const mode of ["dark", "light"]) {
    await page.evaluate((m) => document.documentElement.setAttribute("data-tavrin-mode", m), mode);
    for (const [width, height] of [[900, 600], [1600, 1000]]) {
      await page.setViewportSize({ width, height });
      for (const dir of dirs) {
        mkdirSync(dir, { recursive: true });
        await page.screenshot({ path: join(dir, file_name(mode, width, height)) });
      }
    }
  }
  await page.evaluate(() => document.documentElement.setAttribute("data-tavrin-mode", "dark"));
  await page.setViewportSize({ width: 1280, height: 800 });
}

// WCAG contrast ratio between an element's text colour and its own background colour.
export function text_contrast(locator) {
  return locator.evaluate((el) => {
    const style = getComputedStyle(el);
    const luminance = (css) => {
      const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
        const c = Number(v) / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [hi, lo] = [luminance(style.color), luminance(style.backgroundColor)].sort((a, b) => b - a);
    return (hi + 0.05) / (lo + 0.05);
  });
}

// Whether something accepts connections on the loopback port (the capture port is shared by the machine).
export function listening(port) {
  return new Promise((done) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => (socket.destroy(), done(true)));
    socket.once("error", () => done(false));
  });
}

// A command through the page's own door, as the interface sends it.
export function call(page, name, args = {}) {
  return page.evaluate(
    async ([name, args]) => {
      const token = new URLSearchParams(location.hash.slice(1)).get("token");
      const reply = await fetch(`ipc/${name}`, { method: "POST", headers: { "X-Tavrin-Token": token }, body: JSON.stringify(args) });
      if (!reply.ok) throw new Error(`${name}: ${await reply.text()}`);
      return reply.json();
    },
    [name, args],
  );
}

// One program and one browser context for a whole test file: started before its first test, gone after its last.
export function shared_program() {
  const shared = { home: make_home() };
  before(async () => {
    shared.program = await start_program(shared.home);
    shared.browser = await launch_browser();
    shared.context = await shared.browser.newContext({ viewport: { width: 1280, height: 800 } });
  });
  after(async () => {
    await shared.browser?.close();
    await shared.program?.stop();
    shared.home.remove();
  });
  return shared;
}

// A 16-bit mono WAV of `seconds` whose sample at time t (seconds) is `at(t)`, from -1 to 1.
export function mono_wav(seconds, at, rate = 22050) {
  const n = Math.round(seconds * rate);
  const bytes = Buffer.alloc(44 + n * 2);
  bytes.write("RIFF", 0);
  bytes.writeUInt32LE(36 + n * 2, 4);
  bytes.write("WAVEfmt ", 8);
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(rate, 24);
  bytes.writeUInt32LE(rate * 2, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write("data", 36);
  bytes.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) bytes.writeInt16LE(Math.round(Math.max(-1, Math.min(1, at(i / rate))) * 32000), 44 + i * 2);
  return bytes;
}

// Both looks (dark, light) at the small and the large window, as BUILD/test-artifacts/NAME-<look>-<width>.png
// and also under $TAVRIN_SHOTS_DIR when it is set; the page is left dark at 1280×800.
export function looks_screenshots(page, name) {
  return both_looks(page, (mode, width) => `${name}-${mode}-${width}.png`);
}

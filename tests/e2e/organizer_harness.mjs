// The organizer harness page (test builds only): built once into ui/dist-harness, then served either
// by `vite preview` (a plain browser origin) or inside door 2's origin through Playwright's routing,
// so its commands reach the real program while the program itself never carries the page.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { LONG_WAIT_MS } from "./support.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
export const ui = resolve(here, "..", "..", "ui");
export const harnessDist = join(ui, "dist-harness");

function newest(folder) {
  let time = 0;
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    const info = statSync(path);
    time = Math.max(time, info.isDirectory() ? newest(path) : info.mtimeMs);
  }
  return time;
}

export function buildHarness() {
  const page = join(harnessDist, "index.html");
  if (existsSync(page) && statSync(page).mtimeMs > newest(join(ui, "src"))) return;
  execFileSync("npm", ["run", "--silent", "build:harness"], { cwd: ui, stdio: "ignore" });
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".woff": "font/woff" };

// Answers /harness/… of the program's origin from the harness build.
export async function routeHarness(context, origin) {
  await context.route(`${origin}/harness/**`, (route) => {
    const path = new URL(route.request().url()).pathname.replace(/^\/harness\/?/, "") || "index.html";
    const file = resolve(harnessDist, path);
    if (!file.startsWith(harnessDist) || !existsSync(file)) return route.fulfill({ status: 404, contentType: "text/html", body: "<!doctype html><title>Not found</title>" });
    return route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? "application/octet-stream", body: readFileSync(file) });
  });
}

// `vite preview` of the harness build on a free port of 127.0.0.1.
export async function startPreview() {
  // Vite itself, not through npx, so stopping the child stops the server.
  const vite = join(ui, "node_modules", "vite", "bin", "vite.js");
  const child = spawn(process.execPath, [vite, "preview", "--config", "vite.harness.config.ts", "--host", "127.0.0.1", "--port", "0"], {
    cwd: ui,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  const url = await new Promise((done, failed) => {
    const timer = setTimeout(() => failed(new Error(`vite preview did not start within ${LONG_WAIT_MS / 1000} s:\n${output}`)), LONG_WAIT_MS);
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const m = output.replace(/\x1b\[[0-9;]*m/g, "").match(/http:\/\/127\.0\.0\.1:\d+\/harness\//);
      if (m) {
        clearTimeout(timer);
        done(m[0]);
      }
    });
    child.once("exit", () => failed(new Error(`vite preview ended:\n${output}`)));
  });
  const exited = new Promise((done) => child.once("exit", done));
  return {
    url,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await exited;
      }
    },
  };
}

// The program's real window (WebKitGTK under Xvfb, tests/shell/window_session.sh) for browser tests
// and benchmarks: the test program runs its window script, whose `script FILE` actions run a
// function body in the page and print what it returns.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build } from "./support.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const session = resolve(here, "..", "shell", "window_session.sh");
const ui = resolve(here, "..", "..", "ui");

const has = (tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status === 0;

// Why the real window cannot run here, or "" when it can.
export function windowMissing() {
  if (!existsSync(join(build, "tavrin_studio_testhooks"))) return `the test program is not built in ${build}`;
  const missing = ["xvfb-run", "dbus-run-session", "dunst"].filter((tool) => !has(tool));
  return missing.length ? `needs ${missing.join(", ")}` : "";
}

// window_checks.ts and what it uses, bundled into one function body ending in `return <call>`
// (its value as JSON); written to a file for the `script` action and returned as text for Chromium.
export async function checksScript(folder, name, call) {
  const esbuild = await import(pathToFileURL(createRequire(join(ui, "package.json")).resolve("esbuild")).href);
  const bundle = await esbuild.build({
    entryPoints: [join(here, "window_checks.ts")],
    bundle: true,
    write: false,
    format: "iife",
    target: "es2022",
    logLevel: "error",
  });
  const body = `${bundle.outputFiles[0].text}\nreturn JSON.stringify(await globalThis.tavrinChecks.${call});\n`;
  const file = join(folder, name);
  writeFileSync(file, body);
  return { file, body };
}

// A plain function body written beside the others, for `script` actions that need no bundle.
export function pageScript(folder, name, body) {
  const file = join(folder, name);
  writeFileSync(file, body);
  return file;
}

// Starts the window with `actions` (joined with "; ") and `env`: the session's process, the log's
// path, and `ended`, which resolves with the program's log once it has quit.
export function startWindow({ home, actions, env = {}, timeoutSec = 240, log = join(home, "window.log") }) {
  const child = spawn("bash", [session, build, home, log], {
    stdio: ["ignore", "inherit", "inherit"],
    env: { ...process.env, ...env, WINDOW_TIMEOUT: String(timeoutSec), TAVRIN_TEST_ACTIONS: actions.join("; ") },
  });
  const ended = new Promise((done) =>
    child.once("exit", (status) => {
      const text = existsSync(log) ? readFileSync(log, "utf8") : "";
      done({ status, log: text });
    }),
  );
  return { child, log, ended };
}

// Runs the window until it quits (the last action should be "tray quit"); resolves as `ended` does.
export function runWindow(options) {
  return startWindow(options).ended;
}

// Runs one bundled script in a window of 1280×800 and answers its value (the benchmarks).
export async function runScriptInWindow(home, file, timeoutSec = 300) {
  const { status, log } = await runWindow({ home, actions: ["resize 1280 800", `script ${file}`, "tray quit"], timeoutSec });
  if (status !== 0) throw new Error(`the window ended with ${status}:\n${log}`);
  return scriptResult(log, file);
}

// What one `script FILE` action printed: its JSON value, or an error naming the log's tail.
export function scriptResult(log, file) {
  const prefix = `TEST script ${file} `;
  const line = log.split("\n").find((l) => l.startsWith(prefix));
  if (!line) throw new Error(`no result for ${file}; the window's log ends:\n${log.split("\n").slice(-30).join("\n")}`);
  const rest = line.slice(prefix.length);
  if (!rest.startsWith("-> ")) throw new Error(`${file} ${rest}`);
  return JSON.parse(rest.slice(3));
}

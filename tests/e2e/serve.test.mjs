// End-to-end through door 2: the real program started with --serve, driven by Debian's Chromium.
// TAVRIN_BUILD_DIR names the build folder (default: ../../build).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import http from "node:http";
import { artifact, launch_browser, make_home, start_program } from "./support.mjs";

const home = make_home();
const settings = join(home.data, "close-to-tray.json");

let program;
let url;
let port;
let token;
let browser;

function raw_request({ path, method = "GET", headers = {}, body }) {
  return new Promise((done, failed) => {
    const request = http.request({ host: "127.0.0.1", port, path, method, headers }, (response) => {
      let text = "";
      response.on("data", (chunk) => (text += chunk));
      response.on("end", () => done({ status: response.statusCode, headers: response.headers, body: text }));
    });
    request.on("error", failed);
    if (body !== undefined) request.write(body);
    request.end();
  });
}

before(async () => {
  program = await start_program(home);
  ({ url, port, token } = program);
  browser = await launch_browser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  home.remove();
});

test("the page loads and commands travel through the page's own door", async () => {
  const page = await browser.newPage();
  const failures = [];
  page.on("pageerror", (error) => failures.push(String(error)));
  const response = await page.goto(url);
  assert.equal(response.status(), 200);
  const policy = response.headers()["content-security-policy"];
  assert.match(policy, new RegExp(`connect-src 'self' tavrin: http://127\\.0\\.0\\.1:${port}`));
  assert.match(policy, /style-src 'self' 'unsafe-inline'/);

  const call = (name, args) =>
    page.evaluate(
      async ([name, args]) => {
        const token = new URLSearchParams(location.hash.slice(1)).get("token");
        const reply = await fetch(`ipc/${name}`, {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Tavrin-Token": token },
          body: JSON.stringify(args),
        });
        return { status: reply.status, body: await reply.text() };
      },
      [name, args],
    );

  assert.deepEqual(await call("set_keep_in_tray", { enabled: true }), { status: 200, body: "true" });
  assert.deepEqual(await call("get_keep_in_tray", {}), { status: 200, body: "true" });
  assert.equal(readFileSync(settings, "utf8"), '{\n  "keep_in_tray": true\n}');

  const unknown = await call("no_such_command", {});
  assert.notEqual(Math.floor(unknown.status / 100), 2);
  assert.equal(unknown.body, "Command no_such_command not found");

  const bad = await call("set_keep_in_tray", { enabled: "yes" });
  assert.equal(
    bad.body,
    'invalid args `enabled` for command `set_keep_in_tray`: invalid type: string "yes", expected a boolean',
  );

  await page.screenshot({ path: artifact("serve.png") });
  assert.deepEqual(failures, []);
  await page.close();
});

test("a request without the token or with a foreign Host runs nothing", async () => {
  const body = JSON.stringify({ enabled: false });
  const json = { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) };
  const no_token = await raw_request({ path: "/ipc/set_keep_in_tray", method: "POST", headers: json, body });
  assert.equal(no_token.status, 403);

  const foreign = await raw_request({
    path: "/ipc/set_keep_in_tray",
    method: "POST",
    headers: { ...json, Host: `rebound.example:${port}`, "X-Tavrin-Token": token },
    body,
  });
  assert.equal(foreign.status, 403);
  assert.equal(foreign.headers["access-control-allow-origin"], undefined);

  const events = await raw_request({ path: "/events" });
  assert.equal(events.status, 403);

  // Still the value set through the page: neither request ran the command.
  assert.equal(readFileSync(settings, "utf8"), '{\n  "keep_in_tray": true\n}');
  assert.ok(existsSync(join(home.data, "tavrin-studio.sqlite")));
});

test("a page from another origin cannot call commands", async () => {
  const page = await browser.newPage();
  await page.goto("about:blank");
  const outcome = await page.evaluate(async (target) => {
    try {
      const reply = await fetch(`${target}/ipc/set_keep_in_tray`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Tavrin-Token": "guess" },
        body: '{"enabled":false}',
      });
      return `answered ${reply.status}`;
    } catch (error) {
      return "blocked";
    }
  }, `http://127.0.0.1:${port}`);
  assert.equal(outcome, "blocked");
  assert.equal(readFileSync(settings, "utf8"), '{\n  "keep_in_tray": true\n}');
  await page.close();
});

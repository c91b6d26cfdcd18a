// The page's policy, the command authority and the open-with-Ableton switch through door 2.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { enter_frame, LONG_WAIT_MS, open_page, shared_program, until } from "./support.mjs";

const shared = shared_program();

// A shell service through the page's door, as the interface's bridge sends it.
function invoke(page, key, args = {}) {
  return page.evaluate(
    async ([key, args]) => {
      const token = new URLSearchParams(location.hash.slice(1)).get("token");
      const reply = await fetch(`ipc/${encodeURIComponent(key)}`, {
        method: "POST",
        headers: { "X-Tavrin-Token": token },
        body: JSON.stringify(args),
      });
      return { status: reply.status, body: await reply.text() };
    },
    [key, args],
  );
}

test("the page's policy has eleven directives and lets only its own kinds of content in", async () => {
  const { page } = await open_page(shared.context, shared.program.url);
  const response = await page.reload();
  const policy = response.headers()["content-security-policy"];
  const directives = policy.split("; ").map((d) => d.split(" ")[0]);
  assert.deepEqual(directives, [
    "base-uri", "connect-src", "default-src", "font-src", "form-action", "frame-src",
    "img-src", "media-src", "object-src", "script-src", "style-src",
  ]);
  assert.match(policy, /(^|; )style-src 'self' 'unsafe-inline'(;|$)/);

  const other_origin = `http://127.0.0.1:${shared.program.port + 1}/`;
  // Each refusal is reported as a violation, after the fact: the page waits for those it expects
  // (or the common deadline), not for a fixed time.
  const expected_violations = ["connect-src", "img-src", "script-src-elem", "worker-src"];
  const outcome = await page.evaluate(async ([other_origin, expected, limit_ms]) => {
    const violations = [];
    const waiting = [];
    const violated = (directive) => new Promise((done) => (violations.includes(directive) ? done() : waiting.push([directive, done])));
    document.addEventListener("securitypolicyviolation", (e) => {
      violations.push(e.violatedDirective);
      for (const [directive, done] of waiting) if (directive === e.violatedDirective) done();
    });
    const image = (src) =>
      new Promise((done) => {
        const img = new Image();
        img.onload = () => done("loaded");
        img.onerror = () => done("refused");
        img.src = src;
      });
    const pixel = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/mGx0SwAAAABJRU5ErkJggg==";
    const blob = URL.createObjectURL(new Blob([Uint8Array.from(atob(pixel), (c) => c.charCodeAt(0))], { type: "image/png" }));
    const result = {
      data_image: await image(`data:image/png;base64,${pixel}`),
      blob_image: await image(blob),
      https_image: await image("https://tavrin.invalid/cover.png"),
    };
    result.fetch_elsewhere = await fetch(other_origin).then(() => "reached", () => "refused");
    result.blob_worker = await new Promise((done) => {
      try {
        const worker = new Worker(URL.createObjectURL(new Blob(["postMessage(1)"], { type: "text/javascript" })));
        worker.onmessage = () => done("started");
        worker.onerror = () => done("refused");
        violated("worker-src").then(() => done("refused"));
      } catch {
        done("refused");
      }
    });
    window.__inline_ran = false;
    const script = document.createElement("script");
    script.textContent = "window.__inline_ran = true;";
    document.body.append(script);
    result.inline_script = window.__inline_ran ? "ran" : "refused";
    const styled = document.createElement("div");
    styled.setAttribute("style", "width: 123px");
    document.body.append(styled);
    result.inline_style = getComputedStyle(styled).width;
    await Promise.race([Promise.all(expected.map(violated)), new Promise((done) => setTimeout(done, limit_ms))]);
    result.violations = [...new Set(violations)].sort();
    return result;
  }, [other_origin, expected_violations, LONG_WAIT_MS]);
  assert.deepEqual(outcome, {
    data_image: "loaded",
    blob_image: "loaded",
    https_image: "refused",
    fetch_elsewhere: "refused",
    blob_worker: "refused",
    inline_script: "refused",
    inline_style: "123px",
    violations: expected_violations,
  });
  await page.close();
});

test("shell services answer on their keys; what is not granted is refused and does nothing", async () => {
  const { page } = await open_page(shared.context, shared.program.url);
  await enter_frame(page);
  assert.deepEqual(await invoke(page, "plugin:app|version"), { status: 200, body: '"1.1.1"' });
  assert.deepEqual(await invoke(page, "plugin:window|close"), {
    status: 403,
    body: "Command plugin:window|close not allowed by ACL",
  });
  assert.deepEqual(await invoke(page, "plugin:opener|open_url", { url: "file:///etc/passwd" }), {
    status: 500,
    body: "Not allowed to open url file:///etc/passwd",
  });
  assert.deepEqual(await invoke(page, "plugin:notification|is_permission_granted"), { status: 200, body: "true" });
  assert.equal((await invoke(page, "plugin:event|listen", { event: "x" })).status, 200);
  assert.equal((await invoke(page, "plugin:event|unlisten", { event: "x", eventId: 1 })).status, 200);
  // The page is still there and still talks to the core.
  assert.equal((await invoke(page, "get_connection_status")).status, 200);
  await page.close();
});

test("Settings shows the version beside Tavrin app, and the open-with-Ableton switch keeps the file", async () => {
  const file = join(shared.home.data, "launch-with-ableton.json");
  const { page, errors } = await open_page(shared.context, shared.program.url);
  await enter_frame(page);
  await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("tab", { name: "What's running" }).click();
  await dialog.getByText("1.1.1").first().waitFor();
  await dialog.getByRole("tab", { name: "Opening and closing" }).click();
  const toggle = dialog.getByRole("switch", { name: /Open Tavrin when Ableton starts/ });
  assert.equal(await toggle.isChecked(), true);
  const exe = JSON.parse(readFileSync(file, "utf8")).exe;

  // Its reply waited for too: on a busy machine it can come after the file is written, and the
  // reply awaited below would then be this one.
  const stored = page.waitForResponse((reply) => reply.url().endsWith("/ipc/set_open_with_ableton"));
  await toggle.click();
  assert.equal((await stored).status(), 200);
  await until("the switch stored", () => JSON.parse(readFileSync(file, "utf8")).open_with_ableton === false);
  assert.equal(readFileSync(file, "utf8"), `{\n  "exe": ${JSON.stringify(exe)},\n  "open_with_ableton": false\n}`);

  // A folder where the file must go: the write fails, the switch goes back, nothing is said.
  rmSync(file);
  mkdirSync(join(file, "blocked"), { recursive: true });
  const failed = page.waitForResponse((reply) => reply.url().endsWith("/ipc/set_open_with_ableton"));
  await toggle.click();
  assert.equal((await failed).status(), 500);
  await page.waitForFunction(() => !document.querySelector('[role="switch"]')?.checked);
  assert.equal(await toggle.isChecked(), false);
  assert.equal(await page.getByRole("alert").count(), 0);
  rmSync(file, { recursive: true });
  assert.deepEqual(errors, []);
  await page.close();
});

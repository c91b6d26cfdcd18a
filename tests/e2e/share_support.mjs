// The fake share service on a free loopback port, and the test program that shares through it.
import { spawn } from "node:child_process";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { LONG_WAIT_MS, start_program } from "./support.mjs";
import { free_port } from "./live_library.mjs";

const fakes = resolve(fileURLToPath(new URL(".", import.meta.url)), "..", "fakes");

export async function start_fake_share() {
  const child = spawn("python3", [join(fakes, "share_service.py"), "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((done) => child.once("exit", done));
  const base = await new Promise((done, failed) => {
    let output = "";
    const timer = setTimeout(() => failed(new Error(`the fake share service did not start within ${LONG_WAIT_MS / 1000} s: ${output}`)), LONG_WAIT_MS);
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const m = output.match(/fake share service at (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) {
        clearTimeout(timer);
        done(m[1]);
      }
    });
    child.once("exit", () => failed(new Error(`the fake share service ended: ${output}`)));
  });
  const control = async (path, body) => {
    const reply = await fetch(`${base}/__fake/${path}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    return reply.text();
  };
  return {
    base,
    control,
    log: async () => (await control("log")).split("\n").filter(Boolean).map((line) => JSON.parse(line)),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await exited;
      }
    },
  };
}

// The test program behind door 2, sharing through `fake`, with dialogs answered by `dialog`.
export async function start_sharing_program(home, fake, { dialog } = {}) {
  const env = { TAVRIN_TEST_CAPTURE_PORT: String(await free_port()), TAVRIN_TEST_SHARE_BASE: fake.base };
  if (dialog) env.TAVRIN_TEST_DIALOG = dialog;
  return start_program(home, { program: "tavrin_studio_testhooks", env });
}

// The fake problem-report inbox (tests/fakes/report_inbox.py) for the browser tests.
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

// Under a heavy load (several suites starting fakes at once) making the fake's certificates can
// take long, so there is no short limit: the start fails when the fake ends without naming its
// port, or only after the tests' own time.
const LONGEST_START_MS = 280_000;

// The fake inbox in its own folder; resolves once it listens.
export function start_inbox(folder) {
  const child = spawn("/usr/bin/python3", [join(here, "..", "fakes", "report_inbox.py"), folder], { stdio: ["ignore", "pipe", "inherit"] });
  const requests = [];
  let buffer = "";
  let listening = false;
  return new Promise((done, failed) => {
    const timer = setTimeout(() => {
      child.kill("SIGTERM");
      failed(new Error(`the fake inbox did not listen within ${LONGEST_START_MS / 1000} s`));
    }, LONGEST_START_MS);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      if (!listening) failed(new Error(`the fake inbox ended before listening (exit ${code ?? signal})`));
    });
    child.stdout.on("data", (chunk) => {
      buffer += chunk;
      let at;
      while ((at = buffer.indexOf("\n")) >= 0) {
        const line = buffer.slice(0, at);
        buffer = buffer.slice(at + 1);
        if (line.startsWith("PORT ")) {
          clearTimeout(timer);
          listening = true;
          done({ port: Number(line.slice(5)), requests, stop: () => child.kill("SIGTERM") });
        } else if (line.startsWith("{")) {
          requests.push(JSON.parse(line));
        }
      }
    });
  });
}

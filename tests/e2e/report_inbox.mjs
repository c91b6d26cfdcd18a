// The fake problem-report inbox (tests/fakes/report_inbox.py) for the browser tests.
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

// The fake inbox in its own folder; resolves once it listens.
export function start_inbox(folder) {
  const child = spawn("/usr/bin/python3", [join(here, "..", "fakes", "report_inbox.py"), folder], { stdio: ["ignore", "pipe", "inherit"] });
  const requests = [];
  let buffer = "";
  return new Promise((done, failed) => {
    const timer = setTimeout(() => failed(new Error("the fake inbox did not start")), 20000);
    child.stdout.on("data", (chunk) => {
      buffer += chunk;
      let at;
      while ((at = buffer.indexOf("\n")) >= 0) {
        const line = buffer.slice(0, at);
        buffer = buffer.slice(at + 1);
        if (line.startsWith("PORT ")) {
          clearTimeout(timer);
          done({ port: Number(line.slice(5)), requests, stop: () => child.kill("SIGTERM") });
        } else if (line.startsWith("{")) {
          requests.push(JSON.parse(line));
        }
      }
    });
  });
}

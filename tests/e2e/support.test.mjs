// The harness's own promises: a program that writes its trace of every captured event (megabytes a
// second) is followed without this process falling behind, and without its output outgrowing memory.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { make_home, start_program } from "./support.mjs";

test("a program that floods its output keeps a bounded start and end, read as fast as written", { timeout: 300_000 }, async () => {
  const home = make_home();
  // A stand-in for the program: its serving line, then 160 MiB of trace lines, then a last line.
  const fake = join(home.home, "flooding-program.mjs");
  writeFileSync(
    fake,
    `#!${process.execPath}
const line = 'XXX:EVENT LOGGED [parameter_changed] -> {"event_type":"parameter_changed","padding":"${"x".repeat(180)}"}\\n';
const block = line.repeat(Math.ceil((1 << 20) / line.length));
process.stdout.write("Tavrin Studio serving at http://127.0.0.1:1/#token=" + "ab".repeat(32) + "\\n");
let left = 160;
const more = () => {
  while (left > 0) if (left--, !process.stdout.write(block)) return process.stdout.once("drain", more);
  process.stdout.write("THE LAST LINE\\n");
};
more();
setInterval(() => {}, 1000);
`,
  );
  chmodSync(fake, 0o755);
  const program = await start_program(home, { program: fake, first_run: true });
  try {
    while (!program.output().includes("THE LAST LINE")) await new Promise((r) => setTimeout(r, 100));
    const output = program.output();
    assert.ok(output.length <= 64 << 20, `${output.length} characters kept`);
    assert.ok(output.startsWith("Tavrin Studio serving at"), output.slice(0, 200));
    assert.match(output, /\[… output dropped here …\]/);
    assert.ok(output.endsWith("THE LAST LINE\n"));
  } finally {
    await program.stop();
    home.remove();
  }
});

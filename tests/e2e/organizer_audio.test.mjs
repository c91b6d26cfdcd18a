// A mix's audio through door 2: `read_organizer_audio` answers with the file's bytes unchanged,
// for every real audio file beside the repository (TAVRIN_TESTDATA_REAL names another folder).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { extname, join } from "node:path";
import http from "node:http";
import { make_home, start_program } from "./support.mjs";
import { real, skip_without_real } from "./real_testdata.mjs";

const AUDIO = new Set([".wav", ".aif", ".aiff", ".flac", ".mp3", ".m4a", ".aac", ".ogg"]);

function audio_files(folder) {
  const found = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    const info = statSync(path);
    if (info.isDirectory()) found.push(...audio_files(path));
    else if (info.isFile() && AUDIO.has(extname(name).toLowerCase())) found.push(path);
  }
  return found;
}

const home = make_home();
let program;

function read_audio(path) {
  const body = JSON.stringify({ path });
  return new Promise((done, failed) => {
    const request = http.request(
      {
        host: "127.0.0.1",
        port: program.port,
        path: "/ipc/read_organizer_audio",
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Tavrin-Token": program.token },
      },
      (response) => {
        const chunks = [];
        response.on("data", (chunk) => chunks.push(chunk));
        response.on("end", () => done({ status: response.statusCode, body: Buffer.concat(chunks) }));
      },
    );
    request.on("error", failed);
    request.end(body);
  });
}

before(async () => {
  program = await start_program(home);
});

after(async () => {
  await program?.stop();
  home.remove();
});

test("every real audio file comes back byte for byte", { skip: skip_without_real() }, async () => {
  const files = audio_files(real);
  assert.ok(files.length > 0);
  for (const path of files) {
    const reply = await read_audio(path);
    assert.equal(reply.status, 200, path);
    assert.ok(reply.body.equals(readFileSync(path)), path);
  }
});

test("a file that is not an audio export is refused", async () => {
  const reply = await read_audio(join(home.home, "song.opus"));
  assert.notEqual(reply.status, 200);
  assert.equal(reply.body.toString(), "That file is not a supported audio export.");
});

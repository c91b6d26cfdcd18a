// Shared by the organize browser tests: the Loose folder (two songs of loose sets, a backup, a
// sample shared by both, one used by Song alone and one from outside), a folder tree as values to
// prove that an undo left it as it was, and the program behind door 2 with its hooks.
import { createHash } from "node:crypto";
import { lstatSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { gzipSync } from "node:zlib";
import { artifact, enter_frame, launch_browser, looks_screenshots, make_home, open_page, start_program } from "./support.mjs";
import { free_port } from "./live_library.mjs";

const escape = (s) => s.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");

// A reference as Live 12 writes it: relative to the set ("1") or absolute ("0").
const file_ref = ({ path = "", relative = "", type }) =>
  `<AudioClip Id="0" Time="0"><SampleRef><FileRef><RelativePathType Value="${type}" /><RelativePath Value="${escape(relative)}" />` +
  `<Path Value="${escape(path)}" /></FileRef></SampleRef></AudioClip>`;

export function write_set(path, refs) {
  mkdirSync(dirname(path), { recursive: true });
  const xml =
    `<?xml version="1.0" encoding="UTF-8"?>\n<Ableton MajorVersion="5" Creator="Ableton Live 12.0"><LiveSet><Tracks><AudioTrack Id="1"><Events>` +
    refs.map(file_ref).join("") +
    `</Events></AudioTrack></Tracks></LiveSet></Ableton>\n`;
  writeFileSync(path, gzipSync(Buffer.from(xml)));
}

export function write_sample(path, size) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, Buffer.alloc(size, "s"));
}

// `extra` outside samples used by both songs make each project slow enough to stop between them.
export function write_loose(root, { extra = 0 } = {}) {
  const loose = join(root, "Loose");
  const outside = join(root, "Elsewhere", "vox.wav");
  write_sample(join(loose, "Samples", "kick.wav"), 1000);
  write_sample(join(loose, "Samples", "kick.wav.asd"), 10);
  write_sample(join(loose, "Samples", "pad.wav"), 500);
  write_sample(outside, 300);
  const many = Array.from({ length: extra }, (_, i) => join(root, "Elsewhere", "Many", `hit ${i}.wav`));
  for (const path of many) write_sample(path, 64 * 1024);
  const kick = { relative: "Samples/kick.wav", type: "1" };
  const absolute = (path) => ({ path, type: "0" });
  write_set(join(loose, "Song.als"), [kick, ...many.map(absolute)]);
  write_set(join(loose, "Song v2.als"), [{ relative: "Samples/pad.wav", type: "1" }]);
  write_set(join(loose, "Song [2024-03-01 120000].als"), [kick]);
  write_set(join(loose, "Other.als"), [kick, absolute(outside), ...many.map(absolute)]);
  return { loose, outside };
}

// Every entry under `root`: kind, permission bits, and for files their bytes' hash and modification time.
export function snapshot(root) {
  const lines = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name);
      const st = lstatSync(path);
      const mode = (st.mode & 0o7777).toString(8);
      if (st.isDirectory()) {
        lines.push(`${relative(root, path)}/ ${mode}`);
        walk(path);
      } else {
        const hash = createHash("sha256").update(readFileSync(path)).digest("hex").slice(0, 16);
        lines.push(`${relative(root, path)} ${mode} ${st.size} ${hash} ${st.mtimeMs}`);
      }
    }
  };
  walk(root);
  return lines.join("\n");
}

// The test program in a throw-away home; its folder pickers answer the first line of `answer`.
export async function open_program(cleanup, { home = make_home("tavrin-organize-"), env = {} } = {}) {
  cleanup.homes.add(home);
  const answer = join(home.home, "picker-answer");
  writeFileSync(answer, "cancel\n");
  const program = await start_program(home, {
    program: "tavrin_studio_testhooks",
    env: { TAVRIN_TEST_CAPTURE_PORT: String(await free_port()), TAVRIN_TEST_FOLDER_DIALOG: `@${answer}`, ...env },
  });
  cleanup.programs.add(program);
  return { home, program, answer: (path) => writeFileSync(answer, `${path}\n`) };
}

// `clock: true`: the page's timers follow a clock that stands still until the test moves it (page.clock).
export async function open_projects(cleanup, program, { clock = false } = {}) {
  const browser = await launch_browser();
  cleanup.browsers.add(browser);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  if (clock) {
    await context.clock.install();
    await context.clock.pauseAt(Date.now() + 1000);
  }
  const { page, errors } = await open_page(context, program.url);
  await enter_frame(page);
  await page.keyboard.press("Alt+1");
  await page.getByRole("heading", { name: "Projects", level: 1 }).waitFor();
  return { page, errors };
}

export function cleanup_list() {
  const cleanup = { browsers: new Set(), programs: new Set(), homes: new Set() };
  cleanup.run = async () => {
    for (const b of cleanup.browsers) await b.close();
    for (const p of cleanup.programs) await p.stop();
    for (const h of cleanup.homes) h.remove();
  };
  return cleanup;
}

export const shots = (page, name) => looks_screenshots(page, `organize-${name}`);

// Waits for `locator` in the organize dialog; a wait that times out says what the dialog showed
// instead, keeps a screenshot and quotes the program's output, so a failure far away is readable.
export async function wait_in_dialog(locator, { page, program, name, timeout }) {
  try {
    await locator.waitFor({ timeout });
  } catch (error) {
    const shown = await page.locator(".organize-dialog").innerText({ timeout: 2000 }).catch(() => "(no dialog)");
    const shot = artifact(`organize-${name}-timeout.png`);
    await page.screenshot({ path: shot }).catch(() => undefined);
    throw new Error(
      `${error.message}\n--- the dialog showed:\n${shown}\n--- screenshot: ${shot}\n` +
        `--- the program's output (its end):\n${program.output().slice(-4000)}`,
    );
  }
}

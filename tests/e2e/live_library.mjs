// A library made the way a producer's is: live-sim tells the test program's own capture port that
// Live opened each set, so the core files one project per set folder. Used by the screens' tests.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { gzipSync } from "node:zlib";
import { build, call, free_port, start_program, until } from "./support.mjs";

export { free_port };

// The test program (dialogs answered by `dialog`) behind door 2, with a capture port nobody else holds.
export function start_test_program(home, { dialog } = {}) {
  return start_program(home, { env: dialog ? { TAVRIN_TEST_DIALOG: dialog } : {} });
}

// One take per set: Live says hello, then opens and saves each set in turn.
export function opened_sets_scenario(paths) {
  const base = { protocol: "tavrin.v2", source: "control_surface" };
  const lines = [{ ...base, event_type: "bridge_started", timestamp_ms: 1_700_000_000_000, payload: { bridge_version: "2.4.0" } }];
  paths.forEach((path, i) => {
    const at = 1_700_000_000_000 + (i + 1) * 60_000;
    const set = { project_path: path, project_name: basename(path, ".als") };
    lines.push({ ...base, event_type: "heartbeat", timestamp_ms: at, ...set, payload: { bridge_version: "2.4.0" } });
    lines.push({ ...base, event_type: "tempo_changed", timestamp_ms: at + 10, ...set, payload: { tempo: 120 + i, previous_tempo: 120 } });
  });
  return lines.map((l) => JSON.stringify(l)).join("\n") + "\n";
}

export function play(scenario_path, port, extra = []) {
  return new Promise((done, failed) => {
    const sim = spawn(join(build, "live-sim"), [scenario_path, "--port", String(port), "--keep-times", ...extra], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    let output = "";
    sim.stdout.on("data", (c) => (output += c));
    sim.stderr.on("data", (c) => (output += c));
    sim.on("exit", (code) => (code === 0 ? done() : failed(new Error(`live-sim ended ${code}:\n${output}`))));
  });
}

// Plays one connection and waits until the core has let it go: until then it keeps the capture
// port for that connection, and a second live-sim started at once would not be heard.
export async function play_connection(program, scenario_path) {
  const released = () => program.output().split("capture client disconnected").length - 1;
  const before = released();
  await play(scenario_path, program.capture);
  await until("the core to close live-sim's connection", () => released() !== before);
}

// Plays the scenario and waits until the core lists a take for every set.
export async function open_sets_in_live(page, program, folder, paths) {
  const file = join(folder, "opened-sets.jsonl");
  writeFileSync(file, opened_sets_scenario(paths));
  await play(file, program.capture);
  return until(`a take named by each of ${JSON.stringify(paths)}`, async () => {
    const takes = await call(page, "list_saved_sessions");
    const named = new Set(takes.map((t) => t.als_path));
    return paths.every((p) => named.has(p)) && takes;
  });
}

// A Live set as Live 12 writes it (gzip), whose audio clips play the given absolute paths.
export function write_set(path, samples) {
  const ref = (p) =>
    `<SampleRef><FileRef><RelativePathType Value="0" /><RelativePath Value="" /><Path Value="${p}" /></FileRef></SampleRef>`;
  const clips = samples
    .map((p) => `<MainSequencer><Sample><ArrangerAutomation><Events><AudioClip Id="0" Time="0">${ref(p)}</AudioClip></Events></ArrangerAutomation></Sample></MainSequencer>`)
    .join("");
  const xml =
    `<?xml version="1.0" encoding="UTF-8"?>\n<Ableton MajorVersion="5" Creator="Ableton Live 12.0"><LiveSet><Tracks>` +
    `<AudioTrack Id="1"><Name><EffectiveName Value="Drums" /><UserName Value="Drums" /></Name>${clips}</AudioTrack>` +
    `</Tracks></LiveSet></Ableton>\n`;
  writeFileSync(path, gzipSync(Buffer.from(xml)));
}

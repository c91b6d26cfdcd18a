// Shared by the Report's end-to-end files: live-sim on a capture port, waiting, and a small
// real-looking mixing session built in code (a snapshot, then moves spread over an evening).
import { spawn } from "node:child_process";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { start_test_program } from "./live_library.mjs";
import { build, call, enter_frame, make_home, open_page, until } from "./support.mjs";

const MINUTE = 60_000;

// Runs `body` against a fresh test program (with a capture port of its own) and a page inside
// its frame. `clock`: the page's timers follow a clock the test can stop and move (page.clock).
export async function with_capture(t, browser, viewport, body, { clock = false } = {}) {
  if (!existsSync(join(build, "live-sim"))) return t.skip(`live-sim is not built in ${build}`);
  if (!existsSync(join(build, "tavrin_studio_testhooks"))) return t.skip(`the test program is not built in ${build}`);
  const home = make_home();
  const program = await start_test_program(home);
  const context = await browser.newContext({ viewport });
  if (clock) await context.clock.install();
  try {
    const { page, errors } = await open_page(context, program.url);
    await enter_frame(page);
    await body({ home, page, errors, port: program.capture, core: (name, args) => call(page, name, args) });
  } finally {
    await context.close();
    await program.stop();
    home.remove();
  }
}

// `port`: the capture port of the program under test (its `capture`).
export function play(file, args, port) {
  const player = spawn(join(build, "live-sim"), [file, "--port", String(port), ...args], { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  player.stdout.on("data", (c) => (output += c));
  player.stderr.on("data", (c) => (output += c));
  return new Promise((done, failed) => player.on("exit", (code) => (code === 0 ? done() : failed(new Error(`live-sim: ${output}`)))));
}

export { until };

export function write_lines(dir, name, lines) {
  const file = join(dir, name);
  writeFileSync(file, lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
  return file;
}

export function base(set, name) {
  return { protocol: "tavrin.v2", source: "control_surface", project_path: set, project_name: name };
}

export function snapshot(b, at) {
  const param = (id, name, value, display) => ({ id, name, value, display_value: display, min: 0, max: 1 });
  return {
    ...b,
    event_type: "live_set_snapshot",
    timestamp_ms: at,
    payload: {
      tracks: [
        {
          id: 11, name: "1-Drums", index: 0, has_midi_input: true,
          devices: [{
            id: 21, name: "Drum Rack", class_name: "DrumGroupDevice", type: 1, parameters: [param(31, "Macro 1", 0, "0")],
            chains: [
              { id: 41, name: "Kick", devices: [{ id: 51, name: "Simpler", class_name: "OriginalSimpler" }] },
              { id: 42, name: "Snare", devices: [{ id: 52, name: "Simpler", class_name: "OriginalSimpler" }, { id: 53, name: "Saturator", class_name: "Saturator" }] },
            ],
          }],
        },
        {
          id: 12, name: "2-Bass", index: 1, has_midi_input: true,
          devices: [
            { id: 22, name: "Operator", class_name: "Operator", role: "instrument", parameters: [param(32, "Filter Freq", 0.3, "300 Hz")] },
            { id: 23, name: "EQ Eight", class_name: "Eq8", parameters: [param(33, "1 Gain A", 0.5, "0.0 dB")] },
            { id: 24, name: "Compressor", class_name: "Compressor2", is_active: false, parameters: [param(34, "Threshold", 0.5, "-12 dB")] },
          ],
        },
        { id: 13, name: "Keys", index: 2, has_midi_input: true, devices: [{ id: 25, name: "Electric", class_name: "LoungeLizard", role: "instrument", parameters: [param(35, "Decay", 0.4, "40 %")] }] },
        { id: 16, name: "Vox <b>Lead</b>", index: 3, devices: [] },
      ],
      return_tracks: [{ id: 14, name: "A-Reverb", devices: [{ id: 26, name: "Reverb", class_name: "Reverb", parameters: [param(36, "Decay Time", 0.5, "2.0 s")] }] }],
      master_track: { id: 15, devices: [{ id: 27, name: "Limiter", class_name: "Limiter", parameters: [param(37, "Ceiling", 1, "0.0 dB")] }] },
      tempo: 122.0,
      signature_numerator: 4,
      signature_denominator: 4,
    },
  };
}

// A take that is mostly mixing: seven mixer and mixing-device moves on separate controls, one
// instrument move, one move on a return's reverb and one note edit, minutes apart.
export function mixing_session(set, name, start) {
  const b = base(set, name);
  const move = (minute, type, track, track_id, device, parameter, before, after, display) => ({
    ...b,
    event_type: type,
    timestamp_ms: start + minute * MINUTE,
    track_name: track,
    track_id: String(track_id),
    device_name: device,
    parameter_name: parameter,
    parameter_value: after,
    previous_parameter_value: before,
    ...(display ? { parameter_display_value: display[1], previous_parameter_display_value: display[0] } : {}),
  });
  return [
    { ...b, event_type: "bridge_started", timestamp_ms: start, payload: { bridge_version: "2.4.0", script_version: "2.4.0" } },
    { ...b, event_type: "heartbeat", timestamp_ms: start + 500, payload: { bridge_version: "2.4.0" } },
    snapshot(b, start + 1000),
    move(0.5, "volume_changed", "1-Drums", 11, "Mixer", "Track Volume", 0.8, 0.85),
    move(4, "volume_changed", "2-Bass", 12, "Mixer", "Track Volume", 0.7, 0.75),
    move(7, "pan_changed", "Keys", 13, "Mixer", "Track Panning", 0.5, 0.4),
    move(9, "volume_changed", "Keys", 13, "Mixer", "Track Volume", 0.6, 0.66),
    move(12, "send_changed", "1-Drums", 11, "Mixer", "Send A", 0.1, 0.3),
    move(15, "parameter_changed", "2-Bass", 12, "EQ Eight", "1 Gain A", 0.5, 0.55, ["0.0 dB", "1.5 dB"]),
    move(18, "volume_changed", "Vox <b>Lead</b>", 16, "Mixer", "Track Volume", 0.5, 0.6),
    move(22, "parameter_changed", "2-Bass", 12, "Operator", "Filter Freq", 0.3, 0.4, ["300 Hz", "400 Hz"]),
    move(26, "parameter_changed", "A-Reverb", 14, "Reverb", "Decay Time", 0.5, 0.6, ["2.0 s", "2.4 s"]),
    { ...b, event_type: "clip_notes_changed", timestamp_ms: start + 30 * MINUTE, track_name: "Keys", track_id: "13", clip_name: "Chords", payload: { note_count: 12, previous_note_count: 8 } },
    { ...b, event_type: "heartbeat", timestamp_ms: start + 30 * MINUTE + 20_000, payload: { bridge_version: "2.4.0" } },
  ];
}

// Live stamps a take when its first message arrives; a replayed evening arrives all at once. The
// test library places each take where its telemetry begins and ends, as if it had been sent live.
export function place_take(library, takeId, { open = false, endMs = null } = {}) {
  const first = `(SELECT MIN(timestamp_ms) FROM events WHERE session_id = '${takeId}')`;
  const last = endMs ?? `(SELECT MAX(timestamp_ms) FROM events WHERE session_id = '${takeId}')`;
  // The core may be writing the take's own work for a moment: wait for the library rather than fail.
  execFileSync("sqlite3", [
    "-cmd",
    ".timeout 10000",
    library,
    `UPDATE events SET created_at_ms = timestamp_ms WHERE session_id = '${takeId}';
     UPDATE take_figures SET last_created_at_ms = ${last} WHERE session_id = '${takeId}';
     UPDATE sessions SET started_at_ms = ${first}, created_at_ms = ${first}, ended_at_ms = ${open ? "NULL" : last} WHERE id = '${takeId}';`,
  ]);
}

export function library_file(data) {
  const found = readdirSync(data).find((f) => f.endsWith(".db") || f.endsWith(".sqlite"));
  if (!found) throw new Error(`no library file in ${data}`);
  return join(data, found);
}

// Plays one take's telemetry at its own times, waits for it, ends it unless it stays open, and
// places it in time. A take that Live opened on the set already known comes without the set's
// identity; `like` names an earlier take on the same set to take it from.
export async function capture_take(call_core, home, name, lines, { creative, open = false, like = null, endMs = null, port }) {
  // The open take (Live's current one) receives the lines; those already closed do not.
  const known = new Set((await call_core("list_saved_sessions")).filter((s) => s.ended_at_ms !== null).map((s) => s.id));
  await play(write_lines(home.home, `${name}.jsonl`, lines), ["--keep-times"], port);
  // A take is listed as soon as it starts; it is placed by its stored events, so wait for them too.
  const take = await until(`the take ${name} and its stored events`, async () =>
    (await call_core("list_saved_sessions")).find(
      (s) => !known.has(s.id) && s.ended_at_ms === null && s.event_count > 0 && s.creative_event_count >= creative,
    ),
  );
  if (!open) {
    await call_core("start_new_session");
    await until(`the end of ${name}`, async () => (await call_core("list_saved_sessions")).find((s) => s.id === take.id && s.ended_at_ms !== null));
  }
  const library = library_file(home.data);
  place_take(library, take.id, { open, endMs });
  if (like) {
    const columns = ["als_path", "project_path", "project_name", "project_id", "capture_name"];
    const copy = columns.map((c) => `${c} = (SELECT ${c} FROM sessions WHERE id = '${like}')`).join(", ");
    execFileSync("sqlite3", ["-cmd", ".timeout 10000", library, `UPDATE sessions SET ${copy} WHERE id = '${take.id}' AND als_path IS NULL`]);
  }
  return take;
}

// An evening's second take on the same set: writing and sound design, then ten quiet minutes.
export function writing_session(set, name, start) {
  const b = base(set, name);
  const at = (minute) => start + minute * MINUTE;
  return [
    { ...b, event_type: "bridge_started", timestamp_ms: at(0), payload: { bridge_version: "2.4.0", script_version: "2.4.0" } },
    { ...b, event_type: "heartbeat", timestamp_ms: at(0) + 500, payload: { bridge_version: "2.4.0" } },
    snapshot(b, at(0) + 1000),
    { ...b, event_type: "clip_notes_changed", timestamp_ms: at(0.5), track_name: "Keys", track_id: "13", clip_name: "Chords", payload: { note_count: 14, previous_note_count: 12 } },
    { ...b, event_type: "clip_notes_changed", timestamp_ms: at(3), track_name: "Keys", track_id: "13", clip_name: "Chords", payload: { note_count: 16, previous_note_count: 14 } },
    { ...b, event_type: "parameter_changed", timestamp_ms: at(6), track_name: "2-Bass", track_id: "12", device_name: "Operator", parameter_name: "Filter Freq", parameter_value: 0.45, previous_parameter_value: 0.4, parameter_display_value: "450 Hz", previous_parameter_display_value: "400 Hz" },
    { ...b, event_type: "parameter_changed", timestamp_ms: at(8), track_name: "Keys", track_id: "13", device_name: "Electric", parameter_name: "Decay", parameter_value: 0.5, previous_parameter_value: 0.4, parameter_display_value: "50 %", previous_parameter_display_value: "40 %" },
    { ...b, event_type: "project_saved", timestamp_ms: at(9) },
    { ...b, event_type: "heartbeat", timestamp_ms: at(20), payload: { bridge_version: "2.4.0" } },
  ];
}

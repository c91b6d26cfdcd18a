import { describe, expect, it } from "vitest";
import { capture_reading } from "./captureReadout";
import { status, take } from "../test/fixtures";

const NOW = 100_000;
const open = (over = {}) => take({ id: "session-9", ended_at_ms: null, capture_status: "active", ...over });

describe("capture readout stages", () => {
  it.each([
    ["not connected", status({ connected: false, last_heartbeat_ms: null }), null, null, "unavailable", "Open Ableton Live to capture your work automatically."],
    [
      "heartbeat 6 s old while the core still says connected",
      status({ last_heartbeat_ms: NOW - 6000 }),
      open(),
      null,
      "unavailable",
      "Ableton stopped answering. Tavrin resumes on its own when Live responds.",
    ],
    ["connected, no open take", status(), take(), null, "bridge", "Waiting for a saved set. Edits are captured once Live reports one."],
    [
      "open take without a set name or path",
      status(),
      open({ project_name: " 0 ", als_path: null, project_path: null }),
      null,
      "bridge",
      "Save the set in Live so Tavrin can track its versions.",
    ],
    ["fresh save of this take", status(), open(), { session_id: "session-9", saved_at_ms: NOW - 7999, title: "x" }, "saved", "Your latest edit in {set} is in the record."],
    ["save of another take", status(), open(), { session_id: "other", saved_at_ms: NOW - 100, title: "x" }, "capturing", "Capturing edits in {set}."],
    ["save 8 s old", status(), open(), { session_id: "session-9", saved_at_ms: NOW - 8000, title: "x" }, "capturing", "Capturing edits in {set}."],
    ["save from the future", status(), open(), { session_id: "session-9", saved_at_ms: NOW + 10, title: "x" }, "capturing", "Capturing edits in {set}."],
    ["open set, nothing edited yet", status(), open({ creative_event_count: 0 }), null, "recognized", "{set} is open. Capture starts with your next edit."],
  ])("%s", (_name, connection, t, activity, stage, detail) => {
    const reading = capture_reading(connection, t, activity, NOW);
    expect(reading.stage).toBe(stage);
    expect(reading.detail).toBe(detail);
  });

  it("exactly 5 s since the heartbeat still counts as live; the clock moving on turns it off", () => {
    const s = status({ last_heartbeat_ms: NOW - 5000 });
    expect(capture_reading(s, open(), null, NOW).stage).toBe("capturing");
    expect(capture_reading(s, open(), null, NOW + 1).stage).toBe("unavailable");
  });

  it("the compact variant never shows the saved stage", () => {
    const activity = { session_id: "session-9", saved_at_ms: NOW - 100, title: "x" };
    expect(capture_reading(status(), open(), activity, NOW, true).stage).toBe("capturing");
  });

  it("carries the trimmed set name", () => {
    expect(capture_reading(status(), open({ project_name: "  Nightdrive " }), null, NOW).set_name).toBe("Nightdrive");
  });

  it("names the project as the producer renamed it, Live's name only without one", () => {
    const take = open({ project_name: "Nightdrive" });
    expect(capture_reading(status(), take, null, NOW, true, "Night Drive (final)").set_name).toBe("Night Drive (final)");
    expect(capture_reading(status(), take, null, NOW, true, "  ").set_name).toBe("Nightdrive");
  });
});

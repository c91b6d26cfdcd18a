// Built-in records for the guided tour's sample takes: a small demonstration project, so the tour's
// Report and Changelog reader show work without asking the core for anything.

import type { CaptureRecord, ParameterChange } from "./records";

const PREFIX = "report-preview-";
export const SAMPLE_IDS = ["current", "baseline", "dense", "perf-baseline", "perf-current"].map((s) => PREFIX + s);

export const is_sample_id = (id: string) => SAMPLE_IDS.includes(id);

// A fixed evening in the past, so the sample dates never move.
const START = Date.UTC(2026, 2, 14, 19, 0, 0);
const MINUTE = 60_000;

function move(take: string, i: number, at: number, track: string, device: string, parameter: string, before: string, after: string): ParameterChange {
  return {
    id: `${take}:move-${i}`,
    event_type: "parameter_changed",
    track_name: track,
    device_name: device,
    parameter_name: parameter,
    before_display_value: before,
    after_display_value: after,
    changed_at_ms: at,
  };
}

export function sample_record(id: string): CaptureRecord {
  const offset = SAMPLE_IDS.indexOf(id) * 24 * 60 * MINUTE;
  const start = START - offset;
  const dense = id.endsWith("dense") || id.endsWith("perf-current");
  const count = dense ? 60 : 8;
  const changes = Array.from({ length: count }, (_, i) =>
    i % 2 === 0
      ? move(id, i, start + (2 + i * 3) * MINUTE, "Bass", "Mixer", "Track Volume", `${-12 + i} dB`, `${-11 + i} dB`)
      : move(id, i, start + (2 + i * 3) * MINUTE, "Lead", "EQ Eight", "1 Gain A", `${i} dB`, `${i + 1} dB`),
  );
  const end = start + (5 + count * 3) * MINUTE;
  return {
    session: {
      id,
      name: "Night Drive",
      display_name: "Night Drive",
      take_origin: "recorded",
      started_at_ms: start,
      ended_at_ms: end,
      last_updated_at_ms: end,
      event_count: count,
      creative_event_count: count,
      heartbeat_count: 0,
      events: [],
    },
    schema: {
      tracks: [
        { id: `${id}:t1`, name: "Bass", number: 1, type: "midi", devices: [{ id: `${id}:d1`, name: "Operator" }] },
        { id: `${id}:t2`, name: "Lead", number: 2, type: "midi", devices: [{ id: `${id}:d2`, name: "EQ Eight" }] },
      ],
    },
    changes,
    noteEdits: [],
    clipEvents: [],
    moments: [],
  };
}

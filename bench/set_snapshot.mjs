// A set snapshot line as the control surface sends it when a set loads: 12 tracks of 3 devices of 8 parameters
// (the first track "Lead" with "Operator" and its "Filter Freq", as the knob scenarios turn), for the benches that
// make the worker build a growing take whole while capture stores.
export function set_snapshot(project_path, timestamp_ms) {
  const tracks = Array.from({ length: 12 }, (_, t) => ({
    id: `ptr-${100 + t}`,
    name: t === 0 ? "Lead" : `Track ${t}`,
    devices: Array.from({ length: 3 }, (_, d) => ({
      id: `ptr-${1000 + t * 10 + d}`,
      name: d === 0 ? "Operator" : `Device ${d}`,
      class_name: "Operator",
      parameters: Array.from({ length: 8 }, (_, p) => ({ id: `ptr-${10000 + t * 100 + d * 10 + p}`, name: p === 0 ? "Filter Freq" : `Param ${p}`, value: 0.5, min: 0, max: 1 })),
    })),
  }));
  return { protocol: "tavrin.v2", source: "control_surface", event_type: "live_set_snapshot", timestamp_ms, project_path, payload: { tracks, return_tracks: [], tempo: 120, signature_numerator: 4, signature_denominator: 4 } };
}

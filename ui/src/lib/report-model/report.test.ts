import { describe, expect, it } from "vitest";
import { midi_headline } from "./midiHeadline";
import { capture, clip_event, event, moment, move, note_edit, take } from "./records.fixtures";
import { build_report, change_count, NO_CAPTURES } from "./report";
import { bar_range, length_text, span_change } from "./spans";

const S = 1_000;
const counted = (r: ReturnType<typeof build_report>) => [...r.evidence.values()].filter((e) => e.countsAsChange).length;

describe("control decisions", () => {
  it("ten moves within two minutes are one decision with one counted change; a move 3 min later opens another", () => {
    const moves = Array.from({ length: 10 }, (_, i) => move(i * 10 * S));
    const r = build_report([capture({ changes: [...moves, move(90 * S + 180 * S)] })]);
    expect(r.decisions.map((d) => [d.id, d.count])).toEqual([
      ["decision:control:name:lead:label:operator · filter freq", 10],
      [`decision:control:name:lead:label:operator · filter freq:${270 * S}`, 1],
    ]);
    expect(counted(r)).toBe(2);
    expect(r.ledger).toMatchObject({ capturedCount: 11, decisionCount: 2, groupedCount: 9 });
    expect(change_count([capture({ changes: moves })])).toBe(1);
  });

  it.each([
    ["away and back", ["0 dB", "-3 dB", "0 dB"], "Returned to 0 dB"],
    ["away", ["0 dB", "-3 dB", "-6 dB"], "0 dB → -6 dB"],
    ["without values", [undefined, undefined], "Adjusted — values were not captured"],
  ])("a burst of moves %s reads %s", (_name, values, outcome) => {
    const changes = values.slice(1).map((after, i) => move(i * S, { before_display_value: values[i], after_display_value: after }));
    expect(build_report([capture({ changes })]).decisions[0].outcome).toBe(outcome);
  });

  // Two minutes is the longest pause inside one burst: exactly 120,000 ms still joins it.
  it.each([
    ["control moves", 120_000, 1],
    ["control moves", 120_001, 2],
    ["clip placements", 120_000, 1],
    ["clip placements", 120_001, 2],
  ])("%s %i ms apart make %i decision(s)", (what, gap, decisions) => {
    const record =
      what === "control moves"
        ? capture({ changes: [move(0), move(gap)] })
        : capture({ clipEvents: [clip_event("clip_moved", 0, { clip_name: "Hook" }), clip_event("clip_moved", gap, { clip_name: "Hook" })] });
    expect(build_report([record]).decisions.map((d) => d.count)).toEqual(decisions === 1 ? [2] : [1, 1]);
  });

  it("a move sent twice under one id is one item of its work section and one control of its track", () => {
    const m = move(0);
    const r = build_report([capture({ changes: [m, { ...m, changed_at_ms: 5 * S }] })]);
    expect(r.workSections.find((s) => s.kind === "sound")?.evidenceIds).toEqual([`move:${m.id}`]);
    expect(r.tracks.map((t) => [t.name, t.controlCount])).toEqual([["Lead", 1]]);
  });

  it("a control whose plain id an earlier burst's timed id took gets a timed id of its own", () => {
    const plain = "decision:control:name:lead:label:operator · filter freq";
    const r = build_report([capture({ changes: [move(0), move(200 * S), move(300 * S, { parameter_name: `Filter Freq:${200 * S}` })] })]);
    expect(r.decisions.map((d) => d.id)).toEqual([plain, `${plain}:${200 * S}`, `${plain}:${200 * S}:${300 * S}`]);
  });

  it("keys by parameter id first, so two labels of one parameter stay one decision", () => {
    const r = build_report([capture({ changes: [move(0, { parameter_id: "p1" }), move(S, { parameter_id: "p1", parameter_name: "Cutoff" })] })]);
    expect(r.decisions).toHaveLength(1);
  });
});

describe("structure folding", () => {
  const deleted = (at: number, track: string) => event("track_deleted", at, { track });
  it.each([
    ["3 s apart fold", 3 * S, ["Removed 3 tracks"]],
    ["4 s apart do not", 4 * S, ["Track removed", "Track removed", "Track removed"]],
  ])("three tracks deleted %s", (_name, gap, subjects) => {
    const r = build_report([capture({ session: take([deleted(10 * S, "Bass"), deleted(10 * S + gap, "Pad"), deleted(10 * S + 2 * gap, "Vox")]) })]);
    expect(r.decisions.map((d) => d.subject)).toEqual(subjects);
    if (subjects.length === 1) expect(r.decisions[0]).toMatchObject({ outcome: "Bass, Pad, Vox", count: 3, id: expect.stringMatching(/:tracks-removed$/) });
  });

  it("a recording pass with a MIDI clip recorded twice is one loop recording", () => {
    const r = build_report([
      capture({
        session: take([event("recording_started", 10 * S, { track: "Keys" }), event("recording_stopped", 40 * S, { track: "Keys" })]),
        clipEvents: [
          clip_event("midi_clip_recorded", 20 * S, { track_name: "Keys", clip_name: "Take 1" }),
          clip_event("midi_clip_recorded", 30 * S, { track_name: "Keys", clip_name: "Take 2" }),
        ],
      }),
    ]);
    expect(r.decisions.map((d) => [d.subject, d.outcome, d.count])).toEqual([["Recorded MIDI", "Loop-recorded 2 passes · kept Take 2", 4]]);
  });

  it("a recording pass without a clip says how long it ran", () => {
    const r = build_report([capture({ session: take([event("recording_started", 10 * S), event("recording_stopped", 85 * S)]) })]);
    expect(r.decisions.map((d) => [d.subject, d.outcome])).toEqual([["Recording pass", "1 min 15 s · no recorded clip captured"]]);
  });

  it("a track created and one deleted together read as a swap", () => {
    const r = build_report([capture({ session: take([event("track_created", 10 * S, { track: "Sub" }), event("track_deleted", 10 * S + 200, { track: "Bass" })]) })]);
    expect(r.decisions.map((d) => [d.subject, d.outcome])).toEqual([["Track added", "Added Sub"]]);
  });

  it("one clip replacing two deleted clips inside its span is a consolidation", () => {
    const del = (at: number, s: number) => event("clip_deleted", at, { track: "Drums" }, { arrangement_start_beats: s, arrangement_end_beats: s + 4 });
    const r = build_report([
      capture({
        schema: { tracks: [], signature_numerator: 4, signature_denominator: 4 },
        session: take([del(10 * S, 0), del(10 * S + 100, 4)]),
        clipEvents: [clip_event("clip_created", 10 * S + 500, { arrangement_start_beats: 0, arrangement_end_beats: 8 })],
      }),
    ]);
    expect(r.decisions.map((d) => [d.subject, d.outcome])).toEqual([["Consolidated 2 clips into one", "Bar 1–2"]]);
  });

  it("grouped tracks name their group, by its new name when renamed in the same run", () => {
    const r = build_report([
      capture({
        session: take([
          event("tracks_grouped", 10 * S, { track: "Kick" }, { group_track_name: "Group" }),
          event("tracks_grouped", 11 * S, { track: "Snare" }, { group_track_name: "Group" }),
          event("track_name_changed", 12 * S, { track: "Drums" }, { previous_track_name: "Group" }),
        ]),
      }),
    ]);
    expect(r.decisions.map((d) => d.subject)).toEqual(["Grouped 2 tracks into Drums"]);
  });
});

describe("decision order", () => {
  // Decisions of one millisecond go by subject; a folded one after an unfolded one of the same subject.
  const at = 10 * S;
  const moves = [move(at, { id: "pc::1", device_name: "Zeta" }), move(at, { id: "pc::2", device_name: "Alpha" })];
  it.each([
    ["on their own", [], [], ["Alpha · Filter Freq", "Zeta · Filter Freq"]],
    [
      "beside folded ones",
      [event("track_deleted", at, { track: "Bass" }), event("track_deleted", at + S, { track: "Pad" })],
      [moment(at, { title: "Removed 2 tracks", note: "kept" })],
      ["Alpha · Filter Freq", "Removed 2 tracks:kept", "Removed 2 tracks:Bass, Pad", "Zeta · Filter Freq"],
    ],
  ])("moves at one millisecond %s", (_name, events, moments, order) => {
    const r = build_report([capture({ session: take(events), changes: moves, moments })]);
    expect(r.decisions.map((d) => (d.subject.startsWith("Removed") ? `${d.subject}:${d.outcome}` : d.subject))).toEqual(order);
  });
});

describe("tracks and trust", () => {
  const schema = {
    tracks: [
      { id: "t1", name: "Bass", number: 1, type: "midi", devices: [] },
      { id: "t2", name: "Bass", number: 2, type: "audio", devices: [] },
      { id: "t3", name: "Pad", number: 3, type: "midi", devices: [] },
    ],
  };
  it("a move on an ambiguous name gets its own row with watched unknown", () => {
    const r = build_report([capture({ schema, session: take([event("focus_changed", 1, {}, { track_name: "Pad" })]), changes: [move(10, { track_name: "Bass" })] })]);
    expect(r.tracks.map((t) => [t.id, t.watched])).toEqual([
      ["schema:t1", false],
      ["schema:t2", false],
      ["schema:t3", true],
      ["ambiguous:Bass", undefined],
    ]);
    expect(r.tracks[3].ambiguousName).toBe(2);
    expect(r.trust.label).toBe("1 of 4 tracks were in view");
  });

  it("without focus changes Tavrin was not watching", () => {
    expect(build_report([capture({ changes: [move(10)] })]).trust.label).toBe("Tavrin was not watching");
  });

  it("a report needs at least one capture", () => {
    expect(() => build_report([])).toThrow(NO_CAPTURES);
    expect(change_count([])).toBe(0);
  });
});

describe("MIDI headlines", () => {
  it.each([
    [{ summary: "Chords C3 to E3", clip_name: "Chords" }, "C3 → E3"],
    [{ summary: "untitled clip: 4 notes" }, "Added 1 note"],
    [{ previous_note_count: 0, note_count: 3, pitch_range: "C3–G3" }, "Wrote a new part"],
    [{ change_kind: "cleared", previous_note_count: 5, note_count: 0 }, "Cleared the part"],
    [{ previous_pitch_min: 48, previous_pitch_max: 60, pitch_min: 60, pitch_max: 72, note_count: 3, previous_note_count: 3 }, "Moved up 1 octave"],
    [{ previous_pitch_min: 48, previous_pitch_max: 60, pitch_min: 34, pitch_max: 46, note_count: 3, previous_note_count: 3 }, "Transposed down 1 octave and 2 semitones"],
    [{ previous_note_count: 5, note_count: 3 }, "Removed 2 notes"],
    [{ previous_note_count: 3, note_count: 3 }, "Rewrote the part"],
  ])("%j → %s", (over, headline) => {
    expect(midi_headline(note_edit(0, over)).headline).toBe(headline);
  });
});

describe("bars and spans", () => {
  it.each([
    [0, 8, "Bar 1–2"],
    [0, 4, "Bar 1"],
    [4, 9, "Bar 2–3"],
  ])("beats %d to %d in 4/4 → %s", (s, e, text) => expect(bar_range(s, e, 4)).toBe(text));

  it.each([
    [6, 4, "1 bar 2 beats"],
    [8, 4, "2 bars"],
    [3, 4, "3 beats"],
    [2.5, undefined, "2.5 beats"],
  ])("length %d (bar of %s) → %s", (beats, bpb, text) => expect(length_text(beats, bpb)).toBe(text));

  it("a clip moved and resized names both changes", () => {
    expect(span_change({ previousStart: 0, previousEnd: 4, start: 8, end: 16 }, "Hook", 4)).toEqual({
      subject: "Clip moved and resized",
      outcome: "Hook · 1 bar → 2 bars · Bar 1 → Bar 3",
    });
  });
});

import { describe, expect, it } from "vitest";
import { frequency, note_name, octave_of, read_note } from "./notes";
import { add_tap, copy_value, note_lengths, nudge_tempo, read_tempo, tap_estimate, tempo_text, type Feel } from "./tempo";

describe("tempo", () => {
  it.each([
    ["128,5", { ok: true, value: 128.5 }],
    [" 120 ", { ok: true, value: 120 }],
    [".5e", { ok: false, problem: "Use numbers only, like 120 or 128.5." }],
    ["12a", { ok: false, problem: "Use numbers only, like 120 or 128.5." }],
    ["-120", { ok: false, problem: "Use numbers only, like 120 or 128.5." }],
    ["", { ok: false, problem: "Enter a tempo between 20 and 999 BPM." }],
    ["1000", { ok: false, problem: "Tempo needs to be between 20 and 999 BPM." }],
    ["19.999", { ok: false, problem: "Tempo needs to be between 20 and 999 BPM." }],
    ["999", { ok: true, value: 999 }],
  ])("reads %j", (text, reading) => {
    expect(read_tempo(text)).toEqual(reading);
  });

  it.each([
    [995, 10, 999],
    [25, -10, 20],
    [120.1234, 1, 121.123],
    [128.5, -1, 127.5],
  ])("nudging %d by %d gives %d", (tempo, by, next) => {
    expect(nudge_tempo(tempo, by)).toBe(next);
  });

  it("shows a whole tempo without decimals and others with up to three", () => {
    expect([tempo_text(120), tempo_text(128.5), tempo_text(121.1234)]).toEqual(["120", "128.5", "121.123"]);
  });

  it.each([
    ["straight", "1/4", "500", "2"],
    ["dotted", "1/8", "375", "2.67"],
    ["triplet", "1/8", "166.67", "6"],
    ["straight", "1/1", "2000", "0.5"],
  ])("at 120 BPM %s %s is %s ms (%s Hz)", (feel, label, ms, hz) => {
    const l = note_lengths(120, feel as Feel).find((x) => x.label === label)!;
    expect([copy_value(l.ms), copy_value(l.hz)]).toEqual([ms, hz]);
  });

  it("taps: four 500 ms apart give 120.0, a 2 s pause starts again, and only the newest 8 count", () => {
    let taps: number[] = [];
    for (const at of [0, 500, 1000, 1500]) taps = add_tap(taps, at);
    expect(tap_estimate(taps)).toBe(120);
    taps = add_tap(taps, 3500);
    expect(taps).toEqual([3500]);
    expect(tap_estimate(taps)).toBeNull();
    taps = add_tap(taps, 3900);
    expect(tap_estimate(taps)).toBe(150);
    // Nine slow gaps then eight quick ones: the estimate follows the quick ones only.
    let run: number[] = [];
    for (let i = 0; i < 10; i++) run = add_tap(run, i * 1000);
    for (let i = 1; i <= 8; i++) run = add_tap(run, 9000 + i * 250);
    expect(run).toHaveLength(16);
    expect(tap_estimate(run)).toBe(240);
    expect(tap_estimate([0, 100])).toBe(600);
    expect(tap_estimate([0, 10])).toBe(999);
  });
});

describe("notes", () => {
  it.each([
    ["A3", 69, "A3", "440.00"],
    ["C-2", 0, "C-2", "8.18"],
    ["G8", 127, "G8", "12543.85"],
    ["60", 60, "C3", "261.63"],
    ["f#1", 42, "F#1", "92.50"],
    ["Bb2", 58, "A#2", "233.08"],
    ["E♭3", 63, "D#3", "311.13"],
  ])("%s is MIDI %d, %s at %s Hz", (text, midi, name, hz) => {
    expect(read_note(text)).toEqual({ ok: true, value: midi });
    expect(note_name(midi)).toBe(name);
    expect(frequency(midi).toFixed(2)).toBe(hz);
  });

  it.each([
    ["A8", "Notes run from C-2 to G8."],
    ["128", "Notes run from C-2 to G8."],
    ["Cb-2", "Notes run from C-2 to G8."],
    ["H3", "Use a note name like C3 or F#1."],
    ["A10", "Use a note name like C3 or F#1."],
    ["  ", "Enter a note like A3 or F#1."],
  ])("%j is refused", (text, problem) => {
    expect(read_note(text)).toEqual({ ok: false, problem });
  });

  it("lists the octave from the C at or below, never past G8", () => {
    expect(octave_of(69).map(note_name)).toEqual(["C3", "C#3", "D3", "D#3", "E3", "F3", "F#3", "G3", "G#3", "A3", "A#3", "B3"]);
    expect(octave_of(127).map(note_name)).toEqual(["C8", "C#8", "D8", "D#8", "E8", "F8", "F#8", "G8"]);
  });
});

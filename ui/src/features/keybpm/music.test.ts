import { describe, expect, it } from "vitest";
import { camelot, keyFit, keyName, songOf, songScale, tempoFit, type OpenSetMusic, type Song } from "./music";
import type { KeyReading, Reading, TempoReading } from "./reader/reading";

const open = (extra: OpenSetMusic): OpenSetMusic => ({ connected: true, set_path: "/m/Night Drive.als", tempo: 120, ...extra });
const aMinor = open({ root_note: 9, scale_name: "Minor", scale_mode: true });
const set = (music: OpenSetMusic) => songOf(music) as Extract<Song, { kind: "set" }>;
const reading = (tempo: TempoReading, key: KeyReading = { kind: "none", reason: "atonal" }): Reading => ({ durationSec: 4, tempo, key });
const key = (tonic: number, mode: "major" | "minor"): KeyReading => ({ kind: "key", tonic, mode, source: "audio", second: null });

describe("the open set", () => {
  it.each<[string, OpenSetMusic | null, unknown]>([
    ["no reply", null, { kind: "none", reason: "not-connected" }],
    ["not connected", { connected: false, tempo: 120 }, { kind: "none", reason: "not-connected" }],
    ["nothing known yet", { connected: true }, { kind: "none", reason: "waiting" }],
    ["name from the path", open({}), { kind: "set", name: "Night Drive", tempo: 120 }],
    ["name from Live", { connected: true, set_name: "Jam", tempo: 90, tempo_automated: true }, { name: "Jam", tempoAutomated: true }],
    ["no name", { connected: true, tempo: 90 }, { name: "this set" }],
  ])("%s", (_, music, expected) => {
    expect(songOf(music)).toMatchObject(expected as object);
  });

  it.each<[string, OpenSetMusic, unknown]>([
    ["Scale Mode off", { root_note: 2, scale_name: "Dorian", scale_mode: false }, { kind: "off" }],
    ["no root", { scale_name: "Minor", scale_mode: true }, { kind: "unknown" }],
    ["blank name", { root_note: 2, scale_name: "  ", scale_mode: true }, { kind: "unknown" }],
    ["Live's untouched default", { root_note: 0, scale_name: "Major", scale_mode: false }, { kind: "unconfirmed" }],
    ["C major chosen", { root_note: 0, scale_name: "Major", scale_mode: false, scale_set_by_producer: true }, { kind: "off" }],
    ["A minor", { root_note: 21, scale_name: " aeolian ", scale_mode: true }, { kind: "scale", root: 9, name: "aeolian", mode: "minor", intervals: [0, 2, 3, 5, 7, 8, 10] }],
    ["Dorian with steps", { root_note: 2, scale_name: "Dorian", scale_mode: true, scale_intervals: [0, 2, 3, 5, 7, 9, 10, 12] }, { mode: null, intervals: [0, 2, 3, 5, 7, 9, 10, 0] }],
    ["unknown mode, no steps", { root_note: 2, scale_name: "Dorian", scale_mode: true }, { mode: null, intervals: null }],
  ])("scale: %s", (_, music, expected) => {
    expect(songScale(music)).toMatchObject(expected as object);
  });
});

describe("names", () => {
  it.each([
    [9, "minor", "A minor", "8A"],
    [0, "major", "C major", "8B"],
    [3, "major", "Eb major", "5B"],
    [8, "minor", "G# minor", "1A"],
    [6, "major", "F# major", "2B"],
    [10, "minor", "Bb minor", "3A"],
  ] as const)("%i %s is %s, %s", (tonic, mode, name, code) => {
    expect(keyName({ tonic, mode })).toBe(name);
    expect(camelot({ tonic, mode })).toBe(code);
  });
});

describe("tempo fit", () => {
  const song = set(open({}));
  it.each<[string, TempoReading, number, Song | null, string | null]>([
    ["half time", { kind: "tempo", bpm: 60, source: "filename" }, 0, null, "60 → 120 · 100% warp · ×2 is closer"],
    ["after ×2", { kind: "tempo", bpm: 60, source: "filename" }, 1, null, "Same tempo as Night Drive"],
    ["detected same", { kind: "tempo", bpm: 120, source: "audio" }, 0, null, "About the same tempo as Night Drive"],
    ["small warp", { kind: "tempo", bpm: 124.6, source: "audio" }, 0, songOf(open({ tempo: 125 })), "~124.6 → 125 · ~0.3% warp"],
    ["double time", { kind: "tempo", bpm: 240, source: "loop" }, 0, null, "240 → 120 · 50% warp · ÷2 is closer"],
    ["shift used up", { kind: "tempo", bpm: 30, source: "filename" }, 1, null, "60 → 120 · 100% warp"],
    ["automated", { kind: "tempo", bpm: 100, source: "filename" }, 0, songOf(open({ tempo_automated: true })), null],
    ["no tempo", { kind: "none", reason: "one-shot" }, 0, null, null],
  ])("%s", (_, tempo, shift, other, line) => {
    expect(tempoFit(reading(tempo), shift, (other ?? song) as Extract<Song, { kind: "set" }>)).toBe(line);
  });
});

describe("key fit", () => {
  const tempo: TempoReading = { kind: "none", reason: "one-shot" };
  it.each<[string, KeyReading, OpenSetMusic, string | null]>([
    ["same key", key(9, "minor"), aMinor, "Same key as A minor"],
    ["relative major", key(0, "major"), aMinor, "Relative major of A minor: same notes"],
    ["fifth away", key(4, "minor"), aMinor, "A fifth away: 6 of 7 notes shared · shift +5 to match"],
    ["other minor", key(10, "minor"), aMinor, "Shift -1 semitone to match"],
    ["other major", key(2, "major"), aMinor, "Shift -2 semitones to match"],
    ["root in scale", { kind: "root", tonic: 2, source: "filename" }, aMinor, "D is in A minor"],
    ["note at root", { kind: "note", tonic: 9, source: "audio" }, aMinor, "Root of A minor"],
    ["note outside", { kind: "note", tonic: 1, source: "audio" }, aMinor, "Not in A minor · shift -4 to A"],
    ["tritone writes down", { kind: "note", tonic: 3, source: "audio" }, open({ root_note: 9, scale_name: "Major", scale_mode: true, scale_intervals: [0, 4, 7] }), "Not in A major · shift -6 to A"],
    ["key against a modeless scale", key(2, "minor"), open({ root_note: 2, scale_name: "Dorian", scale_mode: true }), null],
    ["Live's default", key(0, "major"), open({ root_note: 0, scale_name: "Major", scale_mode: false }), null],
    ["no key", { kind: "none", reason: "drums" }, aMinor, null],
  ])("%s", (_, k, music, line) => {
    expect(keyFit(reading(tempo, k), set(music))).toBe(line);
  });
});

import { describe, expect, it } from "vitest";
import { mix, release, track } from "../organizer/fixtures.test-support";
import {
  applyNamingRule,
  displayName,
  fileStem,
  finalMixes,
  packageFileName,
  slug,
  playsAsWhole,
  typeLabel,
  versionLetter,
} from "./naming";
import { compactDuration, countWithWord, hourMinuteParts, largestUnit, longClock, shortClock, spokenDuration } from "./formats";

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

describe("names", () => {
  it.each([
    ["/mixes/Night Drive final.wav", "Night Drive final"],
    ["C:\\mixes\\a.b.aiff", "a.b"],
    [".hidden", ".hidden"],
    ["  spaced .wav", "spaced"],
    ["no-extension", "no-extension"],
  ])("file stem of %s is %s", (path, stem) => expect(fileStem(path)).toBe(stem));

  it("displays the release name, else the first final mix's stem, else the default", () => {
    const withMix = release("r", [track("t0", []), track("t1", [mix("a", { fileName: "Night Drive final.wav" })])]);
    expect(displayName(withMix)).toBe("Night Drive final");
    expect(displayName({ ...withMix, name: "  EP1 " })).toBe("EP1");
    expect(displayName(release("r", [track("t", [])]))).toBe("New release");
  });

  it.each([
    [0, "A"],
    [25, "Z"],
    [26, "27"],
  ])("version letter of %d is %s", (position, letter) => expect(versionLetter(position)).toBe(letter));

  it.each([
    ["album", 1, "Album", false],
    ["album", 2, "Album", true],
    ["ep", 1, "EP", false],
    ["ep", 3, "EP", true],
    ["single", 2, "Single", false],
    ["mixtape", 2, "Album", true],
  ])("type %s with %d tracks is labelled %s, played as a whole: %s", (type, count, label, whole) => {
    expect(typeLabel(type)).toBe(label);
    expect(playsAsWhole(type, count)).toBe(whole);
  });

  it.each([
    ["Über Café — Part 2", "uber-cafe-part-2"],
    ["日本語のみ", "track"],
    ["ﬁne Ⅻ", "fine-xii"],
    ["--Hello,  World!--", "hello-world"],
  ])("slug of %s is %s", (text, expected) => expect(slug(text)).toBe(expected));

  it("keeps at most 72 characters of a slug", () => expect(slug("a".repeat(100))).toBe("a".repeat(72)));
});

describe("package file names", () => {
  it.each([
    [0, "Intro", "Intro.wav", "01 - Intro.wav"],
    [0, "AC/DC: Live?", "mix.AIFF", "01 - AC DC Live.aiff"],
    [0, "....", "mix", "01 - Track 1.wav"],
    [9, "a..b...c", "x.flac", "10 - a b c.flac"],
    [0, " .Tab\tand\u0007bell. ", "x.toolongext", "01 - Tab and bell.wav"],
    [99, "Cafe\u0301", "m.mp3", "100 - Café.mp3"],
  ])("track %d titled %j with %s is %s", (position, title, file, name) =>
    expect(packageFileName(position, title, file)).toBe(name),
  );

  it("fits 120 bytes and never cuts a character in half", () => {
    // "01 - " and ".wav" leave 111 bytes: 55 two-byte characters, the 56th would end past the budget.
    const name = packageFileName(0, "é".repeat(80), "a.wav");
    expect(name).toBe(`01 - ${"é".repeat(55)}.wav`);
    expect(utf8Length(name)).toBe(119);
    const emoji = packageFileName(0, `${"a".repeat(109)}🎵🎵`, "a.wav");
    expect(emoji).toBe(`01 - ${"a".repeat(109)}.wav`);
  });
});

describe("final mixes", () => {
  it("skips hidden tracks and tracks without a final mix, names blank titles, and takes a real alternate", () => {
    const project = release("r", [
      track("t1", [mix("a1"), mix("a2")], { title: "  One ", shareAlternateBounceId: "a2" }),
      track("t2", [mix("b1")], { includeInExport: false }),
      track("t3", [mix("c1")], { finalBounceId: "gone" }),
      track("t4", [mix("d1"), mix("d2")], { finalBounceId: "d2", shareAlternateBounceId: "d2" }),
      track("t5", [mix("e1")], { shareAlternateBounceId: "missing" }),
    ]);
    const entries = finalMixes(project);
    expect(entries.map((e) => [e.trackId, e.title, e.bounce.id, e.alternate?.label ?? null, e.alternate?.bounce.id ?? null])).toEqual([
      ["t1", "One", "a1", "Version B", "a2"],
      ["t4", "Track 4", "d2", null, null],
      ["t5", "Track 5", "e1", null, null],
    ]);
  });
});

describe("naming rule", () => {
  const one = (title: string, extra = {}) => release("r", [track("t", [mix("m", { fileName: "Bounce 3.wav" })], { title })], extra);

  it("retitles the track when a release becomes a single", () => {
    const before = one("Intro", { name: "EP1" });
    const after = applyNamingRule({ ...before, releaseType: "single" }, before);
    expect([after.name, after.tracks[0].title]).toEqual(["EP1", "EP1"]);
  });

  it("renames a single when its track title changes", () => {
    const before = one("Intro", { name: "Intro", releaseType: "single" });
    const edited = { ...before, tracks: [{ ...before.tracks[0], title: "Intro 2" }] };
    const after = applyNamingRule(edited, before);
    expect([after.name, after.tracks[0].title]).toEqual(["Intro 2", "Intro 2"]);
  });

  it("names a blank release from its mixes at load, but leaves a name the user just cleared", () => {
    const loaded = applyNamingRule(one("Song"));
    expect(loaded.name).toBe("Bounce 3");
    const before = one("Song", { name: "Old" });
    const cleared = applyNamingRule({ ...before, name: "" }, before);
    expect(cleared.name).toBe("");
  });

  it("gives a blank first title the single's name", () => {
    const after = applyNamingRule(one("", { name: "Solo", releaseType: "single" }));
    expect(after.tracks[0].title).toBe("Solo");
  });

  it("returns the same release when nothing changes", () => {
    const album = one("Song", { name: "Album" });
    expect(applyNamingRule(album, album)).toBe(album);
  });
});

describe("display formats", () => {
  it.each([
    [shortClock(-1), "0:00"],
    [shortClock(Number.NaN, "--"), "--"],
    [shortClock(59.6), "1:00"],
    [shortClock(3725), "62:05"],
    [longClock(3725), "1:02:05"],
    [longClock(0), "0:00"],
    [longClock(61.2), "1:01"],
    [spokenDuration(59_400), "59 sec"],
    [spokenDuration(125_000), "2 min"],
    [spokenDuration(3_600_000), "1 hr"],
    [spokenDuration(3_660_000), "1 hr 1 min"],
    [spokenDuration(86_400_000), "1 day"],
    [spokenDuration(2 * 86_400_000 + 3_600_000 * 5), "2 days 5 hr"],
    [compactDuration(0), "0 min"],
    [compactDuration(30_000), "<1 min"],
    [compactDuration(45 * 60_000), "45 min"],
    [compactDuration(125 * 60_000), "2h 5m"],
    [compactDuration(1500 * 60_000), "1d 1h"],
    [largestUnit(3 * 3_600_000 + 60_000), "3h"],
    [largestUnit(45 * 60_000), "45m"],
    [countWithWord(1, "track"), "1 track"],
    [countWithWord(2, "mix", "mixes"), "2 mixes"],
  ])("%s is %s", (actual, expected) => expect(actual).toBe(expected));

  it.each([
    [30_000, [["<1", "m"]]],
    [5 * 60_000, [["5", "m"]]],
    [65 * 60_000, [["1", "h"], ["05", "m"]]],
  ])("hour-minute parts of %d", (ms, parts) => expect(hourMinuteParts(ms)).toEqual(parts));
});

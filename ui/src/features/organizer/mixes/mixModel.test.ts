import { describe, expect, it } from "vitest";
import { mix } from "../../../lib/organizer/fixtures.test-support";
import { versionLetter } from "../../../lib/release";
import { PEAK_FLOOR_DB } from "../analysis";
import {
  commentEmphasis,
  commentsCrossed,
  isStalePlayRejection,
  masteringFlags,
  meterFill,
  mixFacts,
  needsUpgrade,
  revealedText,
  spotifyNormalPreview,
  upcomingComment,
} from "./mixModel";

const comment = (timeSec: number, text = "c") => ({ id: `c${timeSec}`, timeSec, text, created_at_ms: 1 });

describe("read-outs", () => {
  it("lists a sample-peak mix's facts", () => {
    const facts = mixFacts(mix("m", { durationSec: 125.4, integratedLufs: -9.04, peakDb: -0.3, peakKind: "sample", dynamicRangeLu: null, sampleRate: 44100, channelCount: 2, bitDepth: 24 }));
    expect(facts.map((f) => [f.label, f.value, f.tag ?? "", f.empty])).toEqual([
      ["Length", "2:05", "", false],
      ["Integrated loudness", "-9.0 LUFS", "", false],
      ["Sample peak", "-0.3 dBFS", "", false],
      ["Dynamics (peak-to-loudness ratio)", "8.7 dB", "PLR", false],
      ["Loudness range", "Too short for LRA", "", true],
      ["Format", "44.1 kHz · 24-bit · stereo", "", false],
    ]);
    const unmeasured = mixFacts(mix("n", { peakDb: PEAK_FLOOR_DB, peakKind: "true", dynamicRangeLu: 6.25, sampleRate: 48000, channelCount: 6 }));
    expect(unmeasured.map((f) => f.value)).toEqual(["—", "—", "—", "—", "6.3 LU", "48 kHz · 6ch"]);
    expect(unmeasured[2].label).toBe("True peak");
  });

  it.each([
    ["−0.5 dBTP at −12 LUFS", { peakKind: "true", peakDb: -0.5, integratedLufs: -12 }, ["Less than 1 dB true-peak headroom", "Limited headroom for lossy streaming encodes"]],
    ["over full scale", { peakKind: "true", peakDb: 0.2, integratedLufs: -16 }, ["True peak exceeds 0 dBTP"]],
    ["exactly 0.0 dBTP is over", { peakKind: "true", peakDb: 0, integratedLufs: -16 }, ["True peak exceeds 0 dBTP"]],
    ["louder than the −14 LUFS streaming level", { peakKind: "true", peakDb: -1.5, integratedLufs: -13.5 }, ["Limited headroom for lossy streaming encodes"]],
    ["exactly −14 LUFS is not louder", { peakKind: "true", peakDb: -1.5, integratedLufs: -14 }, []],
    ["sample peaks raise no peak flag", { peakKind: "sample", peakDb: 0.5, integratedLufs: -8 }, []],
    ["the silence floor raises no peak flag", { peakKind: "true", peakDb: PEAK_FLOOR_DB, integratedLufs: -8 }, []],
    [
      "every other review item in order",
      { peakKind: "true", peakDb: -3, clippedSampleCount: 1200, stereoCorrelation: -0.1, stereoBalanceDb: -1.5, dcOffsetDb: -50, leadingSilenceSec: 2.5, trailingSilenceSec: 3 },
      [
        `${(1200).toLocaleString()} decoded samples at or above full scale`,
        "Negative stereo correlation may cancel in mono",
        "Average left/right level differs by more than 1 dB",
        "DC offset is above -60 dBFS",
        "More than 2 seconds of leading audio below -60 dBFS",
        "More than 2 seconds of trailing audio below -60 dBFS",
      ],
    ],
  ] as const)("mastering flags: %s", (_, fields, texts) => {
    expect(masteringFlags(mix("m", fields as object)).map((f) => f.text)).toEqual(texts);
  });

  it.each([
    [-20, -3, { requestedGainDb: 6, appliedGainDb: 2, estimatedLufs: -18, estimatedTruePeakDb: -1, headroomLimited: true }],
    [-10, -3, { requestedGainDb: -4, appliedGainDb: -4, estimatedLufs: -14, estimatedTruePeakDb: -7, headroomLimited: false }],
    [-16, -6, { requestedGainDb: 2, appliedGainDb: 2, estimatedLufs: -14, estimatedTruePeakDb: -4, headroomLimited: false }],
  ])("Spotify Normal estimate at %d LUFS, %d dBTP", (lufs, peak, expected) => {
    expect(spotifyNormalPreview(lufs, peak)).toEqual(expected);
  });

  it("has no estimate or meter without values", () => {
    expect(spotifyNormalPreview(null, -1)).toBeNull();
    expect(spotifyNormalPreview(-14, Number.NaN)).toBeNull();
    expect([meterFill(-15, -24, -6), meterFill(-30, -24, -6), meterFill(2, -6, 0), meterFill(null, 0, 20)]).toEqual([50, 0, 100, null]);
  });

  it("letters versions A to Z, then numbers", () => {
    expect([0, 1, 25, 26].map(versionLetter)).toEqual(["A", "B", "Z", "27"]);
  });
});

describe("timed comments and playback", () => {
  it("draws attention to comments the playhead crossed", () => {
    const comments = [comment(10.005), comment(10.02), comment(10.54), comment(10.56)];
    expect(commentsCrossed(comments, 10.0, 10.5).map((c) => c.timeSec)).toEqual([10.02, 10.54]);
    expect(commentsCrossed(comments, 10.5, 10.0)).toEqual([]);
  });

  it.each([
    [30, false, 0, 1],
    [5, true, 10, 1],
    [10, true, 10, 1],
    [20, true, 10, 0.5],
    [40, true, 10, 0],
  ])("comment at %d s, active %s, playhead %d s: emphasis %d", (time, active, position, emphasis) => {
    expect(commentEmphasis(time, active, position)).toBeCloseTo(emphasis);
  });

  it("announces the next comment within 20 s, rounded up", () => {
    expect(upcomingComment([comment(40), comment(12.2, "drop"), comment(3)], 10)).toMatchObject({ comment: { text: "drop" }, inSec: 3 });
    expect(upcomingComment([comment(31)], 10)).toBeNull();
    expect(revealedText("héllo", 0)).toBe("h");
    expect(revealedText("héllo", 44)).toBe("hél");
  });

  it("ignores stale or aborted play rejections only", () => {
    const abort = Object.assign(new Error("x"), { name: "AbortError" });
    expect(isStalePlayRejection(1, 2, new Error("x"))).toBe(true);
    expect(isStalePlayRejection(2, 2, abort)).toBe(true);
    expect(isStalePlayRejection(2, 2, new Error("NotSupportedError"))).toBe(false);
  });

  it("upgrades older or waveform-less mixes that have a file", () => {
    expect(needsUpgrade(mix("a", { sourcePath: "/a.wav", waveformChannels: ["x"], analysisVersion: 4 }), 5)).toBe(true);
    expect(needsUpgrade(mix("b", { sourcePath: "/b.wav" }), 5)).toBe(true);
    expect(needsUpgrade(mix("c", { sourcePath: "/c.wav", waveformChannels: ["x"], analysisVersion: 5 }), 5)).toBe(false);
    expect(needsUpgrade(mix("d", { analysisVersion: 3 }), 5)).toBe(false);
  });
});

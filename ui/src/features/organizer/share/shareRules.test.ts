import { describe, expect, it } from "vitest";
import { mix, release, track } from "../../../lib/organizer/fixtures.test-support";
import type { Take } from "../../../lib/types";
import { finalMixes } from "../../../lib/release";
import { fnv1a64Hex, releaseShareFingerprint } from "./fingerprint";
import { checkShareSizes, shareRelease } from "./shareRelease";
import { forPublishedLink, SHARE_MANIFEST_LIMIT, SHARE_PAGE_LIMIT, shareProgressText, sharePreconditionMessage, trackTimeCredit } from "./shareRules";

// FNV-1a 64 written another way: four 16-bit limbs in plain numbers, no BigInt.
function fnvByLimbs(text: string): string {
  let h = [0x2325, 0x8422, 0x9ce4, 0xcbf2];
  const prime = [0x01b3, 0x0000, 0x0100, 0x0000];
  for (const unit of Array.from({ length: text.length }, (_, i) => text.charCodeAt(i))) {
    h[0] ^= unit & 0xffff;
    const out = [0, 0, 0, 0];
    for (let i = 0; i < 4; i++) {
      let carry = 0;
      for (let j = 0; i + j < 4; j++) {
        const v = out[i + j] + h[i] * prime[j] + carry;
        out[i + j] = v % 0x10000;
        carry = Math.floor(v / 0x10000);
      }
    }
    h = out;
  }
  return h.reverse().map((l) => l.toString(16).padStart(4, "0")).join("");
}

describe("fnv1a64Hex", () => {
  it.each([
    ["abc", "e71fa2190541574b"],
    ["", "cbf29ce484222325"],
  ])("%j hashes to %s", (text, hex) => expect(fnv1a64Hex(text)).toBe(hex));

  it("hashes UTF-16 units beyond ASCII, as the independent version does", () => {
    for (const text of ["Café Ñoño", "日本語", "😀 emoji", '{"a":[1,2.5,null]}'])
      expect(fnv1a64Hex(text)).toBe(fnvByLimbs(text));
    // Not the UTF-8 bytes: "é" is one unit, two bytes.
    expect(fnv1a64Hex("é")).not.toBe(fnv1a64Hex("\u00c3\u00a9"));
  });
});

const shareable = (extra = {}) =>
  release("r", [
    track("t1", [mix("final", { sourcePath: "/m/final.wav", volume: 0.8 }), mix("alt", { sourcePath: "/m/alt.wav" }), mix("other", { sourcePath: "/m/o.wav" })], {
      title: "One",
      shareAlternateBounceId: "alt",
    }),
  ], { name: "Night Drive", artist: "Ana", ...extra });

describe("releaseShareFingerprint", () => {
  const print = (r: ReturnType<typeof shareable>) => releaseShareFingerprint(r, finalMixes(r));
  const withMix = (id: string, change: object) => {
    const r = shareable();
    r.tracks[0].bounces = r.tracks[0].bounces.map((b) => (b.id === id ? { ...b, ...change } : b));
    return r;
  };

  it("changes with what a listener meets and with nothing else", () => {
    const base = print(shareable());
    expect(print(withMix("final", { volume: 0.5 }))).not.toBe(base);
    expect(print(withMix("alt", { id: "alt" }))).toBe(base);
    expect(print(withMix("other", { volume: 0.1, fileName: "renamed.wav" }))).toBe(base);
    expect(print(shareable({ notes: "  " }))).toBe(base);
    expect(print(shareable({ artist: "Bo" }))).not.toBe(base);
    expect(releaseShareFingerprint(shareable(), finalMixes(shareable()).map((t) => ({ ...t, credit: "1 session · 1h" })))).not.toBe(base);
  });
});

describe("sharePreconditionMessage", () => {
  const noFinal = release("r", [track("t", [mix("a")], { finalBounceId: null })], { name: "N", artist: "A" });
  const unlocated = (n: number) => release("r", Array.from({ length: n }, (_, i) => track(`t${i}`, [mix(`m${i}`)])), { name: "N", artist: "A" });
  it.each([
    ["no final mix", noFinal, "Mark a final version on at least one track to share this release."],
    ["one mix not located", unlocated(1), "1 final mix must be located before sharing."],
    ["two mixes not located", unlocated(2), "2 final mixes must be located before sharing."],
    ["no name, no artist", shareable({ name: " ", artist: "" }), "Add a release name and an artist before sharing."],
    ["no name", shareable({ name: "" }), "Add a release name before sharing."],
    ["no artist", shareable({ artist: "" }), "Add an artist before sharing."],
    ["ready", shareable(), null],
  ])("%s", (_, r, message) => expect(sharePreconditionMessage(r, finalMixes(r))).toBe(message));

  it("speaks of updating under a published link", () => {
    expect(forPublishedLink("Add an artist before sharing.")).toBe("Add an artist before updating this link.");
    expect(forPublishedLink("Mark a final version on at least one track to share this release.")).toBe(
      "Mark a final version on at least one track to share this release.",
    );
  });
});

describe("share sizes", () => {
  const failure = (page: string, manifest = "{}") => {
    try {
      checkShareSizes(page, manifest);
      return null;
    } catch (e) {
      return e;
    }
  };
  it("holds a page of exactly 1 MiB and refuses one byte more, counted in UTF-8", () => {
    expect(failure("a".repeat(SHARE_PAGE_LIMIT))).toBeNull();
    expect(failure("a".repeat(SHARE_PAGE_LIMIT + 1))).toEqual({
      status: 0,
      code: "local",
      message: "This release's player page is 1025 KB, over the 1024 KB a share link can hold. Try sharing fewer tracks.",
    });
    expect(failure("é".repeat(SHARE_PAGE_LIMIT / 2) + "a")).not.toBeNull();
    expect((failure("", "x".repeat(SHARE_MANIFEST_LIMIT + 1)) as { message: string }).message).toBe(
      "This release's release description is 257 KB, over the 256 KB a share link can hold. Try sharing fewer tracks.",
    );
  });

  it("sends nothing when the page is too large", async () => {
    const calls: string[] = [];
    const huge = shareable({ notes: "x".repeat(SHARE_PAGE_LIMIT) });
    const attempt = shareRelease({
      releaseId: "r",
      release: huge,
      tracks: finalMixes(huge),
      senderLabel: "",
      invoke: async (command) => (calls.push(command), null as never),
      onPublishing: () => {},
    });
    await expect(attempt).rejects.toMatchObject({ code: "local", message: expect.stringContaining("player page is") });
    expect(calls).toEqual([]);
  });
});

describe("shareProgressText", () => {
  it.each([
    [null, "Starting..."],
    [{ stage: "uploading", done: 2, total: 5 }, "Uploading 3 of 5..."],
    [{ stage: "uploading", done: 0, total: 0 }, "Publishing..."],
    [{ stage: "uploading", done: 5, total: 5 }, "Publishing..."],
    [{ stage: "preparing", done: 4, total: 4 }, "Preparing 4 of 4..."],
    [{ stage: "preparing", done: 0, total: 3 }, "Preparing 1 of 3..."],
  ])("%j reads %s", (progress, text) => expect(shareProgressText(progress && { projectId: "r", ...progress })).toBe(text));
});

describe("trackTimeCredit", () => {
  const H = 3_600_000;
  const take = (id: string, als: string | null, start: number, end: number, project: string | null = null): Take => ({
    id, name: id, project_id: project, capture_name: null, capture_status: "", project_name: null, project_path: null, als_path: als,
    take_origin: "live", display_name: null, started_at_ms: start, ended_at_ms: end, last_updated_at_ms: end,
    event_count: 10, creative_event_count: 5, heartbeat_count: 0,
  });
  it.each([
    ["no linked set", null, [take("a", "/s/Song.als", 0, H)], null],
    ["no take on the set", "/s/Song.als", [take("a", "/s/Other.als", 0, H)], null],
    ["backslashes and letter case", "C:\\Sets\\Song.als", [take("a", "c:/sets/SONG.als", 0, 2 * H)], "1 session · 2h"],
    ["minutes under an hour", "/s/Song.als", [take("a", "/s/Song.als", 0, 25 * 60_000)], "1 session · 25m"],
    [
      "takes of the linked project count, on other sets too",
      "/s/Song.als",
      [take("a", "/s/Song.als", 0, H, "p1"), take("b", "/s/Song v2.als", 10 * H, 12 * H, "p1"), take("c", "/s/Else.als", 30 * H, 40 * H, "p2")],
      "2 sessions · 3h",
    ],
    [
      "overlapping sittings counted once",
      "/s/Song.als",
      [take("a", "/s/Song.als", 0, 2 * H, "p1"), take("b", "/s/Song v2.als", H, 3 * H, "p1")],
      "2 sessions · 3h",
    ],
    ["scanned takes are no sittings", "/s/Song.als", [{ ...take("a", "/s/Song.als", 0, H), take_origin: "scanned" }], null],
  ])("%s", (_, path, takes, credit) => expect(trackTimeCredit(path, takes as Take[])).toBe(credit));
});

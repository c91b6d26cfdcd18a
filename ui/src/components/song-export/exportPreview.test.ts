import { describe, expect, it } from "vitest";
import {
  can_export,
  missing_title,
  samples_line,
  size_text,
  success_message,
  toggle_choice,
  what_goes_in,
  type ExportFile,
} from "./exportPreview";
import { preview } from "./testPreview";

const missing = (n: number) => Array.from({ length: n }, (_, i) => ({ name: `m${i}.wav`, writtenPath: `/x/m${i}.wav`, sets: ["Demo.als"] }));

describe("song export texts", () => {
  it.each([
    [0, "0 KB"],
    [1, "1 KB"],
    [1024, "1 KB"],
    [1025, "2 KB"],
    [1024 * 1024, "1 MB"],
    [1_500_000, "2 MB"],
    [3 * 1024 ** 3, "3.0 GB"],
    [1024 ** 3 + 1024 ** 3 / 4, "1.3 GB"],
  ])("size of %d bytes reads %s", (bytes, text) => {
    expect(size_text(bytes)).toBe(text);
  });

  it.each([
    [1, ["A.als"], "1 file this set plays is missing on this computer"],
    [3, ["A.als"], "3 files this set plays are missing on this computer"],
    [1, ["A.als", "B.als"], "1 file these sets play is missing on this computer"],
    [2, ["A.als", "B.als"], "2 files these sets play are missing on this computer"],
  ])("%d missing over sets %j", (count, sets, text) => {
    expect(missing_title(preview({ sets, missing: missing(count) }))).toBe(text);
  });

  it("names one set by its zip path and several by their count and project", () => {
    const result = { zipPath: "/out/x.zip", setCount: 1, fileCount: 1, totalBytes: 9 };
    expect(success_message(preview({ sets: ["Songs/Demo.als"] }), result)).toBe(
      "Exported Songs/Demo.als with 1 file. Every file was checked against the original.",
    );
    expect(success_message(preview({ sets: ["A.als", "B.als"] }), { ...result, setCount: 2, fileCount: 2 })).toBe(
      "Exported 2 sets from Demo Project with 2 files. Every file was checked against the original.",
    );
  });

  it("splits samples by where they come from and counts devices and other files apart", () => {
    const file = (kind: string, inProject: boolean): ExportFile => ({ name: "f", source: "/f", zipPath: "f", size: 1, inProject, kind });
    const w = what_goes_in([file("sample", true), file("sample", false), file("sample", false), file("device", true), file("other", false)]);
    expect(w).toEqual({ samples: 3, fromProject: 1, fromElsewhere: 2, devices: 1, others: 1 });
    expect(samples_line(w)).toBe("1 from this project, 2 from elsewhere on your drive, plus 1 Max for Live device, plus 1 other file");
    expect(samples_line(what_goes_in([file("sample", true)]))).toBe("1 from this project, 0 from elsewhere on your drive");
  });
});

describe("ticking and the export button", () => {
  it.each([
    [["a"], "b", ["a", "b"]],
    [["a", "b"], "a", ["b"]],
    [["a"], "a", ["a"]],
    // Choices match by exact path text: a differently written path is another choice.
    [["/p/./a.als"], "/p/a.als", ["/p/./a.als", "/p/a.als"]],
  ])("ticking %j with %s gives %j", (chosen, path, next) => {
    expect(toggle_choice(chosen, path)).toEqual(next);
  });

  const p = preview();
  it.each([
    ["a preview of the ticked list", { preview: p, previewFor: ["a"], chosen: ["a"], reading: false, exporting: false }, true],
    ["no preview yet", { preview: null, previewFor: null, chosen: ["a"], reading: true, exporting: false }, false],
    ["a preview of another list", { preview: p, previewFor: ["a"], chosen: ["a", "b"], reading: false, exporting: false }, false],
    ["the same sets in another order", { preview: p, previewFor: ["b", "a"], chosen: ["a", "b"], reading: false, exporting: false }, false],
    ["a preview still being read", { preview: p, previewFor: ["a"], chosen: ["a"], reading: true, exporting: false }, false],
    ["an export running", { preview: p, previewFor: ["a"], chosen: ["a"], reading: false, exporting: true }, false],
  ])("%s", (_, state, enabled) => {
    expect(can_export(state)).toBe(enabled);
  });
});

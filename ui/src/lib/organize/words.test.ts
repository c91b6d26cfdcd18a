import { describe, expect, it } from "vitest";
import { folder_summaries_of, interrupted_runs_of, run_summary_of } from "./types";
import { path_name, same_folder, size_text } from "./words";

describe("organize words", () => {
  it.each([
    [0, "0 KB"],
    [1, "1 KB"],
    [1024, "1 KB"],
    [1025, "2 KB"],
    [1024 * 1024, "1 MB"],
    [1024 * 1024 + 1, "2 MB"],
    [1_610_612_736, "1.5 GB"],
  ])("size of %i bytes reads %s", (bytes, text) => expect(size_text(bytes)).toBe(text));

  it.each([
    ["/a/Loose", "/a/Loose/", true],
    ["/a//Loose", "/A/loose", true],
    ["C:\\Music\\Loose\\", "c:/music/loose", true],
    ["/a/Loose", "/a/Loose 2", false],
    ["/a/Loose", "/a", false],
  ])("%s and %s are the same folder: %s", (a, b, same) => expect(same_folder(a, b)).toBe(same));

  it.each([
    ["/a/Loose/", "Loose"],
    ["C:\\Music\\Song Project\\\\", "Song Project"],
    ["Loose", "Loose"],
  ])("name of %s is %s", (path, name) => expect(path_name(path)).toBe(name));

  it("reads only the shapes it can trust", () => {
    expect(run_summary_of({ runId: "1-2", source: "/a", destination: "/a", organized: 2 })).toEqual({ runId: "1-2", source: "/a", destination: "/a", organized: 2 });
    for (const odd of [null, [], "run", { runId: 1, destination: "/a", organized: 2 }, { runId: "1", destination: "/a" }]) expect(run_summary_of(odd)).toBeNull();
    expect(
      interrupted_runs_of([
        { runId: "1", destination: "/a", finishedProjects: 1, halfDone: "Song" },
        { runId: "2", destination: "/a", finishedProjects: "1", halfDone: null },
        { runId: "3", destination: "/a", finishedProjects: 0, halfDone: 7 },
        "junk",
      ]),
    ).toEqual([{ runId: "1", destination: "/a", finishedProjects: 1, halfDone: "Song" }]);
    const map = folder_summaries_of([{ projectId: "p1", folder: "/a/Loose" }, { projectId: "p2", folder: "/a/Song Project", loose: false }, { folder: "/x" }]);
    expect([...map]).toEqual([
      ["p1", { folder: "/a/Loose", loose: true }],
      ["p2", { folder: "/a/Song Project", loose: false }],
    ]);
  });
});

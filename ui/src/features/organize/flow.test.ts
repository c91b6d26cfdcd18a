import { describe, expect, it } from "vitest";
import type { OrganizePlan, RunReport, SongGroup } from "../../lib/organize/types";
import { done_title, landing, make_offer, mode_name, outside_files, report_from_latest, selection, songs_sent, usual_destination } from "./flow";

const group = (name: string, backups: string[] = []) => ({ name, main: `/m/Loose/${name}.als`, backups });
const SONGS: SongGroup[] = [
  { name: "Song", sets: [group("Song", ["/m/Loose/Backup/Song [2024-03-01 120000].als"]), group("Song v2"), group("Song alt")] },
  { name: "Other", sets: [group("Other")] },
];

const report = (over: Partial<RunReport>): RunReport => ({
  runId: "1-1",
  destination: "/m/Loose",
  organized: [],
  failed: [],
  cancelled: false,
  keptInPlace: [],
  copy: null,
  unrestored: [],
  restoredBeside: [],
  journalProblem: null,
  ...over,
});

describe("organize flow rules", () => {
  it.each([
    ["/m/Song Project", "Song"],
    ["/m/Song   PROJECT/", "Song"],
    ["/m/Project", "Project"],
    ["/m/Loose", "Loose"],
    ["/m/Projects", "Projects"],
  ])("mode name of %s is %s", (folder, name) => expect(mode_name(folder)).toBe(name));

  it.each([
    ["/m/Loose", false, "/m/Loose"],
    ["/m/Song Project/", true, "/m/Song Project".replace("/Song Project", "")],
    ["C:\\Music\\Song Project", true, "C:\\Music"],
    ["/Song Project", true, "/"],
    ["Song Project", true, "Song Project"],
  ])("usual destination of %s (split %s) is %s", (folder, split, destination) => expect(usual_destination(folder, split)).toBe(destination));

  it("narrows to the songs that hold the project's sets, all their groups chosen", () => {
    const offer = make_offer(SONGS, "/m/Loose", ["/M/Loose/Backup/Song [2024-03-01 120000].als"], false);
    expect(offer.songs.map((s) => [s.id, s.name])).toEqual([["song-0", "Song"]]);
    expect([...offer.chosen]).toEqual(SONGS[0].sets.map((g) => g.main));

    const none = make_offer(SONGS, "/m/Loose", ["/elsewhere/Song.als"], false);
    expect(none.songs.map((s) => s.name)).toEqual(["Song", "Other"]);
    expect(none.chosen.size).toBe(0);
  });

  it("split mode keeps the song named like the project, else the one with the most groups", () => {
    const named = make_offer(SONGS, "/m/Other Project", [], true);
    expect(named.staying.map((g) => g.name)).toEqual(["Other"]);
    expect(named.songs.map((s) => s.name)).toEqual(["Song"]);
    expect(named.chosen.size).toBe(0);
    // A group's name counts too.
    expect(make_offer(SONGS, "/m/song v2 project", [], true).staying).toBe(SONGS[0].sets);
    expect(make_offer(SONGS, "/m/Album Project", [], true).songs.map((s) => s.name)).toEqual(["Other"]);
  });

  it("names a song after its one chosen group and counts the selection", () => {
    const { songs } = make_offer(SONGS, "/m/Loose", [], false);
    const chosen = new Set(["/m/Loose/Song v2.als", "/m/Loose/Other.als"]);
    expect(songs_sent(songs, chosen)).toEqual([
      { name: "Song v2", sets: ["/m/Loose/Song v2.als"] },
      { name: "Other", sets: ["/m/Loose/Other.als"] },
    ]);
    const two = new Set(["/m/Loose/Song alt.als", "/m/Loose/Song.als"]);
    expect(songs_sent(songs, two)).toEqual([{ name: "Song", sets: ["/m/Loose/Song.als", "/m/Loose/Song alt.als"] }]);
    expect(selection(songs, chosen)).toEqual({ songs: 2, offered: 2, sets: 2, groups: 4 });
    expect(songs_sent(songs, new Set())).toEqual([]);
  });

  it.each([
    [report({ organized: ["/a/Song Project", "/a/Other Project"] }), { kind: "all", songs: 2 }],
    [report({ organized: ["/a/Song Project"], failed: [{ name: "B", reason: "x" }, { name: "C", reason: "y" }] }), { kind: "some", n: 1, songs: 3 }],
    [report({ organized: ["/a/Song Project"], cancelled: true, failed: [{ name: "B", reason: "x" }] }), { kind: "stopped", songs: 1 }],
  ])("done title %#", (r, title) => expect(done_title(r)).toEqual(title));

  it("rebuilds the report from the latest run after a failed start", () => {
    const r = report_from_latest({ runId: "9-9", source: "/m/Loose", destination: "/m/Out", organized: 2 }, "  connection reset \n");
    expect(r).toEqual(
      report({
        runId: "9-9",
        destination: "/m/Out",
        organized: ["", ""],
        cancelled: true,
        journalProblem: "Tavrin stopped before it could report back. connection reset",
      }),
    );
    expect(done_title(r)).toEqual({ kind: "stopped", songs: 2 });
  });

  it("lists files from outside the source once, and where each project lands", () => {
    const plan = {
      source: "/m/Loose/",
      projects: [
        {
          name: "Other",
          folder: "/m/Loose/Other Project",
          sets: [{ from: "/m/Loose/Other.als", to: "/m/Loose/Other Project/Other.als", isBackup: false }],
          files: [
            { from: "/m/Loose/Samples/kick.wav", to: "/m/Loose/Other Project/Samples/kick.wav", action: "copy" },
            { from: "/m/Elsewhere/vox.wav", to: "/m/Loose/Other Project/Samples/Imported/vox.wav", action: "copy" },
            { from: "/m/Loose 2/pad.wav", to: "/m/Loose/Other Project/Samples/Imported/pad.wav", action: "copy" },
          ],
        },
        {
          name: "Song",
          folder: "/m/Loose/Song Project",
          sets: [
            { from: "/m/Loose/Song.als", to: "/m/Loose/Song Project/Song.als", isBackup: false },
            { from: "/m/Loose/Song [x].als", to: "/m/Loose/Song Project/Backup/Song [x].als", isBackup: true },
          ],
          files: [
            { from: "/m/Loose/Samples/pad.wav", to: "/m/Loose/Song Project/Samples/pad.wav", action: "move" },
            { from: "/m/Elsewhere/vox.wav", to: "/m/Loose/Song Project/Samples/Imported/vox.wav", action: "copy" },
          ],
        },
      ],
    } as unknown as OrganizePlan;
    expect(outside_files(plan)).toEqual(["/m/Elsewhere/vox.wav", "/m/Loose 2/pad.wav"]);
    expect(landing(plan.projects[1])).toEqual({ folder: "/m/Loose/Song Project", sets: ["Song.als"], backups: 1, moved: 1, copied: 1 });
  });
});

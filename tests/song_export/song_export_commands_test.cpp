/*
 * Checks the song export commands from outside and from inside. One test starts the command-line
 * program as its own process and compares its replies, and the other calls preview directly with a
 * stand-alone answer for which set is open. Both work on a temporary project whose two sets refer
 * to the same two samples, one on disk and one not, so merged rows and missing files show up in
 * each reply.
 */
#include "song_export/song_export_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "song_export/export_fixture.hpp"

namespace fs = std::filesystem;
using namespace tavrin::song_export;
using namespace tavrin::test;
using namespace tavrin::test::song;

namespace {

struct TwoSets {
  TempDir dir;
  fs::path root = dir / "Song";
  TwoSets() {
    // The project folder is made first; both sets then name the same 1234-byte kick and the same
    // absent lost.wav.
    fs::create_directories(root / "Ableton Project Info");
    write_bytes(root / "Samples/Imported/kick.wav", 1234);
    const std::string kick = (root / "Samples/Imported/kick.wav").string();
    write_set(root / "A.als", clips_track("T", {ref("3", "Samples/Imported/kick.wav", kick),
                                                ref("3", "Samples/Imported/lost.wav", "/x/lost.wav")}));
    write_set(root / "B.als", clips_track("T", {ref("3", "Samples/Imported/kick.wav", kick),
                                                ref("3", "Samples/Imported/lost.wav", "/x/lost.wav")}));
  }
  // The arguments travel as one JSON text. The data, state and home folders all lie inside the
  // temporary folder, which keeps a run away from the user's own.
  tavrin::test::ProcessResult cli(const std::string& command, const nlohmann::json& args) const {
    return run_process({TAVRIN_CLI_PATH, "invoke", command, args.dump()},
                       {"XDG_DATA_HOME=" + (dir / "xdg").string(), "XDG_STATE_HOME=" + (dir / "state").string(),
                        "HOME=" + (dir / "home").string()});
  }
};

}  // namespace

TEST(SongExportCommands, PreviewThroughTheCommandLine) {
  TwoSets p;
  auto run = p.cli("preview_song_export", {{"alsPaths", {(p.root / "A.als").string(), (p.root / "B.als").string()}}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  auto reply = nlohmann::json::parse(run.out);
  EXPECT_EQ(reply["sets"], nlohmann::json({"A.als", "B.als"}));
  // Two references to one kick give one row, and 1234 bytes rather than 2468. The missing sample
  // is also one row, naming both sets.
  ASSERT_EQ(reply["files"].size(), 1u);
  EXPECT_EQ(reply["files"][0]["zipPath"], "Samples/Imported/kick.wav");
  EXPECT_EQ(reply["files"][0]["inProject"], true);
  ASSERT_EQ(reply["missing"].size(), 1u);
  EXPECT_EQ(reply["missing"][0]["sets"], nlohmann::json({"A.als", "B.als"}));
  EXPECT_EQ(reply["totalBytes"], 1234);
  EXPECT_TRUE(reply["openInLive"].is_null());

  auto none = p.cli("preview_song_export", {{"alsPaths", nlohmann::json::array()}});
  // A refused command exits with 1 and puts its message on standard output.
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "[SONG_EXPORT_READ] Reading the set to export “”: Choose at least one set to export.\n");

  // Other lies beside Song, so C.als belongs to a different project than A.als. The message names
  // the first set chosen.
  write_set(p.dir / "Other" / "C.als", "");
  auto two = p.cli("preview_song_export", {{"alsPaths", {(p.root / "A.als").string(), (p.dir / "Other/C.als").string()}}});
  EXPECT_EQ(two.out,
            "[SONG_EXPORT_READ] Reading the set to export “A.als”: Choose sets from one project. A zip holds one "
            "project.\n");

  // A.als refers to lost.wav, so allowMissing must be true here; fileCount then counts the kick
  // alone.
  auto exported = p.cli("export_song", {{"alsPaths", {(p.root / "A.als").string()}},
                                        {"outputPath", (p.dir / "song.zip").string()},
                                        {"allowMissing", true}});
  ASSERT_EQ(exported.exit_code, 0) << exported.out;
  EXPECT_EQ(exported.out, R"({"zipPath":")" + (p.dir / "song.zip").string() +
                              R"(","setCount":1,"fileCount":1,"totalBytes":1234})" + "\n");
}

TEST(SongExportCommands, OpenInLiveNamesTheOpenSetsZipPath) {
  TwoSets p;
  const std::string a = (p.root / "A.als").string(), b = (p.root / "B.als").string();
  struct Case {
    std::vector<std::string> chosen;
    std::optional<std::string> open;
    std::optional<std::string> expected;
  };
  // Paths are compared after tidying: "x/../B.als/" matches B.als although no folder x exists, and
  // choosing A.als twice does no harm. An open set that wasn't chosen, no open set, or "b.als" for
  // "B.als" gives no value.
  const std::vector<Case> cases = {
      {{a, b}, b, "B.als"},
      {{a, (p.root / "." / "A.als").string(), b}, (p.root / "x" / ".." / "B.als").string() + "/", "B.als"},
      {{a}, b, std::nullopt},
      {{a, b}, std::nullopt, std::nullopt},
      {{a, b}, (p.root / "b.als").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = preview(c.chosen, [&] { return c.open; });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->open_in_live, c.expected);
  }
}

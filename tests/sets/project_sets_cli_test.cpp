// A project's sets and a set's samples through tavrin-cli: what the relink dialogs and the
// Key & BPM reader receive, and the refusals they show.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sets/cli_library.hpp"
#include "sets/gzip_fixture.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_of(const nlohmann::ordered_json& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row["name"]);
  return names;
}

// Each test starts with a folder of candidate files and a project that has no stored path yet;
// set_ableton_path links the two.
struct ProjectSets : ::testing::Test {
  test::CliLibrary lib;
  test::TempDir music;
  fs::path song;
  std::string id;

  void SetUp() override {
    song = music / "Song";
    fs::create_directories(song / "y.als");
    // Song2 begins with the project folder's own name, so a check that compared paths as plain
    // text prefixes would wrongly take its sets as part of Song.
    fs::create_directories(music / "Song2");
    // Upper.ALS must be kept although its extension is in capitals, while x.als.bak, the bare .als
    // and the folder y.als must be left out.
    for (const char* name : {"b.als", "Upper.ALS", "x.als.bak", " Spaced .als", "apple.als", "Apple.als", "APPLE.als",
                             "zeta.als", ".als"})
      test::write_file(song / name, "set");
    id = lib.create_project("Song");
  }
};

TEST_F(ProjectSets, AProjectsSetsAreListedByNameWhateverItStores) {
  // Names that differ only in case keep the folder's listing order between themselves.
  std::vector<std::string> apples;
  // Reading the same folder here gives the order a stable sort leaves between equal keys, so the
  // expected order isn't tied to one file system.
  for (const auto& entry : fs::directory_iterator(song)) {
    const std::string name = entry.path().filename().string();
    if (name == "apple.als" || name == "Apple.als" || name == "APPLE.als") apples.push_back(entry.path().stem().string());
  }
  std::vector<std::string> expected = apples;
  expected.insert(expected.end(), {"b", "Spaced", "Upper", "zeta"});

  EXPECT_EQ(lib.ok("list_project_als_files", {{"projectId", id}}), nlohmann::json::array());  // no stored path

  // The folder, a set file inside it and the folder padded with spaces must all lead to the same
  // listing.
  for (const std::string& stored : std::vector<std::string> {song.string(), (song / "b.als").string(), "  " + song.string() + "  "}) {
    lib.set_ableton_path(id, stored);
    auto rows = lib.ok("list_project_als_files", {{"projectId", id}});
    EXPECT_EQ(names_of(rows), expected) << stored;
    ASSERT_EQ(rows.size(), expected.size());
    std::vector<std::string> keys;
    for (const auto& item : rows[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path"}));
    // Row 4 follows the three apples and b. Its name is trimmed to Spaced, but its path keeps the
    // spaces, since without them it would name another file.
    EXPECT_EQ(rows[4]["path"], (song / " Spaced .als").string());
  }

  // A missing folder or a blank stored path gives an empty list, while an unknown project is an
  // error.
  lib.set_ableton_path(id, (music / "Gone").string());
  EXPECT_EQ(lib.ok("list_project_als_files", {{"projectId", id}}), nlohmann::json::array());
  lib.set_ableton_path(id, "   ");
  EXPECT_EQ(lib.ok("list_project_als_files", {{"projectId", id}}), nlohmann::json::array());
  EXPECT_EQ(lib.error("list_project_als_files", {{"projectId", "nope"}}), "Project not found: nope");
  EXPECT_EQ(lib.error("list_project_als_files", nlohmann::json::object()),
            "invalid args `projectId` for command `list_project_als_files`: command list_project_als_files missing "
            "required key projectId");
}

TEST_F(ProjectSets, SetSamplesStayInsideTheProject) {
  fs::create_directories(song / "Samples");
  test::write_file(song / "Samples" / "Kick.wav", "RIFF");
  // The first reference is found through its relative path under the project folder, although its
  // absolute path is gone. The second is found nowhere, so path is null and written_path carries
  // the absolute path.
  const std::string refs =
      "<FileRef><RelativePathType Value=\"1\" /><RelativePath Value=\"Samples/Kick.wav\" /><Path "
      "Value=\"/gone/Kick.wav\" /></FileRef>"
      "<FileRef><RelativePathType Value=\"1\" /><RelativePath Value=\"\" /><Path Value=\"/gone/Snare.wav\" /></FileRef>";
  const std::string text = "<?xml version=\"1.0\"?><Ableton><LiveSet>" + refs + "</LiveSet></Ableton>";
  test::write_gzip(song / "Song.als", text);
  test::write_gzip(music / "Song2" / "Other.als", text);

  EXPECT_EQ(lib.error("list_set_samples", {{"projectId", id}, {"alsPath", (song / "Song.als").string()}}),
            "That project has no folder on disk.");
  lib.set_ableton_path(id, (song / "Song.als").string());

  auto rows = lib.ok("list_set_samples", {{"projectId", id}, {"alsPath", (song / "Song.als").string()}});
  EXPECT_EQ(rows.dump(), nlohmann::ordered_json::array(
                             {{{"name", "Kick.wav"},
                               {"path", (song / "Samples" / "Kick.wav").string()},
                               {"written_path", "Samples/Kick.wav"}},
                              {{"name", "Snare.wav"}, {"path", nullptr}, {"written_path", "/gone/Snare.wav"}}})
                             .dump());

  const std::string outside = (music / "Song2" / "Other.als").string();
  EXPECT_EQ(lib.error("list_set_samples", {{"projectId", id}, {"alsPath", outside}}),
            "[ALS_SAMPLES_READ] Reading the samples in the set “Other.als”: That set isn't in this project.");
  // Notes.txt was never created, so this refusal comes from its name and not from a failed open.
  EXPECT_EQ(lib.error("list_set_samples", {{"projectId", id}, {"alsPath", (song / "Notes.txt").string()}}),
            "[ALS_SAMPLES_READ] Reading the samples in the set “Notes.txt”: That isn't an Ableton set.");
  // The set is outside the project too, so this answer shows that the project is looked up first.
  EXPECT_EQ(lib.error("list_set_samples", {{"projectId", "nope"}, {"alsPath", outside}}), "Project not found: nope");
  // b.als holds plain text instead of gzip data: it passes the folder and name checks and fails
  // when it is read.
  auto unreadable = lib.error("list_set_samples", {{"projectId", id}, {"alsPath", (song / "b.als").string()}});
  EXPECT_TRUE(unreadable.starts_with("[ALS_SAMPLES_READ] Reading the samples in the set “b.als”: cannot read "))
      << unreadable;
}

}  // namespace
}  // namespace tavrin

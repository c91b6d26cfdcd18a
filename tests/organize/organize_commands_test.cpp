// The planning commands through tavrin-cli, on folders made at test time and on real sets.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "fixtures/als_writer.hpp"
#include "sets/cli_library.hpp"
#include "support/test_support.hpp"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

TEST(OrganizeCandidatesCommand, SuggestsSongsOfAFolder) {
  CliLibrary lib;
  const fs::path loose = lib.home / "Loose";
  for (const char* name : {"Song.als", "Song v2.als", "Song copy.als", "Song [2024-03-01 120000].als", "Other.als"})
    als::write_set(loose / name);

  auto songs = lib.ok("list_organize_candidates", {{"path", "  " + loose.string() + "  "}});
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0]["name"], "Other");
  EXPECT_EQ(songs[1]["name"], "Song");
  ASSERT_EQ(songs[1]["sets"].size(), 3u);
  EXPECT_EQ(songs[1]["sets"][0].dump(), ordered_json({{"name", "Song"},
                                                      {"main", (loose / "Song.als").string()},
                                                      {"backups", ordered_json::array({(loose / "Song [2024-03-01 120000].als").string()})}})
                                            .dump());
  EXPECT_EQ(songs[1]["sets"][1]["name"], "Song copy");
  EXPECT_EQ(songs[1]["sets"][2]["name"], "Song v2");

  EXPECT_EQ(lib.error("list_organize_candidates", {{"path", (loose / "Song.als").string()}}),
            "[ORGANIZE_SCAN] Reading the folder \u201CSong.als\u201D: That path is not a folder.");
}

TEST(OrganizeCandidatesCommand, RefusesAPathThatIsNotUtf8) {
  CliLibrary lib;
  const fs::path loose = lib.home / "Loose";
  als::write_set(loose / "Song.als");
  als::write_set(loose / "B\xFF.als");
  EXPECT_EQ(lib.error("list_organize_candidates", {{"path", loose.string()}}), "path contains invalid UTF-8 characters");
}

TEST(OrganizeFolderSummariesCommand, OffersFoldersWorthOrganizing) {
  CliLibrary lib;
  auto folder = [&](const std::string& name, const std::vector<std::string>& sets, bool project) {
    fs::path path = lib.home / name;
    for (const auto& set : sets) als::write_set(path / set);
    if (project) fs::create_directories(path / "Ableton Project Info");
    return path;
  };
  auto project_on = [&](const std::string& name, const std::optional<fs::path>& path) {
    std::string id = lib.create_project(name);
    if (path) lib.set_ableton_path(id, path->string());
    return id;
  };
  const auto loose = folder("Loose", {"Song.als", "Song v2.als"}, false);
  const auto one_song = folder("One Song Project", {"Song.als", "Song v2.als"}, true);
  const auto two_songs = folder("Two Songs Project", {"A.als", "B.als"}, true);

  const auto loose_id = project_on("loose", loose);
  project_on("one song", one_song);
  const auto by_set_id = project_on("by set", two_songs / "A.als");
  const auto archived_id = project_on("archived", loose);
  project_on("no path", std::nullopt);
  project_on("deleted", lib.home / "Gone");
  lib.ok("archive_project", {{"projectId", archived_id}});

  std::set<std::string> summaries;
  for (const auto& summary : lib.ok("organize_folder_summaries")) summaries.insert(summary.dump());
  const std::set<std::string> expected = {
      ordered_json({{"projectId", by_set_id}, {"folder", two_songs.string()}, {"loose", false}}).dump(),
      ordered_json({{"projectId", loose_id}, {"folder", loose.string()}, {"loose", true}}).dump()};
  EXPECT_EQ(summaries, expected);
}

// Every real set folder copied aside: both commands answer, and groups stay with their song.
TEST(OrganizeCommandsOnRealSets, AnswerForEveryFolder) {
  SKIP_WITHOUT_REAL_TESTDATA();
  CliLibrary lib;
  const fs::path copy = lib.home / "real";
  fs::copy(real_testdata(), copy, fs::copy_options::recursive);
  std::set<fs::path> folders;
  for (const auto& entry : fs::recursive_directory_iterator(copy))
    if (entry.path().extension() == ".als") folders.insert(entry.path().parent_path());
  ASSERT_FALSE(folders.empty());
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.string());
    auto songs = lib.ok("list_organize_candidates", {{"path", folder.string()}});
    ASSERT_TRUE(songs.is_array());
    if (folder.filename() == "Backup" && folder.parent_path().filename() == "REI1213__haptic_dance") {
      // Live's backups alone: one song led by the newest copy.
      ASSERT_EQ(songs.size(), 1u);
      EXPECT_EQ(songs[0]["name"], "haptic_dance");
      EXPECT_EQ(fs::path(songs[0]["sets"][0]["main"].get<std::string>()).filename(), "haptic_dance [2023-02-21 130550].als");
      EXPECT_EQ(songs[0]["sets"][0]["backups"].size(), 3u);
    }
  }
}

}  // namespace
}  // namespace tavrin::test

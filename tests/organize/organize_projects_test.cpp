/*
 * Checks the name rules by which loose Ableton sets are sorted into songs, mostly as tables of
 * input and exact expected output. The small string helpers come first: the key that makes
 * versions of a song meet, the split of a backup name into base and stamp, and the cleaning of a
 * folder name. The grouping tests then feed whole lists of paths through one shared helper that
 * compares groups in order. Only the drive check sets up a real folder.
 */
#include "organize/organize_projects.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace tavrin::organize_projects {
namespace {

namespace fs = std::filesystem;

// Endings are peeled one after another: "Song v2 copy (3)" loses "(3)", then "copy", then "v2". A
// bare number stays, so "Song 2" is a song of its own, and so does a year-first date. "---" keeps
// its text, since stripping it would leave an empty key.
TEST(SongKey, VersionsOfOneSongMeet) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Song", "song"},
      {"Song 2", "song 2"},
      {"Song v2", "song"},
      {"Song_v3", "song"},
      {"Song version 2", "song"},
      {"Song ver 3", "song"},
      {"Song copy", "song"},
      {"Song Copy 2", "song"},
      {"Song-copy.1", "song"},
      {"Songcopy", "songcopy"},
      {"Song (2)", "song"},
      {"Song (1) (2)", "song"},
      {"My Song  (2)", "my song"},
      {"Song (Remix)", "song (remix)"},
      {"Song (copy)", "song (copy)"},
      {"Song 12-31-2023", "song"},
      {"Song 1_2_24", "song"},
      {"Song 2023-12-31", "song 2023-12-31"},
      {"Song 01.02.2024", "song 01.02.2024"},
      {"Song 12-31-2023 v2", "song"},
      {"Song v2 copy (3)", "song"},
      {"Song.", "song"},
      {"Song__", "song"},
      {"Forever 2", "fore"},
      {"---", "---"},
      {"Song - Mix 2", "song - mix 2"},
      {"ÉTÉ V2", "été"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(song_key(name), key) << name;
}

TEST(BackupParts, OnlyLiveBackupNamesCount) {
  EXPECT_EQ(backup_parts("Song [2024-03-01 120000].als"), (BackupParts{"Song", "2024-03-01 120000"}));
  // Month 13 passes because the stamp is matched by its shape, not checked against a calendar.
  EXPECT_EQ(backup_parts("Song [2024-13-01 120000].ALS"), (BackupParts{"Song", "2024-13-01 120000"}));
  // Only the last bracket is the stamp; an earlier one stays part of the base.
  EXPECT_EQ(backup_parts("A [2024-01-01 000000] [2024-02-02 000000].als"),
            (BackupParts{"A [2024-01-01 000000]", "2024-02-02 000000"}));
  // Exactly one blank before the bracket is dropped, so the second remains at the end of the base.
  EXPECT_EQ(backup_parts("Song  [2024-01-01 100000].als"), (BackupParts{"Song ", "2024-01-01 100000"}));
  for (const char* name : {"Song [2024-03-01].als", "Song [backup].als", " [2024-03-01 120000].als",
                           "Song [2024-1-1 100000].als", "Song [2024-03-01 120000].wav", "Song [2024-03-01 120000]x.als"})
    EXPECT_EQ(backup_parts(name), std::nullopt) << name;
}

TEST(StripAls, OnlyAnAlsEndingIsRemoved) {
  EXPECT_EQ(strip_als("Song.ALS"), "Song");
  // An empty stem is still a result, distinct from the nullopt given for a name without the
  // ending.
  EXPECT_EQ(strip_als(".als"), "");
  EXPECT_EQ(strip_als("a.b.als"), "a.b");
  EXPECT_EQ(strip_als("Song.als.zip"), std::nullopt);
  EXPECT_EQ(strip_als("Song"), std::nullopt);
}

TEST(CleanSongName, MakesAFolderName) {
  // The literal is split before "B" because a hex escape takes in every hex digit that follows,
  // and B is one. Names made up of dots or forbidden characters come out empty, so a caller has to
  // be ready for that.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Song  Name. ", "Song Name"}, {"a/b:c", "a b c"},       {"...", ""},
      {"???", ""},                     {"x\x01y\xC2\x85z", "x y z"}, {"A\xE2\x80\x83" "B|C\"", "A B C"},
      {"Été *Mix*", "Été Mix"},
  };
  for (const auto& [name, cleaned] : cases) EXPECT_EQ(clean_song_name(name), cleaned) << name;
}

TEST(FileKinds, AudioAndExtensions) {
  EXPECT_TRUE(is_audio("/x/Kick.WAV"));
  EXPECT_TRUE(is_audio("pad.aiff"));
  EXPECT_FALSE(is_audio("/x/Kick.wav.asd"));
  EXPECT_FALSE(is_audio("/x/wav"));
  EXPECT_FALSE(is_audio("/x/Kick.w\xFFv"));
  EXPECT_TRUE(has_extension("a.AdV", "adv"));
  EXPECT_FALSE(has_extension("a.adv2", "adv"));
  EXPECT_EQ(file_name_of("/a/b/"), "");
  // A byte that is not UTF-8 becomes U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(file_name_of("/a/b\xFF.als"), "b\xEF\xBF\xBD.als");
}

TEST(SameDrive, BothPathsMustExist) {
  test::TempDir dir;
  EXPECT_TRUE(same_drive(dir.path(), dir.path()));
  EXPECT_FALSE(same_drive(dir.path(), dir / "not yet"));
}

struct Group {
  std::string name;
  std::string main;
  std::vector<std::string> backups;
};

void expect_groups(const std::vector<std::string>& names, const std::vector<Group>& expected) {
  std::vector<fs::path> paths;
  for (const auto& name : names) paths.push_back(fs::path("/L") / name);
  auto groups = group_sets(paths);
  // Stops here on a count mismatch, since the loop indexes both lists by the same position.
  ASSERT_EQ(groups.size(), expected.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i].name, expected[i].name);
    EXPECT_EQ(groups[i].main, fs::path("/L") / expected[i].main);
    std::vector<fs::path> backups;
    for (const auto& b : expected[i].backups) backups.push_back(fs::path("/L") / b);
    EXPECT_EQ(groups[i].backups, backups) << groups[i].name;
  }
}

// Groups sort without regard to case, as byte order would put "Song" before "beta". Backups run
// oldest first, although February is given before January.
TEST(GroupSets, MainSetsTakeTheirBackups) {
  expect_groups({"Song [2024-02-01 100000].als", "Song.als", "Song [2024-01-01 100000].als", "beta.als", "Alpha.als"},
                {{"Alpha", "Alpha.als", {}},
                 {"beta", "beta.als", {}},
                 {"Song", "Song.als", {"Song [2024-01-01 100000].als", "Song [2024-02-01 100000].als"}}});
}

// With no Beat.als present, the June copy becomes the main set and only May remains a backup.
TEST(GroupSets, OrphanBackupsAreLedByTheNewestCopy) {
  expect_groups({"Beat [2023-06-01 120000].als", "Beat [2023-05-01 120000].als"},
                {{"Beat", "Beat [2023-06-01 120000].als", {"Beat [2023-05-01 120000].als"}}});
}

TEST(GroupSets, NamesThatLookAlikeButDiffer) {
  // Two blanks before the bracket: its own group under the base ‹Song ›.
  expect_groups({"Song.als", "Song  [2024-01-01 100000].als"},
                {{"Song", "Song.als", {}}, {"Song ", "Song  [2024-01-01 100000].als", {}}});
  // A stamp of the wrong length is an ordinary main set.
  expect_groups({"Song [2024-1-1 100000].als"}, {{"Song [2024-1-1 100000]", "Song [2024-1-1 100000].als", {}}});
  // Letter case only: the later one in the list wins, the earlier is in no group.
  expect_groups({"Song.als", "song.als"}, {{"song", "song.als", {}}});
  // A name that is not UTF-8 groups under the empty name.
  expect_groups({"B\xFF.als", "A.als"}, {{"", "B\xFF.als", {}}, {"A", "A.als", {}}});
}

TEST(GroupSets, JsonFormKeepsFieldOrder) {
  // A plain json object would sort its keys and put "backups" first.
  nlohmann::ordered_json out;
  to_json(out, SetGroup{"Song", "/L/Song.als", {"/L/Song [2024-01-01 100000].als"}});
  EXPECT_EQ(out.dump(), R"({"name":"Song","main":"/L/Song.als","backups":["/L/Song [2024-01-01 100000].als"]})");
}

}  // namespace
}  // namespace tavrin::organize_projects

/*
 * Pins down how .als set files are gathered into songs: from names alone, from a list of choices,
 * and from a folder on disk. The first tests feed made-up paths through group_sets, which folds
 * backups into their main set, then hand the groups on to the song functions. Results are
 * flattened to short strings by described, so names, members and their order are compared at once.
 * The folder tests need real files and build them in a temporary directory.
 */
#include "organize/song_suggestions.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tavrin::organize_projects {
namespace {

namespace fs = std::filesystem;


std::vector<SetGroup> groups_of(const std::vector<std::string>& names) {
  std::vector<fs::path> paths;
  for (const auto& name : names) paths.push_back(fs::path("/L") / (name + ".als"));
  return group_sets(paths);
}

// Each song as "name: group, group".
std::vector<std::string> described(const std::vector<SongGroup>& songs) {
  std::vector<std::string> out;
  for (const auto& song : songs) {
    std::string line = song.name + ":";
    for (const auto& set : song.sets) line += " " + set.name + ",";
    out.push_back(line);
  }
  return out;
}

// "Song 2" stays a song of its own while "Track (2)" joins "Track". "Song - Mix 2" and "Song -
// Edit" meet only when a plain "Song" is there to join them. The last case shows that letter case
// does not keep "a" and "A v2" apart.
TEST(SuggestSongs, GroupsMeetBySongKey) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"Song", "Song v2", "Song copy", "Song 2"}, {"Song: Song, Song copy, Song v2,", "Song 2: Song 2,"}},
      {{"Song - Mix 2", "Song - Edit"}, {"Song - Edit: Song - Edit,", "Song - Mix 2: Song - Mix 2,"}},
      {{"Song - Mix 2", "Song - Edit", "Song"}, {"Song: Song, Song - Edit, Song - Mix 2,"}},
      {{"Track (2)", "Track"}, {"Track: Track, Track (2),"}},
      {{"b", "A v2", "a"}, {"a: a, A v2,", "b: b,"}},
  };
  for (const auto& [names, expected] : cases) EXPECT_EQ(described(suggest_songs(groups_of(names))), expected);
}

TEST(SongsFromChoices, FirstChoiceWinsAndPathsAreCompared) {
  auto groups = groups_of({"Song", "Song v2", "Other", "Third"});
  // The first choice also covers the cleaning: "  My/Song " comes out as "My Song", and the path
  // written with backslashes still finds Song v2. Ghost names a path that is in no group, so it
  // yields no song.
  const std::vector<SongChoice> choices = {
      {"  My/Song ", {"/L/Song.als", "\\L\\Song v2.als"}},
      {"Again", {"/L/Song.als"}},                     // taken: no song
      {"???", {"/L/Other.als"}},                      // no usable name: dropped, Other stays taken
      {"Other", {"/L/Other.als", "/L/Third.als/"}},  // only Third is left for it
      {"Ghost", {"/L/nowhere.als"}},
  };
  EXPECT_EQ(described(songs_from_choices(choices, groups)), (std::vector<std::string>{"My Song: Song, Song v2,", "Other: Third,"}));
}

TEST(SongsFromChoices, BackupsFollowTheirMainSet) {
  auto groups = group_sets({"/L/Song.als", "/L/Song [2024-01-01 100000].als"});
  // The backup is chosen by its own path and ahead of its main set, yet must not become a second
  // set.
  auto songs = songs_from_choices({{"Song", {"/L/Song [2024-01-01 100000].als", "/L/Song.als"}}}, groups);
  ASSERT_EQ(songs.size(), 1u);
  ASSERT_EQ(songs[0].sets.size(), 1u);
  EXPECT_EQ(songs[0].sets[0].backups, std::vector<fs::path>{"/L/Song [2024-01-01 100000].als"});
}

using test::touch;

TEST(SplitCandidate, PlainFoldersCountGroupsProjectsCountSongs) {
  test::TempDir dir;
  auto folder = [&](const std::string& name, const std::vector<std::string>& files, bool project) {
    fs::path path = dir / name;
    fs::create_directories(path);
    for (const auto& file : files) touch(path / file);
    // This subfolder is what makes the folder count as a Live project.
    if (project) fs::create_directories(path / "Ableton Project Info");
    return path;
  };
  EXPECT_EQ(split_candidate(folder("loose", {"Song.als", "Song v2.als"}, false)), SplitCandidate::LooseSets);
  // Two files but one group, since the bracketed time marks a backup of Song.
  EXPECT_EQ(split_candidate(folder("one", {"Song.als", "Song [2024-01-01 100000].als"}, false)), SplitCandidate::Neither);
  EXPECT_EQ(split_candidate(folder("project one song", {"Song.als", "Song v2.als"}, true)), SplitCandidate::Neither);
  EXPECT_EQ(split_candidate(folder("project two songs", {"A.als", "B.als"}, true)), SplitCandidate::LiveProjectSongs);
  EXPECT_EQ(split_candidate(folder("empty", {}, false)), SplitCandidate::Neither);
  EXPECT_EQ(split_candidate(dir / "missing"), SplitCandidate::Neither);
  // Uses the file made by the first check, so this is an existing path that is not a folder.
  EXPECT_EQ(split_candidate(dir / "loose" / "Song.als"), SplitCandidate::Neither);
}

TEST(ListSongSuggestions, ReadsOnlyNames) {
  test::TempDir dir;
  for (const char* name : {"A.als", "B.als", "notes.txt", "B [2024-01-01 100000].als"}) touch(dir / name);
  // A directory with a set's extension must not be listed as a set.
  fs::create_directories(dir / "Sub.als");
  auto songs = list_song_suggestions(dir.path() / "." / "");
  ASSERT_TRUE(songs);
  EXPECT_EQ(described(*songs), (std::vector<std::string>{"A: A,", "B: B,"}));
  EXPECT_EQ(songs->at(1).sets[0].backups.size(), 1u);
  EXPECT_EQ(list_song_suggestions(dir / "A.als").error(), "That path is not a folder.");
  EXPECT_EQ(list_song_suggestions(dir / "nope").error(), "That path is not a folder.");
}

}  // namespace
}  // namespace tavrin::organize_projects

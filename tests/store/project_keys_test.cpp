/*
 * Checks how paths are turned into keys for comparing and names for showing. The functions take
 * strings and return strings, with an empty optional where a path gives no folder or name, so the
 * tests are tables of inputs with expected results. Folder keys let a set file and its folder
 * match, file keys keep the file name, and display names fall back from a given name to the path
 * and then to a fixed text.
 */
#include "store/project_keys.hpp"

#include <gtest/gtest.h>

namespace tavrin::storage {
namespace {

using Key = std::optional<std::string>;

TEST(ProjectFolderKey, TableOfPaths) {
  struct Case {
    std::string input;
    Key key;
  };
  // The third row, traced: the outer spaces go, capitals are lowered and the last part, song.als,
  // is dropped, leaving the same key as the folder path with its trailing slash. A bare .als is a
  // name, not an ending, and stays. Where no folder remains, as in /Song.als, there is no key.
  const Case cases[] = {
      {"/Users/me/Music/Song Project/Song.als", "/users/me/music/song project"},
      {"/Users/me/Music/Song Project/", "/users/me/music/song project"},
      {"  /Users/me/Music/Song Project/SONG.ALS  ", "/users/me/music/song project"},
      {"/Users/me/Music/Song Project/Song.als/", "/users/me/music/song project"},
      {"/Users/me/Music/Song.als.bak", "/users/me/music/song.als.bak"},
      {"/Users/me/Music/.als", "/users/me/music/.als"},
      {"C:\\Music\\Song Project", "c:/music/song project"},
      {"\\\\?\\C:\\Music\\Song Project\\", "c:/music/song project"},
      {"\\\\?\\UNC\\studio\\share\\Music", "//studio/share/music"},
      {"//?/unc/studio/share", "unc/studio/share"},
      {"/Song.als", std::nullopt},
      {"Song.als", std::nullopt},
      {"/", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"/Music/ÄRGER", "/music/ärger"},
      // Full Unicode: White_Space beyond ASCII is trimmed, non-Latin capitals lower-cased.
      {"\u3000/Music/ΣΟΦΙΑ Project/Song.als\u00a0", "/music/σοφια project"},
      // A Windows set path keys as its folder, like the folder path itself.
      {"C:\\Music\\Song Project\\Song.als", "c:/music/song project"},
  };
  // The brackets make leading and trailing spaces visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(project_folder_key(c.input), c.key) << "[" << c.input << "]";
}

TEST(ProjectFolderKey, BytesThatAreNotUtf8SurviveUnchanged) {
  // A Linux file name may hold any bytes; they must not collapse into a replacement character.
  EXPECT_EQ(project_folder_key("/Music/A\xff/S.als"), "/music/a\xff");
  EXPECT_NE(project_folder_key("/Music/A\xfe"), project_folder_key("/Music/A\xff"));
}

// Unlike the folder key, this one keeps the set's file name, and a blank path gives an empty
// string instead of no value.
TEST(FileKey, TableOfPaths) {
  const std::pair<std::string, std::string> cases[] = {
      {" /Music/Song.als ", "/music/song.als"},
      {"C:\\Music\\Song Project\\", "c:/music/song project"},
      {"", ""},
      {"   ", ""},
      {"//?/C:/Music/Song.als", "//?/c:/music/song.als"},
  };
  for (const auto& [input, key] : cases) EXPECT_EQ(organize::file_key(input), key) << "[" << input << "]";
}

TEST(ProjectNames, TableOfNames) {
  // Only the last ending goes, so a.b.als gives a.b. A name that is blank once the ending is cut
  // gives none.
  const std::pair<std::string, std::optional<std::string>> from_path[] = {
      {"/Music/Song Project/My Song.als", "My Song"},
      {"/Music/Song Project/", "Song Project"},
      {"/Music/a.b.als", "a.b"},
      {"/Music/.hidden", ".hidden"},
      {"/Music/ .als", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/Music/..", std::nullopt},
  };
  for (const auto& [input, name] : from_path) EXPECT_EQ(project_name_from_path(input), name) << "[" << input << "]";

  EXPECT_EQ(fallback_project_display_name("  Song  ", std::nullopt), "Song");
  // "0" counts as no name, in the path as well as in the name, also with spaces around it.
  EXPECT_EQ(fallback_project_display_name("0", "/Music/Beat.als"), "Beat");
  EXPECT_EQ(fallback_project_display_name(std::nullopt, "0"), "Untitled Ableton Set");
  EXPECT_EQ(fallback_project_display_name("   ", "/Music/Beat Project/"), "Beat Project");
  EXPECT_EQ(fallback_project_display_name(std::nullopt, "/"), "Untitled Ableton Set");
  EXPECT_EQ(fallback_project_display_name(" 0 ", " 0 "), "Untitled Ableton Set");
}

}  // namespace
}  // namespace tavrin::storage

// Music-folder suggestions over folder trees made here: which folder a captured set counts for,
// the ranking, the usual places and the limit on folders examined.
#include "library/folder_suggest.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using library::folder_suggest::FolderSuggestion;
using library::folder_suggest::SuggestionSource;
using library::folder_suggest::suggest;
using library::folder_suggest::usual_locations;

std::vector<std::string> described(const std::vector<FolderSuggestion>& suggestions) {
  std::vector<std::string> lines;
  for (const auto& s : suggestions)
    lines.push_back(s.name + " " + std::to_string(s.new_songs) +
                    (s.source == SuggestionSource::Captured ? " captured" : " usual"));
  return lines;
}

TEST(FolderSuggest, UsualPlacesInOrder) {
  const fs::path d = "/h/Docs", m = "/h/Tunes", h = "/h";
  EXPECT_EQ(usual_locations(d, m, h),
            (std::vector<fs::path>{"/h/Docs/Ableton/Projects", "/h/Docs/Ableton", "/h/Tunes/Ableton/Projects",
                                   "/h/Tunes/Ableton", "/h/Docs", "/h/Tunes", "/h/Desktop"}));
  EXPECT_EQ(usual_locations(std::nullopt, m, std::nullopt),
            (std::vector<fs::path>{"/h/Tunes/Ableton/Projects", "/h/Tunes/Ableton", "/h/Tunes"}));
  EXPECT_EQ(usual_locations(std::nullopt, std::nullopt, h).size(), 7u) << "both fall back to the home folder";
  EXPECT_TRUE(usual_locations(std::nullopt, std::nullopt, std::nullopt).empty());
}

// Which folder a captured set counts for: past Backup and past a " Project" folder, by ".als"
// in any case; the folder with more sets first, and any captured folder before a usual place.
TEST(FolderSuggest, CapturedSetsCountForTheFolderHoldingTheirProjects) {
  TempDir disk;
  const fs::path music = disk / "Music";
  touch(music / "Ableton" / "Song Project" / "Song.als");
  touch(music / "Ableton" / "Other Project" / "Other.als");
  touch(music / "Sketches" / "Idea.als");
  touch(music / "Usual" / "A" / "a.als");
  touch(music / "Usual" / "B" / "b.als");
  touch(music / "Usual" / "C" / "c.als");
  const std::vector<std::string> captured = {
      (music / "Sketches" / "Idea.als").string(),
      (music / "Ableton" / "Song Project" / "Song.als").string(),
      " " + (music / "Ableton" / "Song Project" / "Backup" / "Song [2024-01-01 120000].als").string() + " ",
      (music / "Ableton" / "Other Project" / "Other.ALS").string(),
      (music / "Sketches" / "Idea.alc").string(),
      (music / "Sketches" / "Idea").string(),
  };
  auto found = suggest(captured, {music / "Usual"}, {});
  EXPECT_EQ(described(found),
            (std::vector<std::string>{"Ableton 2 captured", "Sketches 1 captured", "Usual 3 usual"}));
  EXPECT_EQ(found[0].path, (music / "Ableton").string());

  // Known folders (archived projects' included by the caller) are not new songs.
  auto known = suggest(captured, {music / "Usual"},
                       {(music / "Ableton" / "Song Project").string(), (music / "Sketches" / "Idea.als").string()});
  EXPECT_EQ(described(known), (std::vector<std::string>{"Ableton 1 captured", "Usual 3 usual"}));
}

TEST(FolderSuggest, NeverMoreThanThreeAndTheThirteenthFolderIsNeverExamined) {
  TempDir disk;
  std::vector<fs::path> places;
  for (int i = 0; i < 5; ++i) {
    touch(disk / ("Place" + std::to_string(i)) / "Song.als");
    places.push_back(disk / ("Place" + std::to_string(i)));
  }
  places.push_back(disk / "Place0" / "");  // the same folder again: examined once
  EXPECT_EQ(described(suggest({}, places, {})),
            (std::vector<std::string>{"Place0 1 usual", "Place1 1 usual", "Place2 1 usual"}));

  // Eleven folders that hold nothing, then a real one: found as the 12th, not as the 13th.
  std::vector<fs::path> crowded;
  for (int i = 0; i < 11; ++i) crowded.push_back(disk / ("missing" + std::to_string(i)));
  auto twelfth = crowded;
  twelfth.push_back(disk / "Place4");
  EXPECT_EQ(suggest({}, twelfth, {}).size(), 1u);
  auto thirteenth = crowded;
  thirteenth.push_back(disk / "missing-too");
  thirteenth.push_back(disk / "Place4");
  EXPECT_TRUE(suggest({}, thirteenth, {}).empty());
}

}  // namespace
}  // namespace tavrin::test

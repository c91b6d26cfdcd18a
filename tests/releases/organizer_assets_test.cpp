/*
 * Exercises the cache file helpers on temporary folders: deriving a file name from an id, then
 * writing, reading and removing files by such names. Reads, writes and name building report
 * failure as a text, which the tests compare in full or by its start. Removal is judged only by
 * what is left on disk. Several tests also count the folder's entries to show that a write leaves
 * no second file behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "releases/organizer_assets.hpp"
#include "support/test_support.hpp"

namespace tavrin::releases {
namespace {

namespace fs = std::filesystem;

// Each character outside letters, digits and hyphens becomes an underscore, then underscores at
// both ends are dropped: "__x__" gives "x", and "a\b..c" gives "a_b__c" because runs are not
// merged. Hyphens at the ends stay.
TEST(OrganizerAssets, SafeNamesKeepOnlyPlainCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"Track 1/B", "wave-Track_1_B.json"}, {"__x__", "wave-x.json"}, {"-a.b-", "wave--a_b-.json"},
      {"a\\b..c", "wave-a_b__c.json"},      {"_é_z", "wave-z.json"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(safe_asset_name(id, "wave", "json").value_or("<refused>"), name);
  // Nothing is left of these ids once the outer underscores are dropped, so there is no name to
  // build and the error quotes the id as given.
  for (const char* id : {"é", "", "_./"}) {
    auto refused = safe_asset_name(id, "cover", "dataurl");
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), std::string("Cannot derive a safe cache name from id: ") + id);
  }
}

TEST(OrganizerAssets, UnsafeNamesTouchNothingOutsideTheFolder) {
  test::TempDir dir;
  const auto folder = dir / "organizer" / "covers";
  fs::create_directories(folder / "a");
  // This file and the one below are real targets for "../x" and "a/b", so the refusals cannot be
  // put down to a missing file.
  test::write_file(dir / "organizer" / "x", "outside");
  test::write_file(folder / "a" / "b", "inside a sub-folder");
  // "x..y" stays inside the folder, yet it is refused too: two dots anywhere in the name are
  // enough.
  for (const char* name : {"../x", "a/b", "a\\b", ".", "", "..", "x..y"}) {
    const std::string text = std::string("Unsafe cache filename: ") + name;
    EXPECT_EQ(read_asset(folder, name).error(), text);
    EXPECT_EQ(atomic_write(folder, name, "new").error(), text);
    // No result is checked here; the two reads after the loop show that nothing was removed.
    remove_asset(folder, name);
  }
  EXPECT_EQ(test::read_file(dir / "organizer" / "x"), "outside");
  EXPECT_EQ(test::read_file(folder / "a" / "b"), "inside a sub-folder");
}

TEST(OrganizerAssets, WritesCreateTheFolderAndSkipEqualBytes) {
  test::TempDir dir;
  const auto folder = dir / "organizer" / "waveforms";
  ASSERT_TRUE(atomic_write(folder, "wave-b.json", R"(["AA"])"));
  EXPECT_EQ(read_asset(folder, "wave-b.json").value(), R"(["AA"])");
  const auto first = fs::last_write_time(folder / "wave-b.json");
  // The pause lets a rewrite show up as a later modification time, so an equal time means the file
  // was left alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(atomic_write(folder, "wave-b.json", R"(["AA"])"));
  EXPECT_EQ(fs::last_write_time(folder / "wave-b.json"), first);
  ASSERT_TRUE(atomic_write(folder, "wave-b.json", R"(["BB"])"));
  EXPECT_EQ(read_asset(folder, "wave-b.json").value(), R"(["BB"])");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no temporary left

  remove_asset(folder, "wave-b.json");
  remove_asset(folder, "wave-b.json");  // a missing file is no failure
  EXPECT_FALSE(fs::exists(folder / "wave-b.json"));
  EXPECT_TRUE(read_asset(folder, "wave-b.json").error().starts_with("Failed to read cache file: No such file"));
}

TEST(OrganizerAssets, AFailedCommitKeepsTheOldFileAndLeavesNoTemporary) {
  test::TempDir dir;
  const auto folder = dir / "covers";
  // The folder blocks the last step, putting the finished file under its name, after the new bytes
  // could already be written elsewhere.
  fs::create_directories(folder / "cover-r.dataurl");  // a folder where the file should go
  auto failed = atomic_write(folder, "cover-r.dataurl", "data:x");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to commit cache file: ")) << failed.error();
  // The one entry is the blocking folder itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // A plain file stands where a parent folder is needed, so the folder cannot be created.
  test::write_file(dir / "file", "");
  EXPECT_TRUE(atomic_write(dir / "file" / "sub", "n", "x").error().starts_with("Failed to create cache directory: "));
}

}  // namespace
}  // namespace tavrin::releases

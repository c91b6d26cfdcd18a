/*
 * Checks two ways of looking for set files in one folder. list_als_files returns entries with
 * name, path and modification time, sorted by name, while folder_contains_als only tells whether
 * an entry with the extension exists. The listing leaves out folders, but the yes-or-no check
 * accepts one. Each test builds its own temporary folder, so the tests share no files.
 */
#include "sets/set_listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include "core/unicode_text.hpp"
#include "support/test_support.hpp"

namespace tavrin::set_listing {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::string> names(const std::vector<AlsFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

TEST(ListAlsFiles, KeepsOnlySetFilesDirectlyInside) {
  TempDir dir;
  test::write_file(dir / "Song.ALS", "x");
  test::write_file(dir / "Beat.als.bak", "x");
  test::write_file(dir / ".als", "x");
  test::write_file(dir / ".hidden.als", "x");
  test::write_file(dir / "notes.txt", "x");
  fs::create_directories(dir / "Folder.als");
  fs::create_directories(dir / "sub");
  test::write_file(dir / "sub" / "Deep.als", "x");
  // A link to a file is listed under the link's own name, while one whose target is gone is left
  // out.
  fs::create_symlink(dir / "Song.ALS", dir / "Link.als");
  fs::create_symlink(dir / "gone", dir / "Dangling.als");

  auto files = list_als_files(dir.path());
  EXPECT_EQ(names(files), (std::vector<std::string>{".hidden", "Link", "Song"}));
  // The path keeps the extension as written on disk, though the name has lost it.
  EXPECT_EQ(files[2].path, (dir / "Song.ALS").string());
}

TEST(ListAlsFiles, TrimsNamesAndSortsByLowerCasedNameStably) {
  TempDir dir;
  // Sorted by its trimmed name, this lands after alpha; its leading spaces would otherwise put it
  // first.
  test::write_file(dir / "  Padded  .als", "x");
  test::write_file(dir / "zeta.als", "x");
  test::write_file(dir / "\xC3\x84pfel.als", "x");  // "Äpfel": lower-cases to "äpfel", after "zeta"
  test::write_file(dir / "alpha.als", "x");
  test::write_file(dir / "ALPHA.als", "x");
  auto files = list_als_files(dir.path());
  ASSERT_EQ(files.size(), 5u);
  auto n = names(files);
  // The two spellings of "alpha" come first, in whatever order the folder listed them.
  EXPECT_EQ(unicode_text::to_lower(n[0]), "alpha");
  EXPECT_EQ(unicode_text::to_lower(n[1]), "alpha");
  EXPECT_EQ(n[2], "Padded");
  EXPECT_EQ(files[2].path, (dir / "  Padded  .als").string());
  EXPECT_EQ(n[3], "zeta");
  EXPECT_EQ(n[4], "\xC3\x84pfel");
}

TEST(ListAlsFiles, ReadsModificationTimeAndToleratesBadNames) {
  TempDir dir;
  test::write_file(dir / "a.als", "x");
  // The second entry is the modification time, and its 123'456'789 ns are cut to 123 ms.
  struct timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.als").c_str(), times, 0), 0);
  test::write_file(dir / "bad\xff.als", "x");
  auto files = list_als_files(dir.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "");  // not UTF-8: no name, sorts first
  // The stray byte comes back as U+FFFD, so this path is valid UTF-8 but no longer matches the
  // name on disk.
  EXPECT_EQ(files[0].path, (dir / "bad\xEF\xBF\xBD.als").string());
  EXPECT_EQ(files[1].modified_ms, 1'700'000'000'123u);
  EXPECT_TRUE(list_als_files(dir / "missing").empty());
}

TEST(FolderContainsAls, AnyEntryWithTheExtension) {
  TempDir dir;
  EXPECT_FALSE(folder_contains_als(dir.path()));
  EXPECT_FALSE(folder_contains_als(dir / "missing"));
  test::write_file(dir / "a.als.bak", "x");
  EXPECT_FALSE(folder_contains_als(dir.path()));
  fs::create_directories(dir / "Only a folder.als");
  EXPECT_TRUE(folder_contains_als(dir.path()));
}

}  // namespace
}  // namespace tavrin::set_listing

/*
 * Covers the file that records the path of the program and whether it should open together with
 * Ableton. Text is parsed strictly, and read returns the defaults for a missing or malformed file.
 * write replaces the file by way of a temporary one. refresh_exe builds on both at a start: it
 * settles a leftover ".updating" copy, then stores the current path if it has changed. The test
 * for the start argument stands apart and touches no file.
 */
#include "setup/launch_with_ableton.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/test_support.hpp"

namespace tavrin::launch_with_ableton {
namespace {

namespace fs = std::filesystem;
using tavrin::test::read_file;
using tavrin::test::TempDir;
using tavrin::test::write_file;

TEST(LaunchFileRead, AcceptsOnlyWellFormedFilesElseDefaults) {
  // The defaults are an empty path and opening switched on, so a false flag in a result must have
  // come from the file.
  const LaunchFile defaults{"", true};
  struct Case {
    std::string text;
    LaunchFile expected;
  };
  // A malformed field discards the good ones as well: with "exe" null, the false flag beside it is
  // lost and the result is the full default. Unknown keys are ignored, and an array isn't accepted
  // in place of an object.
  const std::vector<Case> cases = {
      {R"({"exe": "/opt/tavrin"})", {"/opt/tavrin", true}},
      {R"({"open_with_ableton": false})", {"", false}},
      {R"({"open_with_ableton": false, "exe": "/x", "later": {"a": [1]}})", {"/x", false}},
      {R"({"exe": "/x", "exe": "/y"})", defaults},
      {R"({"exe": "/x", "open_with_ableton": "false"})", defaults},
      {R"({"exe": null, "open_with_ableton": false})", defaults},
      {R"({"exe": "/x", "open_with_ableton": null})", defaults},
      {R"({"exe": 3})", defaults},
      {R"({"exe": "/x", "open_with_ableton": false} trailing)", defaults},
      {"{\"exe\": \"/\xff\", \"open_with_ableton\": false}", defaults},
      {"[\"/x\", false]", defaults},
      {"not json", defaults},
      {"", defaults},
  };
  TempDir dir;
  // Each text goes through parse directly and through a file, so both routes must agree, including
  // on the byte that isn't UTF-8.
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.text), c.expected) << c.text;
    write_file(dir / std::string(FILE_NAME), c.text);
    EXPECT_EQ(read(dir.path()), c.expected) << c.text;
  }
  EXPECT_EQ(read(dir / "missing"), defaults);
}

TEST(LaunchFileWrite, PrettyFormAndExtraKeysDropped) {
  TempDir dir;
  const fs::path folder = dir / "new" / "com.vantor.tavrin-studio";
  write_file(folder / std::string(FILE_NAME), R"({"exe": "/old", "open_with_ableton": false, "extra": 1})");
  // Changing one field of what was read keeps the false flag. "extra" has no place in LaunchFile
  // and so disappears with the next write.
  auto file = read(folder);
  file.exe = "/usr/bin/tavrin \"studio\"";
  ASSERT_TRUE(write(folder, file));
  EXPECT_EQ(read_file(folder / std::string(FILE_NAME)),
            "{\n  \"exe\": \"/usr/bin/tavrin \\\"studio\\\"\",\n  \"open_with_ableton\": false\n}");
  EXPECT_FALSE(fs::exists(folder / "launch-with-ableton.json.tmp"));
}

TEST(LaunchFileWrite, AFailedRenameKeepsTheTemporaryFileUntilTheNextGoodWrite) {
  TempDir dir;
  const fs::path file = dir / std::string(FILE_NAME);
  fs::create_directories(file / "blocked");  // a folder where the file must go
  // The text is written to the temporary file first, and only the final rename meets the folder.
  // So the new content is left beside it, and the blocking folder is unchanged.
  auto failed = write(dir.path(), {"/a", false});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not save the launch setting: ")) << failed.error();
  EXPECT_TRUE(fs::is_regular_file(dir / "launch-with-ableton.json.tmp"));
  EXPECT_TRUE(fs::is_directory(file));

  // With the way clear, the next write reuses the temporary name and its rename removes the
  // leftover. Reading gives "/b", not the "/a" of the failed attempt.
  fs::remove_all(file);
  ASSERT_TRUE(write(dir.path(), {"/b", true}));
  EXPECT_FALSE(fs::exists(dir / "launch-with-ableton.json.tmp"));
  EXPECT_EQ(read(dir.path()), (LaunchFile{"/b", true}));

  // A file where the app data folder must be.
  write_file(dir / "plain", "");
  // Here the folder itself can't be made, so the write stops before any temporary file and uses
  // another message.
  EXPECT_TRUE(write(dir / "plain", {}).error().starts_with("Could not create the app data folder: "));
}

TEST(LaunchFileRefresh, SettlesTheLeftoverCopyAndRecordsThePath) {
  TempDir dir;
  const fs::path file = dir / std::string(FILE_NAME);
  const fs::path leftover = dir / "launch-with-ableton.json.updating";

  // Both present: the main file wins, the leftover goes.
  write_file(file, R"({"exe": "/old", "open_with_ableton": false})");
  // The flags differ on purpose. The false read below shows that the main file's setting was kept,
  // since the leftover would have given true.
  write_file(leftover, R"({"exe": "/older", "open_with_ableton": true})");
  ASSERT_TRUE(refresh_exe(dir.path(), "/new/tavrin"));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(read(dir.path()), (LaunchFile{"/new/tavrin", false}));

  // Only the leftover: it becomes the file, with the path rewritten.
  fs::remove(file);
  // False again, as the default is true: if the leftover were deleted without being adopted, the
  // result would show it.
  write_file(leftover, R"({"exe": "/older", "open_with_ableton": false})");
  ASSERT_TRUE(refresh_exe(dir.path(), "/again/tavrin"));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(read(dir.path()), (LaunchFile{"/again/tavrin", false}));

  // A start that changes nothing leaves the file untouched.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The date is set back an hour so that a rewrite would show even with coarse timestamps. It is
  // read back because the file system may round it.
  const auto written = fs::last_write_time(file);
  ASSERT_TRUE(refresh_exe(dir.path(), "/again/tavrin"));
  EXPECT_EQ(fs::last_write_time(file), written);
  // A changed path does cause a write, and the flag has to survive it.
  ASSERT_TRUE(refresh_exe(dir.path(), "/moved/tavrin"));
  EXPECT_EQ(read(dir.path()), (LaunchFile{"/moved/tavrin", false}));

  // Path bytes that are not UTF-8 are kept readable.
  fs::remove(file);
  // With neither file present, a new one is made from the defaults. The byte FF becomes the
  // replacement character EF BF BD, because the stored text has to be valid UTF-8 to be read
  // again.
  ASSERT_TRUE(refresh_exe(dir.path(), "/opt/t\xffvrin"));
  EXPECT_EQ(read(dir.path()), (LaunchFile{"/opt/t\xEF\xBF\xBDvrin", true}));
}

// The whole argument is compared, in any position, even the first. Another letter case, an added
// "=1" or missing dashes make it a different argument.
TEST(LaunchArguments, OnlyTheExactArgumentCounts) {
  EXPECT_TRUE(launched_from_ableton({"/opt/tavrin", "--serve", "--from-ableton"}));
  EXPECT_TRUE(launched_from_ableton({"--from-ableton"}));
  EXPECT_FALSE(launched_from_ableton({"/opt/tavrin", "--From-Ableton", "--from-ableton=1", "from-ableton"}));
}

}  // namespace
}  // namespace tavrin::launch_with_ableton

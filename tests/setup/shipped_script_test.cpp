/*
 * Checks how the bundled control surface is found, listed and read for its version, and how the
 * resource folder is chosen from the program's path. Most tests build small folders in a temporary
 * directory, so each rule is seen on its own. One test instead runs the three lookups over the
 * real resources in the source tree, then loads the script in Python to compare the version found
 * by text search with the one Python sees.
 */
#include "setup/shipped_script.hpp"

#include <gtest/gtest.h>

#include "setup/path_text.hpp"
#include "shell/resource_dir.hpp"
#include "support/test_support.hpp"

namespace tavrin::setup {
namespace {

namespace fs = std::filesystem;
using tavrin::test::TempDir;
using tavrin::test::write_file;

// Byte order puts "." (0x2E) before "B" (0x42), "_" (0x5F) and "a" (0x61), which gives the
// expected list whatever the locale. A file named just ".py" counts, although
// fs::path::extension() is empty for it.
TEST(ShippedScriptFiles, ListsOnlyTopLevelRegularPyFilesInByteOrder) {
  TempDir dir;
  for (auto name : {"__init__.py", "a.py", "B.py", "notes.txt", "lib/x.py", "__pycache__/a.cpython-311.pyc", ".py"})
    write_file(dir / name, "x = 1\n");
  // The link leads to a regular .py file and is still left out, so an entry must be judged without
  // following links.
  fs::create_symlink(dir / "a.py", dir / "link.py");
  auto files = shipped_script_files(dir.path());
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, (std::vector<std::string>{".py", "B.py", "__init__.py", "a.py"}));
}

TEST(ShippedScriptFiles, FailsWithoutPyFilesOrListing) {
  TempDir dir;
  write_file(dir / "README.txt", "");
  // The ending is matched with its case, so X.PY does not count, and neither does a name that
  // merely starts its ending with .py, such as old.pyc.
  write_file(dir / "X.PY", "");
  write_file(dir / "old.pyc", "");
  EXPECT_EQ(shipped_script_files(dir.path()).error(),
            "[INSTALL_RESOURCES] The control surface bundled with Tavrin has no .py files.");

  // A folder that cannot be read gets a different error from one without modules, and the message
  // names just the last part of the path.
  auto missing = shipped_script_files(dir / "gone");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("[INSTALL_RESOURCES/NOT_FOUND] Reading the script bundled with Tavrin “gone”:"))
      << missing.error();
}

TEST(BundledScriptDir, NeedsTheMarkerFileAndAResourceFolder) {
  TempDir dir;
  write_file(dir / "remote-script/Tavrin/other.py", "");
  const std::string missing =
      "[INSTALL_RESOURCES] The control surface bundled with Tavrin is missing (__init__.py not found). The app may "
      "be running unbundled (dev) without resources copied, or antivirus removed the file.";
  EXPECT_EQ(bundled_script_dir(dir.path()).error(), missing);
  // The modules are still listed; only the folder lookup insists on the marker.
  EXPECT_TRUE(shipped_script_files(dir / "remote-script/Tavrin"));

  write_file(dir / "remote-script/Tavrin/__init__.py", "");
  EXPECT_EQ(*bundled_script_dir(dir.path()), dir / "remote-script/Tavrin");

  // The function takes the resource folder as a result that may itself be an error. That error is
  // passed on behind a prefix, so the cause stays readable.
  auto no_resources = bundled_script_dir(std::unexpected(std::string("no resource folder")));
  EXPECT_EQ(no_resources.error(), "[INSTALL_RESOURCES] Finding the script bundled with Tavrin: no resource folder");
}

TEST(ParseScriptVersion, ReadsTheFirstMarkerLine) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> version;
  };
  // The first line that mentions the marker outside a comment settles the answer, even when it
  // yields nothing: print(SCRIPT_VERSION) hides the good line below it. On that line the first
  // text in double quotes is taken, so x = "a"; SCRIPT_VERSION = "b" gives a. One invalid UTF-8
  // byte rejects the file, even when it comes after a good marker line.
  const std::vector<Case> cases = {
      {"plain", "SCRIPT_VERSION = \"0.13.3\"\n", "0.13.3"},
      {"single quotes", "SCRIPT_VERSION = '0.13.3'\n", std::nullopt},
      {"empty quotes", "SCRIPT_VERSION = \"\"\n", std::nullopt},
      {"one quote", "SCRIPT_VERSION = \"0.13.3\n", std::nullopt},
      {"comments skipped", "# SCRIPT_VERSION = \"0.0.1\"\n \t# SCRIPT_VERSION \"x\"\nSCRIPT_VERSION = \"2.0\"\n", "2.0"},
      {"first mention decides", "print(SCRIPT_VERSION)\nSCRIPT_VERSION = \"2.0\"\n", std::nullopt},
      {"first quoted text", "x = \"a\"; SCRIPT_VERSION = \"b\"", "a"},
      {"crlf", "import os\r\nSCRIPT_VERSION = \"1.2\"\r\n", "1.2"},
      {"untrimmed", "SCRIPT_VERSION = \" 1.2 \"", " 1.2 "},
      {"no marker", "VERSION = \"1.0\"\n", std::nullopt},
      {"case sensitive", "script_version = \"1.0\"\n", std::nullopt},
      {"not utf-8", "SCRIPT_VERSION = \"1.0\"\n\xff\n", std::nullopt},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "__init__.py", c.text);
    EXPECT_EQ(parse_script_version(dir / "__init__.py"), c.version) << c.name;
  }
  // A file that cannot be read gives no version, the same answer as a file without a marker.
  EXPECT_EQ(parse_script_version(dir / "missing.py"), std::nullopt);
}

TEST(ShippedControlSurface, CarriesAVersionAndLoadsInPython) {
  const fs::path source = fs::path(TAVRIN_SOURCE_DIR) / "resources";
  auto folder = bundled_script_dir(source);
  ASSERT_TRUE(folder) << folder.error();
  auto version = parse_script_version(*folder / "__init__.py");
  ASSERT_TRUE(version);
  auto files = shipped_script_files(*folder);
  ASSERT_TRUE(files) << files.error();

  // -B keeps Python from leaving a cache folder in the source tree.
  auto result = tavrin::test::run_process(
      {"/usr/bin/python3", "-B", "-c",
       "import sys; sys.path.insert(0, sys.argv[1]); import Tavrin; "
       "s = Tavrin.create_instance(object()); s.update_display(); s.disconnect(); print(Tavrin.SCRIPT_VERSION)",
       (source / "remote-script").string()});
  // Python exits with an error if the import or one of the calls on the instance raises, so this
  // covers more than the version. A plain object() takes the place of the host's argument.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, *version + "\n");
}

TEST(ResourceDir, PrefersTheBuildTreeThenTheSharedFolder) {
  TempDir dir;
  fs::create_directories(dir / "prefix/bin");
  // The program file is never created here: the lookup works from the path alone. With neither
  // folder present, the error has to name the shared one.
  auto missing = shell::resource_dir_for(dir / "prefix/bin/tavrin_studio");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("share/tavrin-studio"), std::string::npos) << missing.error();

  fs::create_directories(dir / "prefix/share/tavrin-studio");
  EXPECT_EQ(*shell::resource_dir_for(dir / "prefix/bin/tavrin_studio"), dir / "prefix/share/tavrin-studio");
  // Both folders exist from here on, so this shows which one wins and not merely that each can be
  // found.
  fs::create_directories(dir / "prefix/bin/resources");
  EXPECT_EQ(*shell::resource_dir_for(dir / "prefix/bin/tavrin_studio"), dir / "prefix/bin/resources");
}

}  // namespace
}  // namespace tavrin::setup

// The set-up hook's steps in the real program: the control-surface check (a fresh home, an edited
// installed copy, a current one) and the launch file with its switch.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "setup/install_fixture.hpp"
#include "support/running_core.hpp"

namespace tavrin::setup {
namespace {

namespace fs = std::filesystem;
using tavrin::test::read_file;
using tavrin::test::RunningProgram;
using tavrin::test::TempDir;
using tavrin::test::write_file;

// Starts the program headless, waits until the set-up hook has run, returns its output.
std::string start_once(const fs::path& home) {
  // The program and the command-line tool must look in the same place, so this takes the same home
  // that the tests hand to cli(). Each call is one full start, and whatever a test wants to carry
  // over to the next start has to lie under that folder.
  RunningProgram program(TAVRIN_TESTHOOKS_PATH, {TAVRIN_TESTHOOKS_PATH, "--serve"}, home,
                         {"TAVRIN_TEST_SECOND_INSTANCE=open", "TAVRIN_TEST_CAPTURE_PORT=0"});
  // The tests search the returned text for set-up messages, so they rely on the hook having
  // printed its lines before this one appears. A hook that reported later would leave output()
  // without them.
  program.wait_for([](const std::string& line) { return line.find("serving at http://") != std::string::npos; });
  return program.output();
}

// Runs one command of the command-line tool and waits for it to end. With the data folder set to
// home/data, the tests find the saved files under data/com.vantor.tavrin-studio.
tavrin::test::ProcessResult cli(const fs::path& home, const std::string& command, const std::string& args) {
  return tavrin::test::run_process({TAVRIN_CLI_PATH, "invoke", command, args},
                                   {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string()});
}

// One home goes through three starts, and their order matters: the first finds nothing, the second
// finds the copy edited after the install, the third finds what the second repaired.
TEST(SetupStartup, FreshHomeThenEditedCopyThenCurrent) {
  TempDir home;
  EXPECT_NE(start_once(home.path()).find("Tavrin Studio: no control surface installed yet — setup will ask"),
            std::string::npos);

  const fs::path library = test::InstallFixture::make_library(home / "Music" / "Ableton" / "User Library");
  // The spaces around the path check that the command trims it: the reply and the remembered
  // library_root must both hold the path without them.
  auto installed =
      cli(home.path(), "install_bridge", nlohmann::json{{"targetRoot", "  " + library.string() + "  "}}.dump());
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
  auto reply = nlohmann::json::parse(installed.out);
  const fs::path install_dir = library / "Remote Scripts" / "Tavrin";
  EXPECT_EQ(reply["installed_dir"], install_dir.string());
  EXPECT_EQ(reply["removed"], nlohmann::json::array());
  // The version comes from the reply, so a new script version needs no change in this test.
  const std::string version = reply["script_version"];
  EXPECT_EQ(nlohmann::json::parse(read_file(home / "data" / "com.vantor.tavrin-studio" / "install-target.json"))
                ["library_root"],
            library.string());

  const std::string shipped = read_file(install_dir / "__init__.py");
  // The appended line changes the bytes but not the version written in the file. The second start
  // must still replace the copy, which a comparison of version numbers alone would miss.
  write_file(install_dir / "__init__.py", shipped + "# edited\n");
  EXPECT_NE(start_once(home.path()).find("Tavrin Studio: control surface updated to " + version + " at \"" +
                                         install_dir.string() + "\" — Ableton must restart to load it"),
            std::string::npos);
  EXPECT_EQ(read_file(install_dir / "__init__.py"), shipped);

  const std::string third = start_once(home.path());
  EXPECT_NE(third.find("[tavrin_studio_lib::install] Tavrin Studio: control surface already current"),
            std::string::npos)
      << third;
}

TEST(SetupStartup, AnInstallWhoseLibraryCannotBeRememberedStillSucceedsAndSaysSo) {
  TempDir home;
  const fs::path library = test::InstallFixture::make_library(home / "UL");
  // A folder with something in it stands where the settings file belongs, so no file can be opened
  // or renamed into its place. This fails for the root user too, which a read-only file would not.
  fs::create_directories(home / "data" / "com.vantor.tavrin-studio" / "install-target.json" / "blocked");
  auto installed = cli(home.path(), "install_bridge", nlohmann::json{{"targetRoot", library.string()}}.dump());
  // The failed save is only a warning: the exit code stays 0 and the text goes to the error
  // stream, so standard output still parses as JSON.
  EXPECT_EQ(installed.exit_code, 0) << installed.out;
  EXPECT_EQ(nlohmann::json::parse(installed.out)["installed_dir"], (library / "Remote Scripts" / "Tavrin").string());
  EXPECT_NE(installed.err.find("[tavrin_studio_lib::install] Tavrin Studio: could not remember install location: "
                               "[INSTALL_PREFS_WRITE] Saving the install settings"),
            std::string::npos)
      << installed.err;

  fs::create_directories(home / "Empty");
  // A refusal ends with exit code 1 and gives its reason on standard output. The folder must stay
  // empty, so the check has to come before the first write.
  auto refused = cli(home.path(), "install_bridge", nlohmann::json{{"targetRoot", (home / "Empty").string()}}.dump());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.out.starts_with("That folder does not look like an Ableton User Library — it has none of "))
      << refused.out;
  EXPECT_TRUE(fs::is_empty(home / "Empty"));
}

TEST(SetupStartup, EveryStartRecordsTheProgramAndTheSwitchKeepsIt) {
  TempDir home;
  const fs::path data = home / "data" / "com.vantor.tavrin-studio";
  const fs::path file = data / "launch-with-ableton.json";
  // No start has happened in this home, so there is no file yet, and the switch reads as on.
  EXPECT_EQ(cli(home.path(), "get_open_with_ableton", "{}").out, "true\n");

  start_once(home.path());
  // The expected path has its links resolved, because the recorded one is compared character by
  // character.
  const std::string exe = fs::canonical(TAVRIN_TESTHOOKS_PATH).string();
  const std::string first = "{\n  \"exe\": \"" + exe + "\",\n  \"open_with_ableton\": true\n}";
  EXPECT_EQ(read_file(file), first);

  // The command answers with the new value and must keep the recorded exe, which it was not given.
  EXPECT_EQ(cli(home.path(), "set_open_with_ableton", R"({"enabled":false})").out, "false\n");
  EXPECT_EQ(read_file(file), "{\n  \"exe\": \"" + exe + "\",\n  \"open_with_ableton\": false\n}");
  EXPECT_EQ(cli(home.path(), "get_open_with_ableton", "{}").out, "false\n");
  // The next start rewrites the path and keeps the choice.
  start_once(home.path());
  EXPECT_EQ(cli(home.path(), "get_open_with_ableton", "{}").out, "false\n");

  // The file has to go first, since create_directories cannot make a folder below a regular file.
  fs::remove(file);
  fs::create_directories(file / "blocked");
  auto failed = cli(home.path(), "set_open_with_ableton", R"({"enabled":true})");
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(failed.out.starts_with(
      "[SETTINGS_WRITE] Saving the open-with-Ableton setting: Could not save the launch setting: "))
      << failed.out;
}

}  // namespace
}  // namespace tavrin::setup

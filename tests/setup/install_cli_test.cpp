// First-run setup state and install targets through tavrin-cli, against fixture homes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "setup/install_fixture.hpp"

namespace tavrin::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::InstallFixture;
using tavrin::test::read_file;
using tavrin::test::run_process;
using tavrin::test::write_file;

// Runs the real command line program as a child process for each command. Nothing stays in memory
// between two calls, so whatever a later command knows must have come from files under the
// fixture's folder.
struct CliInstall : ::testing::Test {
  InstallFixture fx;

  // XDG_DATA_HOME is the parent of fx.app_data. The program and the fixture therefore use the same
  // settings folder, which lets tests plant or read install-target.json directly.
  tavrin::test::ProcessResult cli(const std::string& command, const std::string& args = "{}") {
    return run_process({TAVRIN_CLI_PATH, "invoke", command, args},
                       {"HOME=" + fx.home.string(), "XDG_DATA_HOME=" + (fx.root / "data").string(),
                        "XDG_CONFIG_HOME=" + (fx.home / ".config").string()});
  }
  // The exit code is checked with EXPECT because ASSERT can't be used in a function that returns a
  // value. If the output isn't JSON, parse throws and the test fails there.
  nlohmann::json detect() {
    auto result = cli("detect_bridge_install_targets");
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    return nlohmann::json::parse(result.out);
  }
  static std::vector<std::string> paths(const nlohmann::json& detection) {
    std::vector<std::string> out;
    for (const auto& c : detection["candidates"]) out.push_back(c["path"]);
    return out;
  }
};

// The preference file names the parent folder with "&amp;", and the candidate is that folder
// decoded with "User Library" added. The default library under the home follows, although it
// doesn't exist.
TEST_F(CliInstall, LibraryCfgWithAnEscapedAmpersandComesFirst) {
  auto library = InstallFixture::make_library(fx.root / "Drums & Bass/User Library");
  fx.add_library_cfg("Live 12.1.5", (fx.root / "Drums &amp; Bass").string(), 1s);
  // Dated now, and so newer than the valid entry of one second ago. If the name without a blank
  // were accepted, "/ignored" would lead the list.
  fx.add_library_cfg("Live11", "/ignored", 0s);
  write_file(fx.root / "linked/Preferences/Library.cfg", test::library_cfg("/linked"));
  // The preference folder "Live 12" is a symbolic link to a tree with a well-formed file in it,
  // and "/linked" must still not appear among the candidates.
  fs::create_directory_symlink(fx.root / "linked", fx.live_prefs("Live 12"));

  auto detection = detect();
  const std::string fallback = (fx.home / "Music/Ableton/User Library").string();
  EXPECT_EQ(paths(detection), (std::vector<std::string>{library.string(), fallback}));
  EXPECT_EQ(detection["recommended"], library.string());
  EXPECT_EQ(detection["candidates"][0]["exists"], true);
  // The shipped copy in the build tree's resources carries a version.
  EXPECT_TRUE(detection["script_version"].is_string());
}

TEST_F(CliInstall, NothingFoundOffersTheDefaultLibraryEvenWhenMissing) {
  auto result = cli("detect_bridge_install_targets");
  ASSERT_EQ(result.exit_code, 0) << result.out;
  const std::string fallback = (fx.home / "Music/Ableton/User Library").string();
  // ordered_json keeps keys in the order they were printed. Plain nlohmann::json sorts them by
  // name, which would make the comparison below meaningless.
  auto detection = nlohmann::ordered_json::parse(result.out);
  std::vector<std::string> keys;
  for (const auto& item : detection.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"candidates", "recommended", "installed_dir",
                                            "unavailable_remembered_root", "script_version",
                                            "installed_script_version", "replaced_at_startup",
                                            "repair_failed_at_startup"}));
  EXPECT_TRUE(detection["replaced_at_startup"].is_null());  // nothing was replaced at this start
  EXPECT_TRUE(detection["repair_failed_at_startup"].is_null());
  // Comparing the dumped text also fixes the key order inside a candidate, path before exists.
  EXPECT_EQ(detection["candidates"].dump(), "[{\"path\":\"" + fallback + "\",\"exists\":false}]");
  EXPECT_EQ(detection["recommended"], fallback);
  EXPECT_TRUE(detection["installed_dir"].is_null());
  EXPECT_TRUE(detection["unavailable_remembered_root"].is_null());
}

// The folder configured in user-dirs.dirs comes first, with $HOME expanded. The library under
// plain "Music" stays in the list as a second choice.
TEST_F(CliInstall, TheDesktopsMusicFolderGivesTheDefaultLibrary) {
  write_file(fx.home / ".config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
  EXPECT_EQ(paths(detect()), (std::vector<std::string>{(fx.home / "Musik/Ableton/User Library").string(),
                                                        (fx.home / "Music/Ableton/User Library").string()}));
}

// The first call finds no file and answers false. The last one is a new process, so its true can
// only come from the file written in between.
TEST_F(CliInstall, CompletingOnboardingWritesTheFourLineFile) {
  EXPECT_EQ(cli("is_onboarding_complete").out, "false\n");
  auto done = cli("complete_onboarding");
  ASSERT_EQ(done.exit_code, 0) << done.out;
  EXPECT_EQ(done.out, "null\n");
  EXPECT_EQ(read_file(fx.app_data / "install-target.json"),
            "{\n  \"library_root\": null,\n  \"onboarding_complete\": true\n}");
  EXPECT_EQ(cli("is_onboarding_complete").out, "true\n");
}

// Both copies of the repeated key say true, so a parser that took either one would report true.
// The answer false shows that the whole file was dropped, and the null remembered root shows that
// library_root went with it.
TEST_F(CliInstall, APrefsFileWithARepeatedKeyReadsAsTheDefaults) {
  write_file(fx.app_data / "install-target.json",
             "{\n  \"library_root\": \"/a/User Library\",\n  \"onboarding_complete\": true,\n"
             "  \"onboarding_complete\": true\n}");
  EXPECT_EQ(cli("is_onboarding_complete").out, "false\n");
  EXPECT_TRUE(detect()["unavailable_remembered_root"].is_null());
}

TEST_F(CliInstall, AFailedSaveIsTheCommandsError) {
  // A folder with something in it takes the place of the settings file, so the finished file can't
  // be moved there. The coded message is printed on standard output, with exit code 1.
  fs::create_directories(fx.app_data / "install-target.json" / "blocked");
  auto result = cli("complete_onboarding");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.out.starts_with("[INSTALL_PREFS_WRITE] Saving the install settings “install-target.json”:"))
      << result.out;
}

// Follows one installation through separate processes: install, detect, read the saved settings,
// then ask for the status. Each step relies on what the install left on disk.
TEST_F(CliInstall, InstallsTheShippedControlSurfaceAndFindsItAfterwards) {
  auto library = InstallFixture::make_library(fx.home / "Music/Ableton/User Library");
  const std::string args = nlohmann::json{{"targetRoot", library.string()}}.dump();
  auto installed = cli("install_bridge", args);
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
  auto reply = nlohmann::json::parse(installed.out);
  const std::string install_dir = (library / "Remote Scripts/Tavrin").string();
  EXPECT_EQ(reply["installed_dir"], install_dir);
  EXPECT_TRUE(reply["files"].size() >= 1u && reply["removed"].empty());
  // Checked on the raw text, because the parsed reply no longer shows which key was printed first.
  EXPECT_TRUE(installed.out.starts_with("{\"installed_dir\":"));

  auto detection = detect();
  EXPECT_EQ(detection["installed_dir"], install_dir);
  // The installed copy must report the same version as the shipped one, which shows that the
  // version is readable from the copied files.
  EXPECT_EQ(detection["installed_script_version"], detection["script_version"]);
  // Installing also remembers the chosen library, so a later start can find it without asking
  // again.
  EXPECT_EQ(nlohmann::json::parse(read_file(fx.app_data / "install-target.json"))["library_root"], library.string());

  auto status = cli("is_remote_script_installed", args);
  // dump() puts the version in JSON quotes, so the whole reply can be compared as text, including
  // its key order and final newline.
  EXPECT_EQ(status.out, "{\"installed\":true,\"install_dir\":\"" + install_dir + "\",\"script_version\":" +
                            detection["script_version"].dump() + "}\n");

  // A missing argument is refused with exit code 1 and a message that names both the command and
  // the key.
  auto refused = cli("install_bridge", "{}");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out,
            "invalid args `targetRoot` for command `install_bridge`: command install_bridge missing required key "
            "targetRoot\n");
}

}  // namespace
}  // namespace tavrin::setup

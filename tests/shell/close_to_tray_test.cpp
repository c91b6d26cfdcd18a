/*
 * Exercises the keep-in-tray setting from its JSON file up to the commands that read and change
 * it. Direct tests call save and load on a local flag; the fixture goes through a dispatcher, with
 * the flag held in managed state and the file in a temporary data folder. In both, the file and
 * the flag have to agree: a save that fails leaves the flag as it was. A last test covers the
 * switch that turns the Serum preset observer off.
 */
#include "shell/close_to_tray.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/serum_preset_observer.hpp"
#include "capture/app_state.hpp"
#include "commands/args.hpp"
#include "shell/managed_state.hpp"
#include "support/test_support.hpp"

namespace tavrin::close_to_tray {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// The "data" folder does not exist at first, so save has to create it. The second save replaces
// the first file's content, and no temporary file may remain beside it.
TEST(CloseToTray, SavedFileHasTheExactTwoSpaceLayoutAndSetsTheFlag) {
  TempDir dir;
  CloseToTray flag;
  ASSERT_TRUE(CloseToTray::save(flag, dir / "data", true));
  EXPECT_EQ(read_file(dir / "data" / SETTINGS_FILE), "{\n  \"keep_in_tray\": true\n}");
  EXPECT_TRUE(flag.enabled);
  ASSERT_TRUE(CloseToTray::save(flag, dir / "data", false));
  EXPECT_EQ(read_file(dir / "data" / SETTINGS_FILE), "{\n  \"keep_in_tray\": false\n}");
  EXPECT_FALSE(flag.enabled);
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "close-to-tray.json.tmp"));
}

// Extra keys and surrounding white space are accepted. The string "true", an array, an empty file
// or text after the object all count as off.
TEST(CloseToTray, LoadTurnsOnOnlyForAValidObjectWithTrue) {
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {
      {"{\n  \"keep_in_tray\": true\n}", true},
      {R"({"keep_in_tray": true, "other": [1, 2]})", true},
      {" {\"keep_in_tray\":true} \n", true},
      {R"({"keep_in_tray": false})", false},
      {R"({"keep_in_tray": "true"})", false},
      {R"({})", false},
      {"", false},
      {R"({"keep_in_tray": true} x)", false},
      {"[true]", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / SETTINGS_FILE, c.text);
    CloseToTray flag;
    // Starting from the opposite value shows that load really sets the flag; a load that did
    // nothing would fail every row.
    flag.enabled = !c.expected;
    CloseToTray::load(flag, dir.path());
    EXPECT_EQ(flag.enabled, c.expected) << c.text;
  }
  TempDir empty;
  CloseToTray flag;
  flag.enabled = true;
  CloseToTray::load(flag, empty.path());
  EXPECT_FALSE(flag.enabled);  // no file: off
}

// A regular file named "blocker" stands where a parent folder is needed, so creating the folder
// fails. The flag must then keep its old value, or the running program would disagree with the
// disk.
TEST(CloseToTray, AFailedSaveKeepsTheOldFlag) {
  TempDir dir;
  write_file(dir / "blocker", "a file where the folder should be");
  CloseToTray flag;
  flag.enabled = true;
  auto saved = CloseToTray::save(flag, dir / "blocker" / "data", false);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not create the app data folder: ")) << saved.error();
  EXPECT_TRUE(flag.enabled);
}

// The dispatcher's context needs an event sink; these tests do not look at events, so this one
// drops them.
struct NullEvents : commands::EventSink {
  void emit(std::string_view, std::string) override {}
};

struct KeepInTrayCommands : ::testing::Test {
  TempDir home;
  AppState app;
  NullEvents events;
  // Tasks run at once on the calling thread, which lets call() read its reply as soon as dispatch
  // returns.
  commands::Dispatcher dispatcher{{app, events}, [](std::function<void()> task) { task(); }};
  std::shared_ptr<CloseToTray> flag;

  void SetUp() override {
    shell::manage(std::make_shared<CloseToTray>(), "CloseToTray");
    // The flag is fetched back from managed state, so the tests look at the object the lookup
    // hands out. Resetting it gives each test the same start, whatever an earlier one left there.
    flag = *shell::managed<CloseToTray>("CloseToTray", "flag", "test");
    flag->enabled = false;
    // Sends the app data folder into this test's temporary home, where settings() looks for the
    // file. TearDown removes the variable again so that later tests do not inherit a deleted
    // folder.
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    register_close_to_tray_commands(dispatcher);
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  // Returns the command's reply as a value. This relies on the inline task runner above: the
  // callback must have filled reply before it is dereferenced.
  commands::CommandResult call(std::string_view name, std::string_view args) {
    std::optional<commands::CommandResult> reply;
    EXPECT_TRUE(dispatcher.dispatch(name, args, [&](commands::CommandResult r) { reply = std::move(r); }));
    return *reply;
  }
  std::filesystem::path settings() const { return home.path() / "com.vantor.tavrin-studio" / SETTINGS_FILE; }
};

TEST_F(KeepInTrayCommands, SetWritesTheFileAndGetAnswersTheNewValue) {
  EXPECT_EQ(call("get_keep_in_tray", "{}")->body, "false");
  EXPECT_EQ(call("set_keep_in_tray", R"({"enabled":true})")->body, "true");
  EXPECT_EQ(read_file(settings()), "{\n  \"keep_in_tray\": true\n}");
  EXPECT_EQ(call("get_keep_in_tray", "{}")->body, "true");
}

// Arguments are checked before anything is stored: a wrong type must leave neither a file nor a
// changed flag. A wrong type and a missing key have different message endings.
TEST_F(KeepInTrayCommands, BadArgumentsChangeNothing) {
  auto wrong = call("set_keep_in_tray", R"({"enabled":"yes"})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message,
            "invalid args `enabled` for command `set_keep_in_tray`: invalid type: string \"yes\", expected a boolean");
  EXPECT_FALSE(std::filesystem::exists(settings()));
  EXPECT_FALSE(flag->enabled);

  auto no_body = call("send_desktop_notification", R"({"title":"Plan"})");
  EXPECT_EQ(no_body.error().message,
            "invalid args `body` for command `send_desktop_notification`: "
            "command send_desktop_notification missing required key body");
}

// A file occupies the app's folder name, so the save behind the command fails. The caller gets a
// coded message and the flag stays off.
TEST_F(KeepInTrayCommands, AnUnwritableFolderGivesACodedSettingsWriteError) {
  write_file(home / "com.vantor.tavrin-studio", "a file, not a folder");
  auto failed = call("set_keep_in_tray", R"({"enabled":true})");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("[SETTINGS_WRITE")) << failed.error().message;
  EXPECT_NE(failed.error().message.find("Saving the keep-in-tray setting"), std::string::npos);
  EXPECT_FALSE(flag->enabled);
}

// The comparison is exact, with no trimming and no change of case: " 1" and "TRUE" leave the
// observer on, as does a missing value.
TEST(SerumPresetObserver, OnlyExactOneOrTrueSwitchesItOff) {
  using serum_preset_observer::disabled_by;
  EXPECT_TRUE(disabled_by("1"));
  EXPECT_TRUE(disabled_by("true"));
  for (std::string_view other : {"TRUE", "yes", " 1", "1 ", "0", "", "True"}) EXPECT_FALSE(disabled_by(other)) << other;
  EXPECT_FALSE(disabled_by(std::nullopt));
}

}  // namespace
}  // namespace tavrin::close_to_tray

/*
 * Covers the small settings file that holds the chosen library folder and whether onboarding is
 * complete. Parsing and serializing are tested on plain text, then loading and saving on a
 * fixture's app data folder. Loading has no error path: whatever can't be read or parsed gives the
 * defaults. Saving keeps the field it isn't changing, and reports a failure as a message that
 * starts with a code in brackets.
 */
#include "setup/install_prefs.hpp"

#include <gtest/gtest.h>

#include "setup/install_fixture.hpp"

namespace tavrin::setup {
namespace {

namespace fs = std::filesystem;
using test::InstallFixture;
using tavrin::test::read_file;
using tavrin::test::write_file;

// Missing keys take their defaults and unknown keys are ignored, but one wrong part rejects the
// whole text. A repeated key counts as wrong even when it is unknown, as with "x". Null is allowed
// for library_root and not for onboarding_complete.
TEST(InstallPrefsParse, AcceptsOnlyWellFormedPrefs) {
  struct Case {
    const char* text;
    std::optional<std::string> root;  // expected root when accepted
    bool complete;
    bool accepted;
  };
  // An array is read by position, first the root and then the flag, and may stop early. So ["/a"]
  // is accepted, [true] fails because a flag stands where the root belongs, and a third element is
  // refused.
  const std::vector<Case> cases = {
      {"{}", std::nullopt, false, true},
      {"{\"onboarding_complete\": true}", std::nullopt, true, true},
      {"{\"library_root\": \"/m/UL\", \"onboarding_complete\": false}", "/m/UL", false, true},
      {"{\"library_root\": null}", std::nullopt, false, true},
      {"{\"extra\": {\"deep\": [1, {\"x\": null}]}, \"library_root\": \"/a\"}", "/a", false, true},
      {" \n{\"onboarding_complete\": true}\n\t", std::nullopt, true, true},
      {"[\"/a\", true]", "/a", true, true},
      {"[\"/a\"]", "/a", false, true},
      {"[]", std::nullopt, false, true},
      {"not json", {}, false, false},
      {"{\"onboarding_complete\": true, \"onboarding_complete\": true}", {}, false, false},
      {"{\"x\": 1, \"x\": 2}", {}, false, false},
      {"{\"onboarding_complete\": true} x", {}, false, false},
      {"{\"onboarding_complete\": null}", {}, false, false},
      {"{\"onboarding_complete\": \"true\"}", {}, false, false},
      {"{\"onboarding_complete\": 1}", {}, false, false},
      {"{\"library_root\": 5}", {}, false, false},
      {"{\"library_root\": {}}", {}, false, false},
      {"[\"/a\", true, 1]", {}, false, false},
      {"[true]", {}, false, false},
      {"\"text\"", {}, false, false},
      {"", {}, false, false},
  };
  for (const auto& c : cases) {
    auto prefs = parse_install_prefs(c.text);
    ASSERT_EQ(prefs.has_value(), c.accepted) << c.text;
    // A rejected text has no fields to compare.
    if (!prefs) continue;
    EXPECT_EQ(prefs->library_root, c.root) << c.text;
    EXPECT_EQ(prefs->onboarding_complete, c.complete) << c.text;
  }
}

TEST(InstallPrefsFile, IsFourLinesWithoutFinalNewline) {
  EXPECT_EQ(serialize_install_prefs({}), "{\n  \"library_root\": null,\n  \"onboarding_complete\": false\n}");
  EXPECT_EQ(serialize_install_prefs({"/m/Ä \"q\"\\", true}),
            "{\n  \"library_root\": \"/m/Ä \\\"q\\\"\\\\\",\n  \"onboarding_complete\": true\n}");
}

// Each save loads the current file, changes its own field and writes both back. Saving from blank
// settings instead would lose the flag in the first half of this test and the root in the second.
TEST(InstallPrefsFile, OnboardingAndRootKeepEachOther) {
  InstallFixture fx;
  auto places = fx.places();
  EXPECT_FALSE(load_install_prefs(places).onboarding_complete);

  ASSERT_TRUE(complete_onboarding(places));
  ASSERT_TRUE(remember_library_root(places, "/music/User Library"));
  EXPECT_EQ(read_file(fx.app_data / "install-target.json"),
            "{\n  \"library_root\": \"/music/User Library\",\n  \"onboarding_complete\": true\n}");
  // The new text goes through a temporary file beside the target, which must be gone after a
  // successful save.
  EXPECT_FALSE(fs::exists(fx.app_data / "install-target.json.tmp"));

  // This file lacks the onboarding key, so completing has to add the flag and still keep "/x".
  write_file(fx.app_data / "install-target.json", "{\"library_root\": \"/x\"}");
  ASSERT_TRUE(complete_onboarding(places));
  auto prefs = load_install_prefs(places);
  EXPECT_EQ(prefs.library_root, "/x");
  EXPECT_TRUE(prefs.onboarding_complete);
}

TEST(InstallPrefsFile, UnreadableFilesReadAsDefaultsAndAreReplaced) {
  InstallFixture fx;
  auto places = fx.places();
  // Both texts say that onboarding is complete, so a false result proves that the file was dropped
  // as a whole. The first repeats a key, the second holds a byte that isn't valid UTF-8.
  for (std::string bad : {"{\"library_root\": \"/x\", \"library_root\": \"/y\", \"onboarding_complete\": true}",
                          "{\"library_root\": \"/x\xff\", \"onboarding_complete\": true}"}) {
    write_file(fx.app_data / "install-target.json", bad);
    auto prefs = load_install_prefs(places);
    EXPECT_FALSE(prefs.onboarding_complete);
    EXPECT_FALSE(prefs.library_root);
  }
  // The second bad text is still on disk here. The save starts from the defaults, so the root is
  // null and nothing of "/x" is carried over.
  ASSERT_TRUE(complete_onboarding(places));
  EXPECT_EQ(read_file(fx.app_data / "install-target.json"),
            "{\n  \"library_root\": null,\n  \"onboarding_complete\": true\n}");

  // A folder where the file should be reads as the defaults too.
  fs::remove(fx.app_data / "install-target.json");
  fs::create_directories(fx.app_data / "install-target.json");
  EXPECT_FALSE(load_install_prefs(places).onboarding_complete);
}

TEST(InstallPrefsFile, SaveFailuresAreCoded) {
  InstallFixture fx;
  InstallPlaces unresolved = fx.places();
  // app_data_dir holds either a path or the reason why there is none. Saving appends that reason
  // to its message, while loading just returns the defaults.
  unresolved.app_data_dir = std::unexpected(std::string("no data folder"));
  EXPECT_EQ(complete_onboarding(unresolved).error(), "[APP_DATA_DIR] Finding Tavrin's settings folder: no data folder");
  EXPECT_FALSE(load_install_prefs(unresolved).onboarding_complete);

  // The settings folder's parent is a file.
  write_file(fx.root / "data", "");
  // With a plain file at "data", the settings folder below it can't be created. The save fails at
  // that earlier step, and its text differs from that of a failed file save.
  auto blocked = complete_onboarding(fx.places());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("[INSTALL_PREFS_WRITE] Creating Tavrin's settings folder “com.vantor.tavrin-studio”:"))
      << blocked.error();

  // A folder in the file's place cannot be replaced; nothing is left behind.
  fs::remove(fx.root / "data");
  // The settings folder itself can be used this time, so the failure comes at the last step, when
  // the file would take its final name.
  fs::create_directories(fx.app_data / "install-target.json" / "inner");
  auto refused = complete_onboarding(fx.places());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("[INSTALL_PREFS_WRITE] Saving the install settings “install-target.json”:"))
      << refused.error();
  EXPECT_FALSE(fs::exists(fx.app_data / "install-target.json.tmp"));
}

}  // namespace
}  // namespace tavrin::setup

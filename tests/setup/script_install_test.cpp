/*
 * Exercises installing the Tavrin remote script into an Ableton User Library, on real files below
 * a temporary folder. write_script_into() copies the listed files and then prunes leftovers, and
 * installed_script_files_differ() judges the result. install_bridge() adds the check of the
 * library folder and remembers it, while auto_repair_installed_script() brings an installed or
 * remembered copy up to date. The remembered library and Live's preference files carry over from
 * one step to the next within a test, so the order of the steps matters.
 */
#include "setup/script_install.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "setup/install_commands.hpp"
#include "setup/install_fixture.hpp"
#include "setup/install_prefs.hpp"
#include "setup/install_targets.hpp"

namespace tavrin::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::InstallFixture;
using tavrin::test::read_file;
using tavrin::test::write_file;

// Serves both as the list to copy and as the list install_bridge() must report, so the order
// counts. "__init__.py" is copied first, which the half-way failure test relies on.
const std::vector<std::string> FILES = {"__init__.py", "surface.py"};

// The members are initialised in this order and each path builds on an earlier one, so they cannot
// be rearranged freely. install_dir is just a path here, and nothing is created at it.
struct ScriptInstall : ::testing::Test {
  InstallFixture fx;
  fs::path shipped = fx.resources / "remote-script" / "Tavrin";
  fs::path library = InstallFixture::make_library(fx.root / "UL" / "User Library");
  fs::path install_dir = library / "Remote Scripts" / "Tavrin";

  // 2.0 is the shipped version the later checks expect. surface.py is a second module that carries
  // no version, so a test can change contents and leave the version alone.
  void SetUp() override {
    fx.ship_script("2.0");
    write_file(shipped / "surface.py", "class Surface: pass\n");
  }
};

TEST_F(ScriptInstall, CopiesProvesAndPrunesWhatAnOlderVersionLeft) {
  // Sets up one of each kind of leftover: an outdated module, another file, a Python cache, a
  // subfolder and two links. Plain files and the cache go, while the other subfolder and the
  // unlisted link stay.
  write_file(install_dir / "__init__.py", "SCRIPT_VERSION = \"1.0\"\n");
  write_file(install_dir / "old.py", "");
  write_file(install_dir / "settings.json", "{}");
  write_file(install_dir / "__pycache__" / "x.pyc", "");
  write_file(install_dir / "extra" / "kept.py", "");
  write_file(fx.root / "outside.py", "precious");
  fs::create_symlink(fx.root / "outside.py", install_dir / "surface.py");  // replaced, never written through
  fs::create_symlink(fx.root / "outside.py", install_dir / "linked.py");   // links stay

  // The result names what was pruned, in sorted order. Files that were overwritten, such as
  // "__init__.py", are not in it.
  auto removed = write_script_into(install_dir, shipped, FILES);
  ASSERT_TRUE(removed) << removed.error();
  // The underscore sorts before lower-case letters.
  EXPECT_EQ(*removed, (std::vector<std::string>{"__pycache__", "old.py", "settings.json"}));
  EXPECT_FALSE(fs::exists(install_dir / "old.py"));
  EXPECT_FALSE(fs::exists(install_dir / "settings.json"));
  EXPECT_EQ(read_file(install_dir / "__init__.py"), read_file(shipped / "__init__.py"));
  EXPECT_EQ(read_file(install_dir / "surface.py"), read_file(shipped / "surface.py"));
  EXPECT_FALSE(fs::is_symlink(install_dir / "surface.py"));
  // Had the copy been written through the link, this outside file would now hold the shipped
  // module.
  EXPECT_EQ(read_file(fx.root / "outside.py"), "precious");
  EXPECT_TRUE(fs::exists(install_dir / "extra" / "kept.py"));
  EXPECT_TRUE(fs::is_symlink(install_dir / "linked.py"));
  // linked.py is still there, yet a link is not counted as an extra module, so the copy passes as
  // identical.
  EXPECT_FALSE(installed_script_files_differ(install_dir, shipped, FILES));

  // An identical copy without a cache: nothing to remove.
  EXPECT_EQ(write_script_into(install_dir, shipped, FILES).value(), std::vector<std::string>{});
}

TEST_F(ScriptInstall, ALinkedCacheIsRemovedAsALinkNeverEmptied) {
  write_file(fx.root / "home-like" / "precious.txt", "keep");
  fs::create_directories(install_dir);
  // The cache is removed with its contents when it is a real folder. Following a link while doing
  // so would delete files outside the library.
  fs::create_directory_symlink(fx.root / "home-like", install_dir / "__pycache__");

  auto removed = write_script_into(install_dir, shipped, FILES);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, std::vector<std::string>{"__pycache__"});
  // symlink_status looks at the link itself. A plain exists() follows it and would also say no for
  // a link left behind with a missing target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(install_dir / "__pycache__")));
  EXPECT_EQ(read_file(fx.root / "home-like" / "precious.txt"), "keep");
}

TEST_F(ScriptInstall, ACopyFailingHalfWayKeepsEarlierFilesAndRemovesNothing) {
  // "__init__.py" comes first in the list, so it has already been replaced when surface.py fails.
  write_file(install_dir / "__init__.py", "old");
  write_file(install_dir / "old.py", "");
  fs::create_directories(install_dir / "surface.py" / "blocked");  // a folder where a file must go
  auto failed = write_script_into(install_dir, shipped, FILES);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("[INSTALL_SCRIPT_COPY] Copying the Tavrin script “surface.py”:"))
      << failed.error();
  EXPECT_EQ(read_file(install_dir / "__init__.py"), read_file(shipped / "__init__.py"));
  // Pruning starts only after each listed file has been copied. A failed copy therefore never
  // costs the old install a module it may still need.
  EXPECT_TRUE(fs::exists(install_dir / "old.py"));
}

TEST_F(ScriptInstall, RefusesLinkedOrMisnamedFoldersAndReportsCopyFailures) {
  const std::string refusal =
      "[INSTALL_FOLDER_GUARD] Refusing to write there: the install folder must be a real directory named \"Tavrin\" "
      "inside \"Remote Scripts\".";
  // Kept empty, so anything written through one of the links below would show up in it.
  fs::create_directories(fx.root / "elsewhere");
  fs::create_directories(install_dir.parent_path());
  fs::create_directory_symlink(fx.root / "elsewhere", install_dir);
  EXPECT_EQ(write_script_into(install_dir, shipped, FILES).error(), refusal);
  EXPECT_TRUE(fs::is_empty(fx.root / "elsewhere"));

  // A linked "Remote Scripts" is refused the same way, before anything is made through it.
  fs::remove(install_dir);
  // Removing a link leaves its target alone. With the link gone, "Remote Scripts" is empty and can
  // be removed as well.
  fs::remove(install_dir.parent_path());
  fs::create_directory_symlink(fx.root / "elsewhere", install_dir.parent_path());
  EXPECT_EQ(write_script_into(install_dir, shipped, FILES).error(), refusal);
  EXPECT_TRUE(fs::is_empty(fx.root / "elsewhere"));
  fs::remove(install_dir.parent_path());
  fs::create_directories(install_dir.parent_path());

  // Both levels of the path are checked and case counts: "tavrin" under the right parent is
  // refused, and so is "Tavrin" under "Scripts".
  EXPECT_EQ(write_script_into(library / "Remote Scripts" / "tavrin", shipped, FILES).error(), refusal);
  EXPECT_EQ(write_script_into(library / "Scripts" / "Tavrin", shipped, FILES).error(), refusal);

  fs::remove(install_dir);
  auto missing = write_script_into(install_dir, shipped, {"__init__.py", "gone.py"});
  ASSERT_FALSE(missing);
  // A missing source file adds "/NOT_FOUND" to the code, while the blocked target in the test
  // above gave the plain one.
  EXPECT_TRUE(missing.error().starts_with("[INSTALL_SCRIPT_COPY/NOT_FOUND] Copying the Tavrin script “gone.py”:"))
      << missing.error();
  // What was copied before the failure stays; nothing was pruned.
  EXPECT_TRUE(fs::exists(install_dir / "__init__.py"));
}

TEST_F(ScriptInstall, DifferenceCountsShippedContentsOnly) {
  ASSERT_TRUE(write_script_into(install_dir, shipped, FILES));
  // Neither a text file nor an empty cache folder makes the copy differ, though the next write
  // would prune both.
  write_file(install_dir / "readme.txt", "");
  fs::create_directories(install_dir / "__pycache__");
  EXPECT_FALSE(installed_script_files_differ(install_dir, shipped, FILES));

  fs::create_directories(install_dir / "pkg.py");  // a folder, whatever its name, is no module
  fs::create_symlink(shipped / "surface.py", install_dir / "linked.py");
  EXPECT_FALSE(installed_script_files_differ(install_dir, shipped, FILES));
  // A real .py file that is not shipped does count: it is a module the shipped script does not
  // have.
  write_file(install_dir / "extra.py", "");
  EXPECT_TRUE(installed_script_files_differ(install_dir, shipped, FILES));
  fs::remove(install_dir / "extra.py");
  // One added blank is enough. The version in "__init__.py" is unchanged, so the contents must be
  // what is compared.
  write_file(install_dir / "surface.py", "class Surface: pass \n");
  EXPECT_TRUE(installed_script_files_differ(install_dir, shipped, FILES));
  // A missing install folder counts as different, so a caller needs no separate check for it.
  fs::remove_all(install_dir);
  EXPECT_TRUE(installed_script_files_differ(install_dir, shipped, FILES));
}

TEST_F(ScriptInstall, InstallBridgeChecksTheRootAndRemembersIt) {
  auto places = fx.places();
  // The text is trimmed before it is judged, so blanks alone are the same as giving nothing.
  EXPECT_EQ(install_bridge(places, "  \t").error(), "No install location given.");
  fs::create_directories(fx.root / "Empty");
  EXPECT_EQ(install_bridge(places, (fx.root / "Empty").string()).error(),
            "That folder does not look like an Ableton User Library — it has none of Presets, Templates, Samples, "
            "Clips, Defaults, Grooves, Remote Scripts. Pick the folder that contains them (it is usually named \"User "
            "Library\").");
  // The refusal comes before anything is created, so a wrongly picked folder is left as it was.
  EXPECT_FALSE(fs::exists(fx.root / "Empty" / "Remote Scripts"));

  // The blank and the newline around the path are trimmed, and the trimmed path is what gets
  // remembered.
  auto result = install_bridge(places, " " + library.string() + "\n");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->installed_dir, install_dir.string());
  EXPECT_EQ(result->files, FILES);
  EXPECT_TRUE(result->removed.empty());
  EXPECT_EQ(result->script_version, "2.0");
  EXPECT_EQ(load_install_prefs(places).library_root, library.string());

  // This takes the library's root, not the install folder, and works out the folder below it.
  auto status = is_remote_script_installed(library.string());
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.install_dir, install_dir.string());
  EXPECT_EQ(status.script_version, "2.0");
  EXPECT_FALSE(is_remote_script_installed((fx.root / "Empty").string()).installed);
  // An empty install folder is no installation, but the reply still names where the script
  // belongs, and the version stays unset.
  fs::create_directories(fx.root / "Bare" / "Remote Scripts" / "Tavrin");
  auto bare = is_remote_script_installed((fx.root / "Bare").string());
  EXPECT_FALSE(bare.installed);
  EXPECT_EQ(bare.install_dir, (fx.root / "Bare" / "Remote Scripts" / "Tavrin").string());
  EXPECT_FALSE(bare.script_version);

  // A settings file that cannot be written does not fail the install.
  fs::remove(fx.app_data / "install-target.json");
  // A folder with something in it stands where the settings file should go, so writing that file
  // fails.
  fs::create_directories(fx.app_data / "install-target.json" / "x");
  EXPECT_TRUE(install_bridge(places, library.string()));

  InstallPlaces unshipped = places;
  // Without the shipped files there is nothing to copy, and the error has its own code, distinct
  // from a failed copy.
  unshipped.resource_dir = fx.root / "no-resources";
  EXPECT_TRUE(install_bridge(unshipped, library.string()).error().starts_with("[INSTALL_RESOURCES] "));
}

TEST_F(ScriptInstall, InstallMakesLivesDefaultLibraryOnlyWhenItIsMissing) {
  auto places = fx.places();
  // Before Live first ran, its default library is offered though it is not there yet.
  const fs::path default_library = fx.home / "Music" / "Ableton" / "User Library";
  // Stops here if detection does not offer the missing folder, since the install below is allowed
  // just because it is the default library.
  ASSERT_EQ(detect_bridge_install_targets(places).recommended, default_library.string());
  // The trailing slash must not keep the path from being recognised as the recommended one.
  auto result = install_bridge(places, default_library.string() + "/");
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(installed_script_files_differ(default_library / "Remote Scripts" / "Tavrin", shipped, FILES));
  // The install created "Remote Scripts", one of the folders a User Library is known by, so the
  // new folder now passes the check by itself.
  EXPECT_TRUE(looks_like_user_library(default_library));

  // Any other missing folder is refused, and nothing is made there.
  const fs::path typo = fx.home / "Musc" / "User Library";
  // One letter is missing from "Music". Creating that path would leave a stray library that Live
  // does not use.
  EXPECT_TRUE(install_bridge(places, typo.string()).error().starts_with("That folder does not look like"));
  EXPECT_FALSE(fs::exists(fx.home / "Musc"));
}

TEST_F(ScriptInstall, RepairTreatsTheCopyDetectionReports) {
  auto places = fx.places();
  // An old or a newer copy in Live's default library, which no preference file names and nothing
  // remembers: either is rewritten, since the script must match the program that speaks to it.
  const fs::path default_library = InstallFixture::make_library(fx.home / "Music" / "Ableton" / "User Library");
  const fs::path default_install = default_library / "Remote Scripts" / "Tavrin";
  // 1.1.1 lies between the two installed versions, so the same repair meets an older copy (1.0.0)
  // and a newer one (2.4.0).
  fx.ship_script("1.1.1");
  struct Case {
    const char* installed;
    std::optional<std::string> replaced_newer;
  };
  for (const Case& c : {Case{"1.0.0", std::nullopt}, Case{"2.4.0", "2.4.0"}}) {
    // The repair in the round before remembered this library. Forgetting it makes the copy be
    // found through Live's default location again.
    fs::remove(fx.app_data / "install-target.json");
    InstallFixture::install_marker(default_library, c.installed);
    ASSERT_EQ(detect_bridge_install_targets(places).installed_dir, default_install.string());
    auto report = auto_repair_installed_script(places);
    EXPECT_TRUE(report.found) << c.installed;
    EXPECT_EQ(report.installed_dir, default_install.string());
    EXPECT_TRUE(report.updated) << c.installed;
    EXPECT_EQ(report.skip_reason, std::nullopt) << c.installed;
    EXPECT_EQ(detect_bridge_install_targets(places).installed_script_version, "1.1.1");
    // Set just when the copy that was overwritten was newer, and it holds that old version: 2.4.0
    // is reported, while 1.0.0 leaves it empty.
    EXPECT_EQ(report.replaced_newer, c.replaced_newer) << c.installed;

    // What Settings is told for this run: which newer version went, where, and what replaced it.
    auto reply =
        nlohmann::json::parse(detection_json(detect_bridge_install_targets(places), newer_script_replaced(report)));
    // The reply has the key in both cases, with null when no newer copy was replaced.
    if (c.replaced_newer)
      EXPECT_EQ(reply["replaced_at_startup"], (nlohmann::json{{"installed_dir", default_install.string()},
                                                              {"replaced", "2.4.0"},
                                                              {"shipped", "1.1.1"}}));
    else
      EXPECT_TRUE(reply["replaced_at_startup"].is_null());
  }
}

TEST_F(ScriptInstall, RepairOutcomes) {
  auto places = fx.places();
  // Nothing remembered and no installed copy anywhere: left alone.
  fx.add_library_cfg("Live 12.0", library.parent_path().string(), 1s);
  auto report = auto_repair_installed_script(places);
  EXPECT_FALSE(report.found);
  EXPECT_FALSE(fs::exists(install_dir));

  // An old copy found through Live's preferences is rewritten and its library remembered.
  InstallFixture::install_marker(library, "1.0");
  // A leftover module that the repair must prune, which shows that it does a full install and not
  // just an update of the listed files.
  write_file(install_dir / "stale.py", "");
  report = auto_repair_installed_script(places);
  EXPECT_TRUE(report.found && report.updated);
  EXPECT_EQ(report.script_version, "2.0");
  EXPECT_EQ(report.installed_dir, install_dir.string());
  EXPECT_FALSE(fs::exists(install_dir / "stale.py"));
  // The steps below depend on this: once remembered, the library gets a copy even when none is
  // installed.
  EXPECT_EQ(load_install_prefs(places).library_root, library.string());

  // A second run finds the copy current. It still counts as found and reports its version, but
  // nothing is written.
  report = auto_repair_installed_script(places);
  EXPECT_TRUE(report.found);
  EXPECT_FALSE(report.updated);
  EXPECT_EQ(report.script_version, "2.0");

  // A remembered library gets a fresh copy even after its install folder was deleted.
  fs::remove_all(install_dir);
  report = auto_repair_installed_script(places);
  EXPECT_TRUE(report.updated);
  EXPECT_FALSE(installed_script_files_differ(install_dir, shipped, FILES));

  InstallPlaces unshipped = places;
  unshipped.resource_dir = fx.root / "no-resources";
  // Makes the installed copy differ, so the repair has a reason to write. With the shipped files
  // out of reach it must leave this content alone and say why.
  write_file(install_dir / "surface.py", "changed");
  report = auto_repair_installed_script(unshipped);
  EXPECT_TRUE(report.found);
  EXPECT_EQ(report.installed_dir, install_dir.string());
  EXPECT_TRUE(report.skip_reason->starts_with("[INSTALL_RESOURCES] "));
  EXPECT_EQ(read_file(install_dir / "surface.py"), "changed");

  fs::remove_all(install_dir);
  fs::create_directories(fx.root / "elsewhere");
  // The library is still remembered, but its install folder is now a link, so the repair meets the
  // same refusal as a direct install.
  fs::create_directory_symlink(fx.root / "elsewhere", install_dir);
  report = auto_repair_installed_script(places);
  EXPECT_FALSE(report.updated);
  EXPECT_TRUE(report.skip_reason->starts_with("[INSTALL_FOLDER_GUARD] ")) << *report.skip_reason;
  // Settings is told which copy stayed and why, so it does not promise that a restart rewrites it.
  auto reply = nlohmann::json::parse(
      detection_json(detect_bridge_install_targets(places), std::nullopt, script_repair_failed(report)));
  EXPECT_EQ(reply["repair_failed_at_startup"],
            (nlohmann::json{{"installed_dir", install_dir.string()}, {"reason", *report.skip_reason}}));
  // Without the third argument the key is still there, with null as its value.
  EXPECT_TRUE(nlohmann::json::parse(detection_json(detect_bridge_install_targets(places)))["repair_failed_at_startup"].is_null());

  // A remembered library that is gone, with nothing usable in Live's preferences.
  fs::remove_all(fx.home / "Library");
  // The quotes in the folder name check that the path is escaped in the message: gone "UL" appears
  // as gone \"UL\".
  ASSERT_TRUE(remember_library_root(places, fx.root / "gone \"UL\""));
  report = auto_repair_installed_script(places);
  // A remembered library counts as found even when its folder is gone, but there is then no
  // install folder to name.
  EXPECT_TRUE(report.found);
  EXPECT_FALSE(report.installed_dir);
  EXPECT_EQ(report.skip_reason,
            "Remembered Ableton User Library is missing or moved: \"" + fx.root.path().string() + "/gone \\\"UL\\\"\"");
}

TEST_F(ScriptInstall, RepairLooksAtModulesAndVersionsOnly) {
  auto places = fx.places();
  ASSERT_TRUE(install_bridge(places, library.string()));
  // Kept so that the next repair can be shown not to have touched the file. Comparing contents
  // would not reveal a rewrite with the same bytes.
  const auto installed_at = fs::last_write_time(install_dir / "surface.py");

  // Other extra files are no reason to rewrite; they stay.
  write_file(install_dir / "notes.txt", "mine");
  auto report = auto_repair_installed_script(places);
  EXPECT_TRUE(report.found && !report.updated && !report.skip_reason);
  EXPECT_EQ(read_file(install_dir / "notes.txt"), "mine");
  EXPECT_EQ(fs::last_write_time(install_dir / "surface.py"), installed_at);

  // An extra module is; the rewrite then takes every leftover away.
  write_file(install_dir / "old.py", "");
  // old.py alone is the reason for this rewrite, but pruning does not stop at it: notes.txt, which
  // the run before left in place, goes too.
  report = auto_repair_installed_script(places);
  EXPECT_TRUE(report.updated);
  EXPECT_FALSE(fs::exists(install_dir / "old.py"));
  EXPECT_FALSE(fs::exists(install_dir / "notes.txt"));

  // A shipped copy without a version can never be proven current, so every start rewrites it.
  write_file(shipped / "__init__.py", "# no version here\n");
  // The second round is the telling one: the files already match the shipped ones by then, and the
  // script is rewritten all the same.
  for (int start = 0; start < 2; ++start) {
    report = auto_repair_installed_script(places);
    EXPECT_TRUE(report.updated);
    EXPECT_FALSE(report.script_version);
  }
}

TEST_F(ScriptInstall, RepairFollowsTheLibraryLivesPreferencesName) {
  auto places = fx.places();
  ASSERT_TRUE(install_bridge(places, library.string()));
  auto other = InstallFixture::make_library(fx.root / "Other" / "User Library");
  // The preferences name the folder that contains "User Library", not the library itself, hence
  // the parent path.
  fx.add_library_cfg("Live 12.1", other.parent_path().string());

  // The remembered library still has a current copy, but the one Live's preferences name comes
  // first, and it gets a copy although it had none.
  auto report = auto_repair_installed_script(places);
  EXPECT_TRUE(report.updated);
  EXPECT_EQ(report.installed_dir, (other / "Remote Scripts" / "Tavrin").string());
  EXPECT_FALSE(installed_script_files_differ(other / "Remote Scripts" / "Tavrin", shipped, FILES));
  // The memory moves along with the install, so the next start looks at the new library.
  EXPECT_EQ(load_install_prefs(places).library_root, other.string());
  // Each call is a full repair run. The first one above brought the copy up to date, so these find
  // it and write nothing.
  EXPECT_TRUE(auto_repair_installed_script(places).found);
  EXPECT_FALSE(auto_repair_installed_script(places).updated);
}

}  // namespace
}  // namespace tavrin::setup

// Live under Wine: its prefixes, the libraries its Library.cfg names in Windows paths, and its
// default User Library inside the prefix.
#include "setup/wine_prefixes.hpp"

#include <gtest/gtest.h>

#include "setup/install_fixture.hpp"
#include "setup/install_targets.hpp"
#include "setup/path_text.hpp"

namespace tavrin::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::InstallFixture;
using tavrin::test::write_file;

// A prefix with one Windows user, and a Library.cfg of that user's Live dated `age` before now.
fs::path add_wine_live(const fs::path& prefix, const std::string& user, const std::string& windows_library,
                       std::chrono::seconds age) {
  fs::path cfg = prefix / "drive_c/users" / user / "AppData/Roaming/Ableton/Live 11.3.4/Preferences/Library.cfg";
  write_file(cfg, test::library_cfg(windows_library));
  // Backdates the file, since the order in which libraries are offered follows how recently each
  // Library.cfg was written.
  fs::last_write_time(cfg, fs::file_time_type::clock::now() - age);
  return prefix / "drive_c/users" / user;
}

TEST(WinePaths, WindowsPathsMapThroughThePrefixDrives) {
  InstallFixture fx;
  const fs::path prefix = fx.root / "prefix";
  fs::create_directories(prefix / "drive_c");
  fs::create_directories(fx.root / "samples");
  fs::create_directories(prefix / "drive_c/users/me/Documents");
  fs::create_directories(prefix / "dosdevices");
  // Drive d: leads outside the prefix through its link. There is no c: link yet, so the C: cases
  // below have to fall back on drive_c.
  fs::create_directory_symlink(fx.root / "samples", prefix / "dosdevices" / "d:");
  struct Case {
    const char* windows;
    std::optional<fs::path> unix;
  };
  // Either slash separates parts, and doubled slashes, "." and a trailing separator disappear. No
  // path comes back for a drive without a link (E:), for "..", for a network share, for a path
  // relative to a drive, or for one without a drive letter.
  const std::vector<Case> cases = {
      // Wine opens names without regard to case: Windows casing finds the folders that exist, and a
      // part that matches nothing stays as written.
      {"C:\\Users\\ME\\documents\\Ableton\\", prefix / "drive_c/users/me/Documents/Ableton"},
      {"c:/Lib//./User Library", prefix / "drive_c/Lib/User Library"},
      {"D:\\Packs", fx.root / "samples/Packs"},
      {"E:\\Nowhere", std::nullopt},
      {"C:\\users\\..\\..\\etc", std::nullopt},
      {"\\\\server\\share\\Lib", std::nullopt},
      {"C:relative", std::nullopt},
      {"/home/me/Lib", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wine::unix_path(prefix, c.windows), c.unix) << c.windows;

  // Wine's own link from dosdevices/c: to drive_c names the same folders as drive_c does.
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  // The paths are compared as text, so the answer has to be spelled with drive_c and not with
  // dosdevices/c:.
  EXPECT_EQ(wine::unix_path(prefix, "C:\\USERS\\me"), prefix / "drive_c/users/me");
}

TEST(WinePaths, PrefixesAreTheConfiguredOneTheDefaultAndThoseOfFrontEnds) {
  InstallFixture fx;
  for (const char* folder : {".wine", ".local/share/bottles/bottles/Ableton", "Games/ableton-live",
                             ".local/share/wineprefixes/live"})
    fs::create_directories(fx.home / folder / "drive_c");
  // Without a drive_c inside, a folder under Games is not taken for a prefix.
  fs::create_directories(fx.home / "Games/not-a-prefix");
  fs::create_directories(fx.root / "custom/drive_c");

  // The order is fixed and differs from the one in which the folders were made: the configured
  // prefix, .wine, wineprefixes, bottles, then Games.
  EXPECT_EQ(test::path_texts(wine::prefixes(fx.home, fx.root / "custom")),
            (std::vector<std::string>{(fx.root / "custom").string(), (fx.home / ".wine").string(),
                                      (fx.home / ".local/share/wineprefixes/live").string(),
                                      (fx.home / ".local/share/bottles/bottles/Ableton").string(),
                                      (fx.home / "Games/ableton-live").string()}));
  // Here .wine is both the configured prefix and the default. With the three from front ends that
  // makes 4, not 5.
  EXPECT_EQ(wine::prefixes(fx.home, fx.home / ".wine").size(), 4u) << "the configured prefix is listed once";
  // With no home folder, and a configured prefix that doesn't exist, the list is empty and there
  // is no error.
  EXPECT_EQ(wine::prefixes(std::nullopt, fx.root / "missing").size(), 0u);
}

TEST(WineLive, DetectionFindsLiveInsideAPrefixAndOffersItsLibrary) {
  InstallFixture fx;
  fx.ship_script("1.1.1");
  const fs::path wine = fx.home / ".wine";
  const fs::path bottle = fx.home / ".local/share/bottles/bottles/Live";
  // The ages set the order. The newest file, 5 seconds old, names a drive that doesn't map and is
  // left out, so the one of 10 seconds comes before the one of 600.
  add_wine_live(wine, "me", "C:\\users\\me\\Music\\Ableton", 10s);
  add_wine_live(bottle, "steamuser", "C:/Lib/User Library", 600s);
  add_wine_live(bottle, "other", "D:\\No Drive", 5s);  // names a drive the prefix lacks
  // This user folder has no Library.cfg, and no default library is offered for it below.
  fs::create_directories(wine / "drive_c/users/Public/AppData/Roaming/Ableton");
  fs::create_directories(fx.home / "Games/Some Game/drive_c/users/me/Documents");  // Live never ran there

  // Music\Ableton gains "User Library" at its end, while C:/Lib/User Library, which already ends
  // so, is not doubled.
  EXPECT_EQ(test::path_texts(configured_user_library_candidates(fx.places())),
            (std::vector<std::string>{(wine / "drive_c/users/me/Music/Ableton/User Library").string(),
                                      (bottle / "drive_c/Lib/User Library").string()}));

  const fs::path wine_default = wine / "drive_c/users/me/Documents/Ableton/User Library";
  auto detection = detect_bridge_install_targets(fx.places());
  std::vector<std::string> candidates;
  for (const auto& c : detection.candidates) candidates.push_back(c.path);
  // Configured libraries come first, then the default of each user who has Live settings, then the
  // one in the home folder. The user "other" still gets a default although the configured library
  // was dropped.
  EXPECT_EQ(candidates, (std::vector<std::string>{
                            (wine / "drive_c/users/me/Music/Ableton/User Library").string(),
                            (bottle / "drive_c/Lib/User Library").string(),
                            wine_default.string(),
                            (bottle / "drive_c/users/other/Documents/Ableton/User Library").string(),
                            (bottle / "drive_c/users/steamuser/Documents/Ableton/User Library").string(),
                            (fx.home / "Music/Ableton/User Library").string()}));
  // None of the configured libraries exists on disk yet, so the prefix's default is recommended
  // over them.
  EXPECT_EQ(detection.recommended, wine_default.string()) << "Live under Wine never uses ~/Music";

  InstallFixture::make_library(bottle / "drive_c/Lib/User Library");
  // Once a configured library exists as a folder, it takes over the recommendation, even though
  // its Library.cfg is the older one.
  EXPECT_EQ(detect_bridge_install_targets(fx.places()).recommended, (bottle / "drive_c/Lib/User Library").string());
  // The marker stands for a script installed earlier. Its own version, 1.0.0, is reported, not the
  // shipped 1.1.1.
  InstallFixture::install_marker(wine / "drive_c/users/me/Music/Ableton/User Library", "1.0.0");
  detection = detect_bridge_install_targets(fx.places());
  EXPECT_EQ(detection.installed_dir, (wine / "drive_c/users/me/Music/Ableton/User Library/Remote Scripts/Tavrin").string());
  EXPECT_EQ(detection.installed_script_version, "1.0.0");

  // Live's own default, named through Wine's C: link and in Windows casing, is the prefix's default
  // library: listed once.
  fs::create_directories(wine / "dosdevices");
  fs::create_directory_symlink("../drive_c", wine / "dosdevices" / "c:");
  // Writes over the first Library.cfg of this user; at 1 second old it is now the newest, so its
  // library moves to the front.
  add_wine_live(wine, "me", "C:\\Users\\Me\\Documents\\Ableton\\User Library", 1s);
  detection = detect_bridge_install_targets(fx.places());
  ASSERT_FALSE(detection.candidates.empty());
  EXPECT_EQ(detection.candidates.front().path, wine_default.string());
  // Counts with same_path and not by text, so a second entry for the same folder in another
  // spelling would be caught too.
  EXPECT_EQ(std::count_if(detection.candidates.begin(), detection.candidates.end(),
                          [&](const InstallTarget& c) { return same_path(c.path, wine_default); }),
            1);

}

}  // namespace
}  // namespace tavrin::setup

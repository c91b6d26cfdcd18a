/*
 * Covers how the installer finds folders to offer as a User Library. Values are read from
 * Library.cfg text, turned into candidate paths, and joined by the remembered root and the default
 * locations. One of them is then recommended. The helpers for XML entities, desktop folders and
 * path text are tested on literals, while detection runs on fixture trees whose file dates set the
 * order. Detection offers folders that don't exist too, and marks them so.
 */
#include "setup/install_targets.hpp"

#include <gtest/gtest.h>

#include "setup/install_fixture.hpp"
#include "setup/install_prefs.hpp"
#include "setup/path_text.hpp"
#include "setup/xdg_user_dirs.hpp"

namespace tavrin::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::InstallFixture;
using tavrin::test::write_file;

// "&amp;" has to be decoded last. "&amp;lt;" then ends as "&lt;", whereas decoding it first would
// produce a new "&lt;" that the next step turned into "<". Numeric and upper-case entities are
// left as they are.
TEST(DecodeXmlAttribute, DecodesFiveEntitiesOnceAmpLast) {
  EXPECT_EQ(decode_xml_attribute("a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;"), "a & b <c> \"d\" 'e'");
  EXPECT_EQ(decode_xml_attribute("&amp;lt; &amp;amp; &#38; &AMP;"), "&lt; &amp; &#38; &AMP;");
}

// The search narrows step by step: the first UserLibrary block, a ProjectPath inside it, then the
// Value after that. A part found outside the block, or in the wrong order, gives no result.
TEST(LibraryCfgValue, ReadsOnlyTheFirstUserLibraryBlock) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> value;
  };
  // library_cfg also holds an earlier ProjectPath, "/elsewhere", outside the block, so the plain
  // case already shows that it is passed over. Blanks are trimmed, including the no-break space
  // written as C2 A0, and what remains must be an absolute path.
  const std::vector<Case> cases = {
      {"plain", test::library_cfg("/Volumes/Data/Ableton"), "/Volumes/Data/Ableton"},
      {"ampersand and blanks", test::library_cfg(" \t/m/Drums &amp; Bass\xC2\xA0"), "/m/Drums & Bass"},
      {"value outside block", "<UserLibrary><ProjectPath /></UserLibrary><X Value=\"/a\"/>", std::nullopt},
      {"quote beyond block", "<UserLibrary><ProjectPath Value=\"/a</UserLibrary>\"", std::nullopt},
      {"value before project path", "<UserLibrary Value=\"/a\"><ProjectPath/></UserLibrary>", std::nullopt},
      {"second block ignored",
       "<UserLibrary></UserLibrary><UserLibrary><ProjectPath Value=\"/a\"/></UserLibrary>", std::nullopt},
      {"unclosed block", "<UserLibrary><ProjectPath Value=\"/a\"/>", std::nullopt},
      {"empty", test::library_cfg("  "), std::nullopt},
      {"relative", test::library_cfg("Music/Ableton"), std::nullopt},
      {"tilde", test::library_cfg("~/Music/Ableton"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(library_cfg_value(c.text), c.value) << c.name;
}

TEST(LooksLikeUserLibrary, NeedsOneOfLivesFoldersAsAFolder) {
  InstallFixture fx;
  auto lib = fx.root / "lib";
  EXPECT_FALSE(looks_like_user_library(lib));
  fs::create_directories(lib);
  // Here "Presets" has the right name but is a file, so the folder doesn't qualify until "Remote
  // Scripts" is added as a real folder.
  write_file(lib / "Presets", "a file, not a folder");
  EXPECT_FALSE(looks_like_user_library(lib));
  fs::create_directories(lib / "Remote Scripts");
  EXPECT_TRUE(looks_like_user_library(lib));
  // A link to a library is followed, unlike a linked preference folder, which is ignored when
  // candidates are collected.
  fs::create_directory_symlink(lib, fx.root / "link");
  EXPECT_TRUE(looks_like_user_library(fx.root / "link"));
  EXPECT_FALSE(looks_like_user_library(lib / "Presets"));
}

TEST(ConfiguredCandidates, NewestPreferenceFirstAndOnlyRealLiveFolders) {
  InstallFixture fx;
  fx.add_library_cfg("Live 11.3.4", "/old/Ableton", 3600s);
  // This names the parent with a trailing slash, so "User Library" is added. The next entry
  // already ends in that name and is used as it stands. Both give the same path, which is listed
  // once, ahead of the entry dated an hour ago.
  fx.add_library_cfg("Live 12.1.5", "/new/Ableton/", 10s);
  fx.add_library_cfg("Live 12.1.5", "/new/Ableton/User Library", 5s, false);  // same folder again
  // The folder name is recognised whatever its case and kept as written, so no second "User
  // Library" is added. At 7200 seconds it is the oldest and comes last.
  fx.add_library_cfg("Live 10", "/lower/user library", 7200s, false);
  // This entry and the next have no blank after "Live". They are dated now, so accepting either
  // would put it at the head of the list.
  fx.add_library_cfg("Live", "/no-blank", 0s);
  fx.add_library_cfg("Live11", "/no-blank-either", 0s);
  // A linked folder and a plain file with fitting names must both be skipped, the file without an
  // error that ends the search.
  write_file(fx.root / "elsewhere/Preferences/Library.cfg", test::library_cfg("/linked"));
  fs::create_directory_symlink(fx.root / "elsewhere", fx.live_prefs("Live 12"));
  write_file(fx.live_prefs("Live 9 file"), "a file named like a Live folder");

  EXPECT_EQ(test::path_texts(configured_user_library_candidates(fx.places())),
            (std::vector<std::string>{"/new/Ableton/User Library", "/old/Ableton/User Library", "/lower/user library"}));

  InstallPlaces homeless = fx.places();
  // The preference folders are looked up below the home, so without one there is nothing to
  // search.
  homeless.home.reset();
  EXPECT_TRUE(configured_user_library_candidates(homeless).empty());
}

TEST(DetectInstallTargets, NothingFoundRecommendsTheDefaultLibrary) {
  InstallFixture fx;
  fx.ship_script("1.1.1");
  auto detection = detect_bridge_install_targets(fx.places());
  const std::string fallback = (fx.home / "Music/Ableton/User Library").string();
  // The fixture's music folder is the home's "Music", so both default locations are the same path
  // and are listed once.
  ASSERT_EQ(detection.candidates.size(), 1u);
  EXPECT_EQ(detection.candidates[0].path, fallback);
  EXPECT_FALSE(detection.candidates[0].exists);
  EXPECT_EQ(detection.recommended, fallback);
  EXPECT_EQ(detection.script_version, "1.1.1");
  EXPECT_FALSE(detection.installed_dir);
  EXPECT_FALSE(detection.unavailable_remembered_root);
}

// The list runs from configured folders, newest first, to the remembered root, the music folder's
// default and the home's default. The recommendation is a separate choice and need not be the
// first entry.
TEST(DetectInstallTargets, PrefersAnInstalledCopyAndReportsAVanishedRoot) {
  InstallFixture fx;
  auto plain = InstallFixture::make_library(fx.root / "plain/User Library");
  auto installed = InstallFixture::make_library(fx.root / "installed/User Library");
  InstallFixture::install_marker(installed, "0.9");
  // "plain" is dated later than "installed" and so leads the list. That makes the recommendation
  // below depend on the installed copy and not on the order.
  fx.add_library_cfg("Live 12.0", (fx.root / "plain").string(), 10s);
  fx.add_library_cfg("Live 11.0", (fx.root / "installed").string(), 20s);
  // This folder is never created. It stays in the list as missing and is also reported as the
  // remembered root that is no longer available.
  ASSERT_TRUE(remember_library_root(fx.places(), fx.root / "deleted/User Library"));
  InstallPlaces places = fx.places();
  // Moved away from the home's "Music" so that the two default locations differ and both show up.
  places.music = fx.root / "xdg-music";

  auto detection = detect_bridge_install_targets(places);
  std::vector<std::pair<std::string, bool>> candidates;
  for (const auto& c : detection.candidates) candidates.emplace_back(c.path, c.exists);
  EXPECT_EQ(candidates, (std::vector<std::pair<std::string, bool>>{
                            {plain.string(), true},
                            {installed.string(), true},
                            {(fx.root / "deleted/User Library").string(), false},
                            {(fx.root / "xdg-music/Ableton/User Library").string(), false},
                            {(fx.home / "Music/Ableton/User Library").string(), false}}));
  EXPECT_EQ(detection.recommended, installed.string());
  EXPECT_EQ(detection.installed_dir, (installed / "Remote Scripts/Tavrin").string());
  EXPECT_EQ(detection.installed_script_version, "0.9");
  EXPECT_EQ(detection.unavailable_remembered_root, (fx.root / "deleted/User Library").string());
  EXPECT_FALSE(detection.script_version);  // nothing shipped in this fixture

  // Without an installed copy the first real User Library is offered.
  fs::remove_all(installed / "Remote Scripts");
  // "plain" exists and comes first, so it takes over once no candidate holds an installed copy.
  EXPECT_EQ(detect_bridge_install_targets(places).recommended, plain.string());
}

TEST(XdgUserDirs, ReadsTheMusicEntry) {
  const fs::path home = "/home/p";
  struct Case {
    const char* text;
    std::optional<std::string> music;
  };
  // A value must be in closed quotes and either start with "/" or with "$HOME/" followed by a
  // name. "$HOMEX/a" isn't expanded, a bare "$HOME/" would mean the home itself and is refused,
  // and the key has to match in full, so XDG_MUSICS_DIR doesn't count.
  const std::vector<Case> cases = {
      {"# comment\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n", "/home/p/Musik"},
      {"XDG_MUSIC_DIR=\"/srv/audio\"", "/srv/audio"},
      {"XDG_MUSIC_DIR=\"$HOME/My \\\"Tunes\\\"\"", "/home/p/My \"Tunes\""},
      {"XDG_MUSIC_DIR=\"$HOME/\"", std::nullopt},
      {"XDG_MUSIC_DIR=\"Music\"", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOMEX/a\"", std::nullopt},
      {"XDG_MUSIC_DIR=\"/unclosed", std::nullopt},
      {"XDG_MUSICS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"/b\"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto music = parse_user_dir(c.text, "MUSIC", home);
    EXPECT_EQ(music ? std::optional(music->string()) : std::nullopt, c.music) << c.text;
  }
}

TEST(PathText, ReplacesInvalidUtf8AndComparesByComponents) {
  // The cut-off sequence E2 82 becomes one replacement character, not two, and the complete
  // four-byte character is kept. The literals are split because a "b" right after \xff would be
  // read as a further hex digit.
  EXPECT_EQ(lossy_utf8("a\xff" "b\xe2\x82z\xf0\x9f\x98\x80"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBDz\xf0\x9f\x98\x80");
  // Doubled slashes, "." parts and a trailing slash make no difference. Letter case does, and so
  // does whether the path is absolute.
  EXPECT_TRUE(same_path("/a//b/./c/", "/a/b/c"));
  EXPECT_FALSE(same_path("/a/B", "/a/b"));
  EXPECT_FALSE(same_path("a/b", "/a/b"));
  EXPECT_EQ(trim_unicode("\u3000 x y\u00a0\n"), "x y");
}

}  // namespace
}  // namespace tavrin::setup

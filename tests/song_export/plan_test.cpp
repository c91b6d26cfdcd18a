/*
 * Checks plan(), which turns a list of chosen sets into a preview of the zip or an error text.
 * Most tests build small projects on disk with the fixture helpers, plan one or more sets and
 * compare files, missing references, plug-ins, racks and leftovers. A folder holding "Ableton
 * Project Info" counts as a project; sets elsewhere are loose and take their own folder as the
 * root. Further tests call the helpers for names, library paths and rack flattening directly, and
 * the last one runs over real sets where these are available.
 */
#include "song_export/plan.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sets/als_sound.hpp"
#include "song_export/export_fixture.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using namespace tavrin::song_export;
using namespace tavrin::test;
using namespace tavrin::test::song;

namespace {

// Gives a braced list its type, so that a range-for can loop over several lists of sets.
std::vector<fs::path> paths(std::initializer_list<fs::path> list) { return list; }

}  // namespace

TEST(SongExportPlan, SharedSampleOnceMissingFileOnceWithBothSets) {
  TempDir dir;
  const fs::path root = dir / "Song Project";
  // Marks the folder as a project, which makes B.als in the subfolder Alt belong to the same one
  // as A.als.
  fs::create_directories(root / "Ableton Project Info");
  write_bytes(root / "Samples" / "Imported" / "kick.wav", 1000);
  write_bytes(dir / "elsewhere" / "Vox.aif", 333);
  const std::string kick = (root / "Samples/Imported/kick.wav").string();
  const std::string vox = (dir / "elsewhere" / "Vox.aif").string();
  write_set(root / "A.als", clips_track("Drums", {ref("3", "Samples/Imported/kick.wav", kick),
                                                  ref("3", "Samples/Imported/gone.wav", "/nowhere/gone.wav")}));
  write_set(root / "Alt" / "B.als", clips_track("Drums", {ref("3", "Samples/Imported/kick.wav", kick),
                                                          ref("1", "../../elsewhere/Vox.aif", vox),
                                                          ref("3", "Samples/Imported/gone.wav", "/nowhere/gone.wav")}));
  // Neither set refers to this recording and Old.als is not chosen, so both must be reported as
  // staying out. The set under Backup only adds to a count.
  write_bytes(root / "Samples" / "Recorded" / "take 1.wav", 10);
  write_set(root / "Old.als", "");
  write_set(root / "Backup" / "A [2024-01-01].als", "");

  auto planned = plan(paths({root / "A.als", root / "Alt" / "B.als"}));
  ASSERT_TRUE(planned) << planned.error();
  const auto& p = planned->preview;
  EXPECT_EQ(p.project_name, "Song Project");
  EXPECT_EQ(p.sets, (std::vector<std::string>{"A.als", "Alt/B.als"}));
  ASSERT_EQ(p.files.size(), 2u);
  EXPECT_EQ(p.files[0].zip_path, "Samples/Imported/kick.wav");
  EXPECT_TRUE(p.files[0].in_project);
  EXPECT_EQ(p.files[0].kind, "sample");
  EXPECT_EQ(p.files[0].source, kick);
  // Relative type 1 climbs out of the project: it goes in beside the imported samples.
  EXPECT_EQ(p.files[1].zip_path, "Samples/Imported/Vox.aif");
  EXPECT_FALSE(p.files[1].in_project);
  // 1000 + 333: kick.wav is used by both sets but goes in, and counts, once.
  EXPECT_EQ(p.total_bytes, 1333u);
  // Both sets refer to gone.wav, which gives one entry that names them both.
  ASSERT_EQ(p.missing.size(), 1u);
  EXPECT_EQ(p.missing[0].name, "gone.wav");
  EXPECT_EQ(p.missing[0].written_path, "/nowhere/gone.wav");
  EXPECT_EQ(p.missing[0].sets, (std::vector<std::string>{"A.als", "Alt/B.als"}));
  EXPECT_EQ(p.stays_out.other_sets, (std::vector<std::string>{"Old.als"}));
  EXPECT_EQ(p.stays_out.unused_audio, (std::vector<std::string>{"Samples/Recorded/take 1.wav"}));
  EXPECT_EQ(p.stays_out.backups, 1u);
  // A.als, Alt/B.als and Old.als; the backup is not offered as a choice.
  ASSERT_EQ(p.choices.size(), 3u);

  // ordered_json keeps the order of insertion, where the plain json type would sort the keys and
  // hide a change of order.
  nlohmann::ordered_json json;
  to_json(json, p);
  std::vector<std::string> keys;
  for (auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"projectName", "sets", "choices", "files", "missing", "plugins", "racks",
                                            "staysOut", "totalBytes", "openInLive"}));
  // The key is written with a null value, not left out.
  EXPECT_TRUE(json["openInLive"].is_null());
  // The path is pasted in unescaped, which holds as long as it has no character that JSON escapes.
  EXPECT_EQ(json["files"][0].dump(),
            R"({"name":"kick.wav","source":")" + kick +
                R"(","zipPath":"Samples/Imported/kick.wav","size":1000,"inProject":true,"kind":"sample"})");
}

TEST(SongExportPlan, FailuresStopThePlan) {
  TempDir dir;
  fs::create_directories(dir / "P1" / "Ableton Project Info");
  fs::create_directories(dir / "P2" / "Ableton Project Info");
  write_set(dir / "P1" / "A.als", "");
  write_set(dir / "P2" / "B.als", "");
  // Loose has no project marker, so C.als and Sub/D.als have different folders as their roots and
  // count as two projects.
  write_set(dir / "Loose" / "C.als", "");
  write_set(dir / "Loose" / "Sub" / "D.als", "");
  // A reference without a Path value is what marks a set as Live 10 or older. Beside a good A.als
  // it still stops the whole plan.
  write_set(dir / "P1" / "Old.als", clips_track("T", {legacy_ref("kick.wav")}));
  // Readable XML, but not gzip-compressed as a set has to be.
  write_file(dir / "P1" / "Plain.als", "<?xml version=\"1.0\"?><Ableton/>");
  write_file(dir / "P1" / "A.als.bak", "x");
  write_file(dir / "P1" / "Notes", "x");
  struct Case {
    std::vector<fs::path> sets;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "Choose at least one set to export."},
      {{dir / "P1" / "A.als.bak"}, "That isn't an Ableton set."},
      {{dir / "P1" / "Notes"}, "That isn't an Ableton set."},
      {{dir / "P1" / "Gone.als"}, "Gone.als isn't on disk anymore."},
      {{dir / "P1" / "A.als", dir / "P2" / "B.als"}, "Choose sets from one project. A zip holds one project."},
      {{dir / "Loose" / "C.als", dir / "Loose" / "Sub" / "D.als"},
       "Choose sets from one project. A zip holds one project."},
      {{dir / "P1" / "A.als", dir / "P1" / "Old.als"},
       "Old.als was saved in Live 10 or older. Open it in Live, save it once, then export."},
      {{dir / "P1" / "Plain.als"}, "can't read " + (dir / "P1" / "Plain.als").string() + ": "},
  };
  for (const auto& c : cases) {
    auto planned = plan(c.sets);
    ASSERT_FALSE(planned) << c.expected;
    // Compares only the start, because the error for Plain.als goes on with a detail the test does
    // not fix.
    EXPECT_TRUE(planned.error().starts_with(c.expected)) << planned.error();
  }
}

// Three inputs, two sets: x/.././A.als normalizes to the first path, while a.als stays a set of
// its own. The test needs a file system that tells A.als from a.als, or the second write would
// replace the first.
TEST(SongExportPlan, SetsAreDedupedByNormalizedKeyButNotByLetterCase) {
  TempDir dir;
  fs::create_directories(dir / "P" / "Ableton Project Info");
  // Must exist, since the system resolves "x/.." only through a real folder.
  fs::create_directories(dir / "P" / "x");
  write_set(dir / "P" / "A.als", "");
  write_set(dir / "P" / "a.als", "");
  auto planned = plan(paths({dir / "P" / "A.als", dir / "P" / "x" / ".." / "." / "A.als", dir / "P" / "a.als"}));
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ(planned->preview.sets, (std::vector<std::string>{"A.als", "a.als"}));
  // Both sets count as chosen although one of them was also given in another spelling.
  for (const auto& choice : planned->preview.choices) EXPECT_TRUE(choice.chosen) << choice.name;
}

TEST(SongExportPlan, SetsOfOneFolderAreOneProjectWhateverTheSpelling) {
  TempDir dir;
  fs::create_directories(dir / "P" / "Ableton Project Info");
  write_set(dir / "P" / "A.als", "");
  write_set(dir / "P" / "B.als", "");
  write_set(dir / "Loose" / "C.als", "");
  write_set(dir / "Loose" / "D.als", "");
  // Adds a "." to one path at a time. Comparing parent folders as plain text would see two
  // projects in each of these pairs.
  for (const auto& sets : {paths({dir / "P" / "A.als", dir / "P" / "." / "B.als"}),
                           paths({dir / "P" / "." / "A.als", dir / "P" / "B.als"}),
                           paths({dir / "Loose" / "C.als", dir / "Loose" / "." / "D.als"})}) {
    auto planned = plan(sets);
    ASSERT_TRUE(planned) << planned.error();
    EXPECT_EQ(planned->preview.sets.size(), 2u);
  }
}

TEST(SongExportPlan, LooseFolderOutsideFilesCoreLibraryAndMissingSpellings) {
  TempDir dir;
  const fs::path loose = dir / "Loose";
  // Two different files with one name: the first takes Samples/Imported/snare.wav and the second
  // moves to a numbered subfolder instead of replacing it.
  write_bytes(dir / "one" / "snare.wav", 5);
  write_bytes(dir / "two" / "snare.wav", 7);
  write_bytes(dir / "Live" / "Resources" / "Core Library" / "Samples" / "clap.wav", 9);
  write_bytes(loose / "local.wav", 3);
  write_set(loose / "Sub" / "Hidden.als", "");
  // local.wav is found beside the set through its relative path, as its absolute one does not
  // exist. The references of type 5 and 7 appear neither among the files nor as missing, though
  // /builtin/missing.wav is not there.
  write_set(loose / "Demo.als",
            clips_track("T", {ref("3", "", (dir / "one" / "snare.wav").string()),
                              ref("3", "", (dir / "two" / "snare.wav").string()),
                              ref("1", "local.wav", "/elsewhere/local.wav"),
                              ref("5", "", (dir / "Live/Resources/Core Library/Samples/clap.wav").string()),
                              ref("7", "", "/builtin/missing.wav"),
                              ref("3", "Samples\\Imported\\Lost.WAV", "C:\\Music\\Samples\\Lost.WAV")}));
  // Names the same lost file as Demo.als does, with other slashes and letter case. Both must merge
  // into one entry that keeps the spelling met first.
  write_set(loose / "Other.als", clips_track("T", {ref("3", "", "c:/music/samples/lost.wav")}));
  auto planned = plan(paths({loose / "Demo.als", loose / "Other.als"}));
  ASSERT_TRUE(planned) << planned.error();
  const auto& p = planned->preview;
  // A loose folder has no project name to use, so the first set's name provides it.
  EXPECT_EQ(p.project_name, "Demo Project");
  std::vector<std::string> zips;
  for (const auto& f : p.files) {
    // Nothing counts as being in a project here, not even local.wav, which lies right beside the
    // set.
    zips.push_back(f.zip_path);
    EXPECT_FALSE(f.in_project);
  }
  EXPECT_EQ(zips, (std::vector<std::string>{"Samples/Imported/snare.wav", "Samples/Imported/2/snare.wav",
                                            "Samples/Imported/local.wav"}));
  ASSERT_EQ(p.missing.size(), 1u);
  EXPECT_EQ(p.missing[0].name, "Lost.WAV");
  EXPECT_EQ(p.missing[0].written_path, "C:\\Music\\Samples\\Lost.WAV");
  EXPECT_EQ(p.missing[0].sets, (std::vector<std::string>{"Demo.als", "Other.als"}));
  // A loose folder is listed without its subfolders.
  for (const auto& choice : p.choices) EXPECT_NE(choice.name, "Sub/Hidden.als");
  // local.wav, the only audio file in the folder, is used by Demo.als.
  EXPECT_TRUE(p.stays_out.unused_audio.empty());
}

TEST(SongExportPlan, ProjectNamesAndZipPathsOfOddNames) {
  TempDir dir;
  const fs::path root = dir / "Demo:.";
  fs::create_directories(root / "Ableton Project Info");
  write_bytes(root / "Samples" / "a\\b.wav", 4);
  write_set(root / "Set.als", clips_track("T", {ref("3", "Samples/a\\b.wav", (root / "Samples" / "a\\b.wav").string())}));
  auto planned = plan(paths({root / "Set.als"}));
  ASSERT_TRUE(planned) << planned.error();
  // The colon becomes "_" and the trailing dot is dropped.
  EXPECT_EQ(planned->preview.project_name, "Demo_");
  ASSERT_EQ(planned->preview.files.size(), 1u);
  EXPECT_EQ(planned->preview.files[0].zip_path, "Samples/a_b.wav");
  // Only the path in the zip is changed; the name shown stays as it is on disk.
  EXPECT_EQ(planned->preview.files[0].name, "a\\b.wav");

  write_set(dir / "Loose" / ".als", "");
  auto hidden = plan(paths({dir / "Loose" / ".als"}));
  EXPECT_FALSE(hidden);  // ".als" alone has no extension
}

TEST(SongExportPlan, PluginsPresetsAndRacks) {
  TempDir dir;
  fs::create_directories(dir / "P" / "Ableton Project Info");
  const std::string serum_a = plugin_device("VstPluginInfo", "Serum");
  // The same plug-in in other letter case: it must merge with the first and keep the spelling
  // "Serum".
  const std::string serum_b = plugin_device("VstPluginInfo", "SERUM");
  const std::string pro_q = plugin_device("Vst3PluginInfo", "Pro-Q 3");
  const std::string inner_rack =
      rack("AudioEffectGroupDevice", "AudioEffectBranch", {native_device("Reverb"), pro_q});
  // The inner rack sits in the first chain, after a Reverb that it also contains itself, so
  // flattening meets that device twice.
  const std::string outer_rack = rack("AudioEffectGroupDevice", "AudioEffectBranch",
                                      {native_device("Reverb") + inner_rack, native_device("Compressor2")}, {}, "Bus FX");
  write_set(dir / "P" / "A.als", track("MidiTrack", "Lead", devices(serum_a)) +
                                     track("MidiTrack", "Pad", devices(serum_b)) +
                                     track("AudioTrack", "Bus", devices(outer_rack)));
  write_set(dir / "P" / "B.als", track("AudioTrack", "Bus 2", devices(outer_rack)));
  auto planned = plan(paths({dir / "P" / "A.als", dir / "P" / "B.als"}));
  ASSERT_TRUE(planned) << planned.error();
  const auto& p = planned->preview;
  ASSERT_EQ(p.plugins.size(), 2u);
  // Ordered by name, not by first use: A.als uses Serum before it reaches the Bus track with Pro-Q
  // 3.
  EXPECT_EQ(p.plugins[0].name, "Pro-Q 3");
  EXPECT_EQ(p.plugins[1].name, "Serum");
  EXPECT_EQ(p.plugins[1].format, "VST2");
  EXPECT_EQ(p.plugins[1].tracks, (std::vector<std::string>{"Lead", "Pad"}));
  EXPECT_EQ(p.plugins[0].sets, (std::vector<std::string>{"A.als", "B.als"}));
  // The rack is in both sets but listed once, and the rack nested in it gets no entry of its own.
  ASSERT_EQ(p.racks.size(), 1u);
  EXPECT_EQ(p.racks[0].name, "Bus FX");
  EXPECT_EQ(p.racks[0].tracks, (std::vector<std::string>{"Bus", "Bus 2"}));
  EXPECT_EQ(p.racks[0].sets, (std::vector<std::string>{"A.als", "B.als"}));
  std::vector<std::string> inside;
  for (const auto& d : p.racks[0].devices) inside.push_back(d.name + "/" + d.kind);
  // Nested racks are opened in place, so Pro-Q 3 comes before the device of the second chain. The
  // second Reverb is dropped, and Compressor2 appears under its display name.
  EXPECT_EQ(inside, (std::vector<std::string>{"Reverb/native", "Pro-Q 3/plugin", "Compressor/native"}));
}

TEST(SongExportPlan, SmallRules) {
  struct Safe {
    std::string in, out;
  };
  // Each forbidden or control character becomes one "_", so the six after "c" give six, and U+0085
  // gives one despite its two bytes. Trailing dots are removed before the spaces, which is why
  // "Café.  ." keeps its first dot. A name with nothing left becomes "Song".
  for (const auto& c : std::vector<Safe>{{"Demo:.", "Demo_"},
                                         {"  a/b\\c*?\"<>|  ", "a_b_c______"},
                                         {"...", "Song"},
                                         {"", "Song"},
                                         {"x \u0085y\x07.", "x _y_"},
                                         {"Café.  .", "Café."}})
    EXPECT_EQ(safe_name(c.in), c.out) << c.in;

  struct Core {
    fs::path path;
    bool inside;
  };
  // The folder directly above Core Library decides: "app-resources" passes and letter case is
  // ignored, but a folder in between, or the reverse order, does not count.
  for (const auto& c : std::vector<Core>{{"/Apps/Live/Resources/Core Library/Samples/a.wav", true},
                                         {"/x/app-resources/CORE LIBRARY/a.wav", true},
                                         {"/x/Resources/Packs/Core Library/a.wav", false},
                                         {"/Core Library/Resources/a.wav", false}})
    EXPECT_EQ(in_core_library(c.path), c.inside) << c.path;

  // Duplicates are compared exactly, so "A" is added beside "a".
  std::vector<std::string> list{"a"};
  add_once(list, "a");
  add_once(list, "A");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "A"}));
}

TEST(SongExportPlan, FlattenOpensRacksNestedThousandsDeepWithoutRecursion) {
  using tavrin::als_sound::ChainDevice;
  constexpr size_t DEPTH = 5000;
  ChainDevice innermost{"Deep", "native", "effect", std::nullopt, {}};
  ChainDevice current = innermost;
  // Wraps the rack built so far into a new one, 5000 times, and puts another Deep beside it at
  // each level. Moving matters, as copying would walk the whole nested tree every time.
  for (size_t i = 0; i < DEPTH; ++i) {
    ChainDevice outer{"Rack", "rack", "effect", std::nullopt, {}};
    outer.branches.emplace_back();
    outer.branches[0].push_back(std::move(current));
    outer.branches[0].push_back(ChainDevice{"Deep", "native", "effect", std::nullopt, {}});
    current = std::move(outer);
  }
  std::vector<RackDevice> out;
  add_racks::flatten(current.branches, out);
  // The 5001 Deep devices shrink to one entry, and the racks around them are not listed.
  EXPECT_EQ(out, (std::vector<RackDevice>{{"Deep", "native"}}));
  // Take the tree apart from the inside so its destruction does not recurse either.
  while (!current.branches.empty() && !current.branches[0].empty() && current.branches[0][0].kind == "rack") {
    // The inner rack is moved out to a local first, because assigning to `current` frees the
    // branches that held it. Each step therefore destroys just one shallow level.
    ChainDevice next = std::move(current.branches[0][0]);
    current = std::move(next);
  }
}

// Every real set plans in place or fails with one of the plan's own texts, never a crash.
TEST(SongExportPlan, RealSetsPlanOrFailPlainly) {
  SKIP_WITHOUT_REAL_TESTDATA();
  size_t planned_count = 0, live10 = 0, unreadable = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tavrin::test::real_testdata())) {
    if (!entry.is_regular_file() || entry.path().extension() != ".als") continue;
    auto planned = plan({entry.path()});
    if (planned) {
      ++planned_count;
      // A missing file always names at least one set that refers to it.
      for (const auto& m : planned->preview.missing) EXPECT_FALSE(m.sets.empty());
      continue;
    }
    const std::string& error = planned.error();
    if (error.ends_with(" was saved in Live 10 or older. Open it in Live, save it once, then export.")) {
      ++live10;
      EXPECT_FALSE(error.starts_with("/")) << error;  // named by its zip path, not its full path
    } else {
      ++unreadable;
      EXPECT_TRUE(error.starts_with("can't read ") || error.starts_with("not a readable set: ") ||
                  error.ends_with(" has text Tavrin can't safely rewrite, so it was left alone"))
          << entry.path() << ": " << error;
    }
  }
  // Each outcome has to occur at least once, so a test folder without any sets cannot pass
  // unnoticed.
  EXPECT_GT(planned_count, 0u);
  EXPECT_GT(live10, 0u);
  EXPECT_GT(unreadable, 0u);
  std::printf("real sets: %zu planned, %zu Live 10, %zu unreadable\n", planned_count, live10, unreadable);
}

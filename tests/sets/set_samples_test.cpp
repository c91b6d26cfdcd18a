// Set samples: which references of a set count as audio files, how they resolve and merge, and
// the checks that keep the read inside the project's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sets/gzip_fixture.hpp"
#include "sets/set_samples.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using organize_projects::RawRef;
using set_samples::SetSample;

// The defaults describe an ordinary reference of the set itself: type 1 and no preset or legacy
// flag. Tests set those flags afterwards on the copies that need them.
RawRef ref(std::string path, std::string relative = {}, std::optional<uint8_t> type = 1) {
  RawRef r;
  r.path = std::move(path);
  r.relative_path = std::move(relative);
  r.relative_path_type = type;
  return r;
}

std::vector<std::string> names(const std::vector<SetSample>& samples) {
  std::vector<std::string> out;
  for (const auto& s : samples) out.push_back(s.name);
  return out;
}

// A Live 11/12 file reference; `type` is the RelativePathType value.
std::string file_ref(const std::string& path, const std::string& relative, const std::string& type = "1") {
  // Values are inserted without escaping, so they must not contain XML special characters.
  return "<FileRef><RelativePathType Value=\"" + type + "\" /><RelativePath Value=\"" + relative +
         "\" /><Path Value=\"" + path + "\" /></FileRef>";
}

std::string set_text(const std::string& refs) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Ableton><LiveSet>" + refs + "</LiveSet></Ableton>";
}

TEST(SetSamples, OnlyAudioFilesOfTheProducersOwnReferencesAreListed) {
  // Has a good audio path, so the default-preset flag alone is what keeps it off the list. The
  // type 7 and the legacy reference below are left out in the same way.
  RawRef in_default = ref("/s/Default.wav");
  in_default.in_default_preset = true;
  RawRef builtin = ref("/s/Builtin.wav", "", 7);
  RawRef legacy = ref("", "Samples/Old.wav");
  legacy.legacy = true;
  // The counterpart to the default preset: a reference from the last preset is listed like the
  // set's own.
  RawRef in_last_preset = ref("/s/Last.wav");
  in_last_preset.in_last_preset = true;
  // Twenty references, of which twelve are listed. Besides the three above, the text file, "Kick"
  // and "Kick." without a usable extension, the path ending in a slash and the .aifc file drop
  // out. Letter case in the extension doesn't matter, as Kick.WAV shows.
  const std::vector<RawRef> refs = {
      in_default, builtin, legacy, in_last_preset,
      ref("/s/Kick.WAV"), ref("/s/notes.txt"), ref("/s/Kick"), ref("/s/Kick."), ref("/s/folder.wav/"),
      ref("/s/Pad.aiff"), ref("/s/Vox.wave"), ref("/s/a.aif"), ref("/s/b.flac"), ref("/s/c.mp3"),
      ref("/s/d.m4a"), ref("/s/e.aac"), ref("/s/f.ogg"), ref("/s/g.aifc"), ref("/s/  Spaced.wav  "),
      ref("C:\\Samples\\Win.wav"),
  };
  // The folder doesn't exist and neither do the paths, so the choice rests on the written names
  // alone. The output keeps the input order, and the name is trimmed and cut after a backslash as
  // well as after a slash.
  auto samples = set_samples::samples_from_refs(refs, "/nowhere");
  EXPECT_EQ(names(samples), (std::vector<std::string>{"Last.wav", "Kick.WAV", "Pad.aiff", "Vox.wave", "a.aif", "b.flac",
                                                      "c.mp3", "d.m4a", "e.aac", "f.ogg", "Spaced.wav", "Win.wav"}));
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(samples[10].written_path, "/s/  Spaced.wav  ");  // the written path is never trimmed
  for (const auto& s : samples) EXPECT_FALSE(s.path) << s.name;
}

TEST(SetSamples, ResolvedAndUnresolvedReferencesMergeByTheirKey) {
  test::TempDir dir;
  fs::create_directories(dir / "Song" / "Samples");
  test::write_file(dir / "Song" / "Samples" / "Kick.wav", "RIFF");
  const fs::path folder = dir / "Song";
  const std::string kick = (folder / "Samples" / "Kick.wav").string();

  // Five references that must become three samples: the first two merge by their written path, the
  // next two by the file they resolve to, and the last stands alone.
  const std::vector<RawRef> refs = {
      // Unresolved: backslashes against slashes, other letter case (beyond ASCII too).
      ref("C:\\Users\\Me\\Ünder\\Snare.wav", "", 0),
      ref("c:/users/me/ünder/SNARE.WAV", "", 0),
      // The same existing file through its relative path and through its absolute path.
      ref("/gone/Kick.wav", "Samples/Kick.wav", 1),
      ref(kick, "", 0),
      // A relative path that is written but blank falls back to the absolute one.
      ref("/gone/Hat.wav", "   ", 1),
  };
  auto samples = set_samples::samples_from_refs(refs, folder);
  ASSERT_EQ(samples.size(), 3u);
  // A merged sample keeps the spelling of the first reference that produced it.
  EXPECT_EQ(samples[0].written_path, "C:\\Users\\Me\\Ünder\\Snare.wav");
  EXPECT_FALSE(samples[0].path);
  EXPECT_EQ(samples[1].name, "Kick.wav");
  // With type 1 and a filled relative path, that path is the written one, even though an absolute
  // path is given too. The second reference to the kick adds nothing to the entry.
  EXPECT_EQ(samples[1].written_path, "Samples/Kick.wav");
  EXPECT_EQ(samples[1].path, kick);
  EXPECT_EQ(samples[2].written_path, "/gone/Hat.wav");

  // The ordered JSON type keeps fields in the order they were added, so the exact text can be
  // compared. An unresolved sample has its path as null rather than missing.
  nlohmann::ordered_json j = samples[0];
  EXPECT_EQ(j.dump(), R"({"name":"Snare.wav","path":null,"written_path":"C:\\Users\\Me\\Ünder\\Snare.wav"})");
}

TEST(SetSamples, WholePathComponentsDecideWhatIsInsideTheProject) {
  // "/m/Song2" begins with the text "/m/Song" and still is outside, because comparison goes by
  // whole components. A slash at the end of the outer folder changes nothing, and the root
  // contains any absolute path.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/m/Song", "/m/Song/a.als", true},
      {"/m/Song", "/m/Song/sub/a.als", true},
      {"/m/Song", "/m/Song2/a.als", false},
      {"/m/Song", "/m/Son/a.als", false},
      {"/m/Song/", "/m/Song/a.als", true},
      {"/", "/m/a.als", true},
  };
  for (const auto& [outer, inner, inside] : cases) EXPECT_EQ(set_samples::is_within(outer, inner), inside) << inner;
}

// Builds a project folder "Song" and a neighbour "Song2" anew for each test. The readable sets
// share one text whose only reference resolves through Samples/Kick.wav beside the set, so
// differing results come from a set's name and place, not its content.
struct SetChecks : ::testing::Test {
  test::TempDir dir;
  fs::path project;
  void SetUp() override {
    project = dir / "Song";
    fs::create_directories(project / "Samples");
    fs::create_directories(dir / "Song2");
    test::write_file(project / "Samples" / "Kick.wav", "RIFF");
    const std::string text = set_text(file_ref("/gone/Kick.wav", "Samples/Kick.wav"));
    test::write_gzip(project / "Song.als", text);
    test::write_gzip(project / "Upper.ALS", text);
    test::write_gzip(project / "Song.alc", text);
    test::write_gzip(project / "Song", text);
    test::write_gzip(dir / "Song2" / "Other.als", text);
    // A folder with a set's extension, to show that the name alone isn't enough.
    fs::create_directory(project / "Folder.als");
    // This file fails at unpacking, while Bad.als below unpacks and fails at parsing, so the two
    // lead to different error texts.
    test::write_file(project / "Broken.als", "not gzip");
    test::write_gzip(project / "Bad.als", "<Ableton><LiveSet></Ableton>");
  }
};

TEST_F(SetChecks, RefusalsNameWhatIsWrongInOrder) {
  // The first two files exist and hold a valid set, so only their extension is refused. The path
  // through ".." begins with the project folder as text but leads out of it. The folder named like
  // a set gets the same answer as a set outside the project.
  const std::pair<std::string, std::string> cases[] = {
      {(project / "Song.alc").string(), "That isn't an Ableton set."},
      {(project / "Song").string(), "That isn't an Ableton set."},
      {(project / "Gone.als").string(), "That set isn't on disk anymore."},
      {(dir / "Song2" / "Other.als").string(), "That set isn't in this project."},
      {(project / ".." / "Song2" / "Other.als").string(), "That set isn't in this project."},
      {(project / "Folder.als").string(), "That set isn't in this project."},
  };
  for (const auto& [path, text] : cases) {
    auto listed = set_samples::list_set_samples(project, path);
    ASSERT_FALSE(listed) << path;
    EXPECT_EQ(listed.error(), text) << path;
  }
  // The set itself exists and is readable; the missing project folder alone decides the answer.
  auto no_folder = set_samples::list_set_samples(dir / "Gone", (project / "Song.als").string());
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "That project's folder isn't on disk anymore.");

  auto broken = set_samples::list_set_samples(project, (project / "Broken.als").string());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("cannot read ")) << broken.error();
  auto bad = set_samples::list_set_samples(project, (project / "Bad.als").string());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("not a readable set: ")) << bad.error();
}

TEST_F(SetChecks, SetsInsideTheProjectAreReadAlsoThroughLinks) {
  // One link leads to the whole project and the other, from the neighbour folder, to a single set.
  // Both are accepted because the place a link leads to counts, not the place it lies in.
  fs::create_directory_symlink(project, dir / "Link");
  fs::create_symlink(project / "Song.als", dir / "Song2" / "Into.als");
  const fs::path accepted[] = {project / "Song.als", project / "Upper.ALS", dir / "Song2" / "Into.als",
                               dir / "Link" / "Song.als"};
  for (const auto& path : accepted) {
    auto listed = set_samples::list_set_samples(project, path.string());
    ASSERT_TRUE(listed) << path << ": " << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].written_path, "Samples/Kick.wav");
  }
  // Relative references resolve from the folder the set was named in.
  auto direct = set_samples::list_set_samples(project, (project / "Song.als").string());
  EXPECT_EQ((*direct)[0].path, (project / "Samples" / "Kick.wav").string());
  // The link lies in Song2, which has no Samples folder, and the absolute path is missing too. The
  // sample is therefore listed without a path, although the set behind the link is the same one.
  auto through_link = set_samples::list_set_samples(project, (dir / "Song2" / "Into.als").string());
  EXPECT_FALSE((*through_link)[0].path);
  // The project folder given through a link holds the same sets.
  EXPECT_TRUE(set_samples::list_set_samples(dir / "Link", (project / "Song.als").string()));
  // A link inside the project that points out of it is refused.
  fs::create_symlink(dir / "Song2" / "Other.als", project / "Out.als");
  auto out = set_samples::list_set_samples(project, (project / "Out.als").string());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "That set isn't in this project.");
}

// The real project folders: every sample listed, with no path where the file is absent.
TEST(SetSamplesReal, RealProjectsListTheirSamples) {
  SKIP_WITHOUT_REAL_TESTDATA();
  const fs::path real = tavrin::test::real_testdata();
  struct Case {
    const char* folder;
    const char* set;
  };
  const Case cases[] = {
      {"REI1213__haptic_dance", "haptic_dance2.als"},
      {"REI1213__haptic_dance", "Backup/haptic_dance [2023-02-21 130550].als"},
      {"Spijkervet__ableton_test_project", "ableton_test_project.als"},
      {"SanjoSolutions__song", "Song3.als"},
      {"twobob__als2mid/dev/max4liveDev Project", "max4liveDev.als"},
      {"twobob__als2mid/testfiles", "v12.als"},
  };
  size_t total = 0, resolved = 0;
  // The project folder stays the outer one even when the set lies deeper, as with the one in
  // Backup, so nested sets must be accepted as part of the project.
  for (const auto& c : cases) {
    const fs::path set = real / c.folder / c.set;
    auto listed = set_samples::list_set_samples(real / c.folder, set.string());
    ASSERT_TRUE(listed) << set << ": " << listed.error();
    for (const auto& sample : *listed) {
      ++total;
      EXPECT_FALSE(sample.name.empty());
      EXPECT_FALSE(sample.written_path.empty());
      if (sample.path) {
        ++resolved;
        EXPECT_TRUE(fs::is_regular_file(*sample.path)) << *sample.path;
      } else if (fs::path(sample.written_path).is_absolute()) {
        // An absolute path can be checked as it stands: a sample listed without a path must really
        // be absent. A relative one can't be checked like this, as it would be looked up from the
        // test's working directory.
        EXPECT_FALSE(fs::exists(sample.written_path)) << sample.written_path;
      }
    }
  }
  // Without a minimum, empty lists would satisfy the checks above and the zero below.
  EXPECT_GT(total, 10u);
  EXPECT_EQ(resolved, 0u);  // these repositories committed their sets without the samples
}

TEST(SetSamplesReal, UnreadableRealSetsGiveTheReadersTexts) {
  SKIP_WITHOUT_REAL_TESTDATA();
  const fs::path dawtool = tavrin::test::real_testdata() / "offlinemark__dawtool" / "tests" / "als";
  // Failures of the reader come through with its own text, distinct from the refusals about
  // extension or place.
  for (const char* name : {"empty.als", "junk.als"}) {
    auto listed = set_samples::list_set_samples(dawtool, (dawtool / name).string());
    ASSERT_FALSE(listed) << name;
    EXPECT_TRUE(listed.error().starts_with("cannot read ")) << listed.error();
  }
  const fs::path plain = tavrin::test::real_testdata() / "levivoelz__ableton-test";
  auto listed = set_samples::list_set_samples(plain, (plain / "test.als").string());
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().starts_with("cannot read ")) << listed.error();
}

}  // namespace
}  // namespace tavrin

// Saving and listing releases through tavrin-cli against a fresh app data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include <nlohmann/json.hpp>

#include "releases/release_deletion.hpp"
#include "support/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Each test gets its own home folder, and each command runs as a new process. Whatever a later
// command sees must therefore have been stored on disk by an earlier one.
struct ReleaseCommands : ::testing::Test {
  test::TempDir home;
  // Has to stay below home: members are initialised in the order they are declared, and this one
  // reads home.
  fs::path app_dir = home / "data" / "com.vantor.tavrin-studio";

  // Returns the raw result with the exit code unchecked. Tests that need the output byte for byte
  // call this directly, as ok and error cut it down to its last line.
  test::ProcessResult cli(const std::string& command, const std::string& args) {
    return test::run_process({TAVRIN_CLI_PATH, "invoke", command, args},
                             {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.path().string()});
  }
  // Drops the newlines at the end, then keeps what follows the last one left: "a\nb\n" gives "b".
  // Output made only of newlines gives an empty text.
  static std::string last_line(std::string out) {
    while (!out.empty() && out.back() == '\n') out.pop_back();
    auto last = out.rfind('\n');
    return last == std::string::npos ? out : out.substr(last + 1);
  }
  // A wrong exit code is recorded but does not stop the test, so the text is returned either way
  // and the caller's comparison still runs.
  std::string ok(const std::string& command, const std::string& args) {
    auto result = cli(command, args);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.out << result.err;
    return last_line(result.out);
  }
  // Expects exit code 1 exactly, so a crash or another code does not pass as a proper refusal. The
  // text is read from standard output.
  std::string error(const std::string& command, const std::string& args) {
    auto result = cli(command, args);
    EXPECT_EQ(result.exit_code, 1) << command << ": " << result.out;
    return last_line(result.out);
  }
};

TEST_F(ReleaseCommands, SavesAndListsAMinimalRelease) {
  EXPECT_EQ(ok("list_organizer_projects", "{}"), "[]");
  // Only the id and the two times are sent. The list below shows what the other fields become:
  // empty texts, no tracks, type "album" and origin "native".
  EXPECT_EQ(ok("save_organizer_project", R"({"project":{"id":"r1","created_at_ms":1,"updated_at_ms":2}})"), "null");
  const std::string listed =
      R"([{"id":"r1","name":"","artist":"","releaseDate":"","notes":"","releaseType":"album","tracks":[],)"
      R"("created_at_ms":1,"updated_at_ms":2,"origin":"native","shareShowTime":false}])";
  EXPECT_EQ(ok("list_organizer_projects", "{}"), listed);

  const auto db_path = app_dir / "tavrin-studio.sqlite";
  // Taken after the good save, so the refused saves are compared with a library that has something
  // to lose.
  const auto before = test::dump(db_path);
  // An id made only of spaces counts as empty. This refusal comes from the save and carries its
  // code, while the two after it fail while the arguments are read.
  EXPECT_EQ(error("save_organizer_project", R"({"project":{"id":"  ","created_at_ms":1,"updated_at_ms":2}})"),
            "[ORGANIZER_SAVE] Saving the release: Organizer project id cannot be empty.");
  EXPECT_EQ(error("save_organizer_project", R"({"project":{"id":"r1","created_at_ms":1}})"),
            "invalid args `project` for command `save_organizer_project`: missing field `updated_at_ms`");
  EXPECT_EQ(error("save_organizer_project", "{}"),
            "invalid args `project` for command `save_organizer_project`: command save_organizer_project missing "
            "required key project");
  EXPECT_EQ(test::dump(db_path), before);
  EXPECT_EQ(ok("list_organizer_projects", "{}"), listed);
}

// An imported release's manifest is kept as the page sent it, keys in their order, from the
// first save on; later saves keep it too.
TEST_F(ReleaseCommands, KeepsTheOriginManifestAsSent) {
  // The keys are deliberately out of alphabetical order, here and inside the track, so a store
  // that sorted them would be noticed.
  const std::string manifest = R"({"version":2,"title":"Night Drive","tracks":[{"title":"B","artist":"A"}],"exportedAtMs":5})";
  const auto release = [&](int updated) {
    return R"({"project":{"id":"r1","created_at_ms":1,"updated_at_ms":)" + std::to_string(updated) +
           R"(,"origin":"shared","originManifest":)" + manifest + "}}";
  };
  const auto stored = [&] {
    // ordered_json keeps keys as they come; plain nlohmann::json would sort them and break the
    // comparison below.
    auto listed = nlohmann::ordered_json::parse(ok("list_organizer_projects", "{}"));
    return listed.at(0).at("originManifest").dump();
  };
  EXPECT_EQ(ok("save_organizer_project", release(2)), "null");
  EXPECT_EQ(stored(), manifest);
  // The second save meets a release that is already stored and differs only in its update time.
  EXPECT_EQ(ok("save_organizer_project", release(3)), "null");
  EXPECT_EQ(stored(), manifest);
}

TEST_F(ReleaseCommands, CoverAndWaveformFilesListBackByteForByte) {
  const std::string cover = "data:image/png;base64,iVBORw0KGgo=";
  const std::string channels = R"(["AAECAwQF","BgcICQoL"])";
  // Left without its closing brace, so each save below can append its own waveform fields and then
  // close the object.
  const std::string mix_head = R"({"id":"mix/1","fileName":"a.wav","added_at_ms":3)";
  auto project = [&](const std::string& mix) {
    return R"({"project":{"id":"r1","coverImageDataUrl":")" + cover + R"(","tracks":[{"id":"t1","bounces":[)" + mix +
           R"(]}],"created_at_ms":1,"updated_at_ms":2}})";
  };
  EXPECT_EQ(ok("save_organizer_project",
               project(mix_head + R"(,"peaks":[0.5,1.0],"waveformChannels":)" + channels + R"(,"waveformPoints":3})")),
            "null");
  // The cover file holds the data URL as text, not the decoded image. In the waveform's file name
  // the slash of "mix/1" has become an underscore.
  EXPECT_EQ(test::read_file(app_dir / "organizer" / "covers" / "cover-r1.dataurl"), cover);
  EXPECT_EQ(test::read_file(app_dir / "organizer" / "waveforms" / "wave-mix_1.json"), channels);

  // The list leaves each mix's waveform out; it comes for one release at a time.
  const std::string expected_mix =
      R"({"id":"mix/1","fileName":"a.wav","fileSizeBytes":0,"durationSec":0.0,"sampleRate":0,"channelCount":0,)"
      R"("waveformPoints":3,"integratedLufs":null,)"
      R"("dynamicRangeLu":null,"maxMomentaryLufs":null,"maxMomentaryTimeSec":null,"maxShortTermLufs":null,)"
      R"("maxShortTermTimeSec":null,"peakDb":0.0,"samplePeakDb":null,"clippedSampleCount":null,"dcOffsetDb":null,)"
      R"("stereoCorrelation":null,"stereoBalanceDb":null,"bitDepth":null,"leadingSilenceSec":null,)"
      R"("trailingSilenceSec":null,"volume":1.0,"added_at_ms":3,"timedComments":[],"ownsAudioFile":false})";
  // Written out in full, so a change in field order, number format or a default value fails the
  // test.
  const std::string expected =
      R"([{"id":"r1","name":"","artist":"","releaseDate":"","notes":"","releaseType":"album","coverImageDataUrl":")" +
      cover + R"(","tracks":[{"id":"t1","title":"","comment":"","includeInExport":true,"alsFile":null,"bounces":[)" +
      expected_mix +
      R"(],"finalBounceId":null}],"created_at_ms":1,"updated_at_ms":2,"origin":"native",)"
      R"("shareShowTime":false}])";
  EXPECT_EQ(ok("list_organizer_projects", "{}"), expected);
  const std::string waveforms = R"({"mix/1":{"peaks":[0.5,1.0],"waveformChannels":)" + channels + "}}";
  // The answer is keyed by mix id as it was sent, with the slash, not by the name of the file.
  EXPECT_EQ(ok("get_organizer_waveforms", R"({"projectId":"r1"})"), waveforms);
  // A release that does not exist gives an empty object instead of an error.
  EXPECT_EQ(ok("get_organizer_waveforms", R"({"projectId":"none"})"), "{}");

  // A later save without waveform data (peaks and channels) keeps the stored waveform.
  EXPECT_EQ(ok("save_organizer_project", project(mix_head + R"(,"waveformPoints":3})")), "null");
  EXPECT_EQ(ok("list_organizer_projects", "{}"), expected);
  EXPECT_EQ(ok("get_organizer_waveforms", R"({"projectId":"r1"})"), waveforms);
  // Peaks sent, even empty ones, replace the stored peaks.
  EXPECT_EQ(ok("save_organizer_project", project(mix_head + R"(,"peaks":[]})")), "null");
  EXPECT_EQ(ok("get_organizer_waveforms", R"({"projectId":"r1"})"),
            R"({"mix/1":{"peaks":[],"waveformChannels":)" + channels + "}}");
}

// Saving a release replaces its track list. When the second "x" breaks the unique id, the whole
// save is undone, so track "a" is back and neither the first "x" nor the new update time remains.
TEST_F(ReleaseCommands, DuplicateTrackIdsKeepTheEarlierTracks) {
  const std::string saved = R"({"project":{"id":"r1","tracks":[{"id":"a"}],"created_at_ms":1,"updated_at_ms":2}})";
  EXPECT_EQ(ok("save_organizer_project", saved), "null");
  const auto before = ok("list_organizer_projects", "{}");
  EXPECT_EQ(error("save_organizer_project",
                  R"({"project":{"id":"r1","tracks":[{"id":"x"},{"id":"x"}],"created_at_ms":1,"updated_at_ms":3}})"),
            "[ORGANIZER_SAVE] Saving the release: Failed to save organizer track: UNIQUE constraint failed: "
            "organizer_tracks.id");
  EXPECT_EQ(ok("list_organizer_projects", "{}"), before);
  // Makes sure the list compared above really held track "a"; two empty lists would also have been
  // equal.
  EXPECT_NE(before.find(R"("tracks":[{"id":"a")"), std::string::npos);
}

// Follows one move through the command: the argument names, the error prefix and the stored rows.
// m0 is the final mix and carries a comment, so both the repair of the source track and the fate
// of the comment can be seen.
TEST_F(ReleaseCommands, MovesTheFinalMixToANewTrackOfAnotherRelease) {
  EXPECT_EQ(
      ok("save_organizer_project",
         R"({"project":{"id":"a","created_at_ms":1,"updated_at_ms":1000,"tracks":[{"id":"ta","finalBounceId":"m0",)"
         R"("bounces":[{"id":"m0","added_at_ms":1,"timedComments":[{"id":"c","timeSec":1,"text":"t",)"
         R"("created_at_ms":1}]},{"id":"m2","added_at_ms":1},{"id":"m3","added_at_ms":1}]}]}})"),
      "null");
  EXPECT_EQ(ok("save_organizer_project",
               R"({"project":{"id":"b","created_at_ms":1,"updated_at_ms":1000,"tracks":[{"id":"tb"}]}})"),
            "null");
  auto db = test::open_db(app_dir / "tavrin-studio.sqlite");
  // The positions on the source track become 0, 2 and 3, so the next final mix has to be found by
  // order and not by looking for position 1.
  ASSERT_TRUE(db.exec("UPDATE organizer_bounces SET position = position + 1 WHERE id IN ('m2', 'm3')"));

  // No target track is named, which asks for a new one with the given id and title. "%s" is filled
  // in by the helper below.
  const std::string move =
      R"({"request":{"sourceProjectId":"a","sourceTrackId":"ta","bounceId":"m0","targetProjectId":"%s",)"
      R"("newTrackId":"tn","newTrackTitle":"Moved","updatedAtMs":1500}})";
  auto request = [&](const char* target) {
    std::string text = move;
    text.replace(text.find("%s"), 2, target);
    return text;
  };
  EXPECT_EQ(error("move_organizer_bounce", request("a")),
            "[BOUNCE_MOVE] Moving the mix to another track: Choose a different destination project.");
  EXPECT_EQ(ok("move_organizer_bounce", request("b")), "null");
  // m2 is the first mix left on the track, so it becomes the final one.
  EXPECT_EQ(test::value(db, "SELECT final_bounce_id FROM organizer_tracks WHERE id = 'ta'"), "m2");
  // The release already has "tb" at position 0, so the new track follows at 1, with the moved mix
  // as its final one.
  EXPECT_EQ(test::value(db,
                        "SELECT project_id || ' ' || position || ' ' || final_bounce_id FROM organizer_tracks "
                        "WHERE id = 'tn'"),
            "b 1 m0");
  // The comment is tied to its mix, not to a track, so the join finds it on the new track.
  EXPECT_EQ(test::value(db,
                        "SELECT b.track_id FROM organizer_comments c JOIN organizer_bounces b ON b.id = "
                        "c.bounce_id WHERE c.id = 'c'"),
            "tn");
  // Both releases take the requested 1500, as it is later than their stored 1000.
  EXPECT_EQ(test::value(db, "SELECT group_concat(updated_at_ms) FROM organizer_projects"), "1500,1500");
}

// Walks a release through a refused and then a successful delete. Rows, cover, waveform and the
// imported audio it owns must go; audio that belongs to the user must stay.
TEST_F(ReleaseCommands, DeletingAReleaseRemovesItsFilesAndOwnedImports) {
  const auto imports = app_dir / "organizer" / "imports";
  fs::create_directories(imports);
  test::write_file(imports / "owned.wav", "owned");
  test::write_file(home / "mine.wav", "mine");
  // Mix "o" is marked as owning its file, which lies in the imports folder. Mix "k" points to a
  // file outside it and has no such mark.
  const std::string project =
      R"({"project":{"id":"r","coverImageDataUrl":"data:image/png;base64,AA==","created_at_ms":1,"updated_at_ms":2,)"
      R"("tracks":[{"id":"t","bounces":[{"id":"o","added_at_ms":1,"ownsAudioFile":true,"waveformChannels":["AA"],)"
      R"("sourcePath":")" +
      (imports / "owned.wav").string() + R"("},{"id":"k","added_at_ms":1,"sourcePath":")" +
      (home / "mine.wav").string() + R"("}]}]}})";
  EXPECT_EQ(ok("save_organizer_project", project), "null");
  {
    // The block closes this connection before the next command opens the same database from its
    // own process.
    auto db = test::open_db(app_dir / "tavrin-studio.sqlite");
    ASSERT_TRUE(db.exec("INSERT INTO share_links (project_id, share_id, url) VALUES ('r', 's', 'https://x/s')"));
  }
  // A shared release stays until its link is off.
  EXPECT_EQ(error("delete_organizer_project", R"({"projectId":"r"})"),
            "[ORGANIZER_DELETE] Deleting the release: " + std::string(releases::SHARED_RELEASE_TEXT));
  // The refusal comes before any file is touched.
  EXPECT_TRUE(fs::exists(imports / "owned.wav"));
  {
    auto db = test::open_db(app_dir / "tavrin-studio.sqlite");
    ASSERT_TRUE(db.exec("DELETE FROM share_links"));
  }
  EXPECT_EQ(ok("delete_organizer_project", R"({"projectId":"r"})"), "null");
  EXPECT_EQ(ok("list_organizer_projects", "{}"), "[]");
  auto db = test::open_db(app_dir / "tavrin-studio.sqlite");
  EXPECT_EQ(test::value(db, "SELECT count(*) FROM share_links"), "0");
  // The owned import goes together with the cover and the waveform, whose names are derived from
  // the release id and the mix id.
  EXPECT_FALSE(fs::exists(imports / "owned.wav"));
  EXPECT_FALSE(fs::exists(app_dir / "organizer" / "covers" / "cover-r.dataurl"));
  EXPECT_FALSE(fs::exists(app_dir / "organizer" / "waveforms" / "wave-o.json"));
  // The release only pointed to this file, so deleting the release leaves it alone.
  EXPECT_EQ(test::read_file(home / "mine.wav"), "mine");
  // Deleting a release that is already gone succeeds, so the command can be repeated.
  EXPECT_EQ(ok("delete_organizer_project", R"({"projectId":"r"})"), "null");
}

// The extension alone decides whether a file is tried, and its case does not matter: "a.WAV" and
// "b.Aiff" are both read.
TEST_F(ReleaseCommands, ReadsAudioExportsByExtension) {
  for (const char* name : {"a.WAV", "b.Aiff", "c.FLAC", "d.mp3"}) {
    test::write_file(home / name, std::string("RIFF bytes ") + name);
    // Uses cli and not ok, because ok would cut off newlines and earlier lines that belong to the
    // file.
    auto result = cli("read_organizer_audio", nlohmann::json{{"path", (home / name).string()}}.dump());
    EXPECT_EQ(result.exit_code, 0) << name;
    EXPECT_EQ(result.out, std::string("RIFF bytes ") + name);  // raw bytes, nothing added
  }
  // Only the last extension counts, so "g.wav.txt" is refused. ".wav" is refused as well: it is a
  // whole file name with no extension.
  for (const char* name : {"e.aifc", "f.opus", "g.wav.txt", "noextension", ".wav", "song.opus"}) {
    test::write_file(home / name, "x");
    EXPECT_EQ(error("read_organizer_audio", nlohmann::json{{"path", (home / name).string()}}.dump()),
              "That file is not a supported audio export.")
        << name;
  }
  // The missing file has a supported extension, so it gets past that check and fails with the
  // system's own reason. The message names the file without its folder.
  EXPECT_EQ(
      error("read_organizer_audio", nlohmann::json{{"path", (home / "x.wav").string()}}.dump()),
      "[AUDIO_READ/NOT_FOUND] Reading the audio export \u201cx.wav\u201d: No such file or directory (os error 2)");

  // Only the mix file itself: a link (even to a real mix), a folder or a pipe named like one is
  // refused by name, and the pipe never holds the command.
  fs::create_symlink(home / "a.WAV", home / "link.wav");
  fs::create_directories(home / "folder.wav");
  // Nothing ever writes to this pipe, so an ordinary open for reading would wait for ever; it has
  // to be recognised before that.
  ASSERT_EQ(::mkfifo((home / "pipe.wav").c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"link.wav", "is a link to another file. Put the audio file itself there, then try again."},
      {"folder.wav", "is a folder, not an audio file. Choose the exported audio file itself."},
      {"pipe.wav", "is not an ordinary file (a pipe or a device). Choose the exported audio file itself."},
  };
  for (const auto& [name, reason] : refused)
    EXPECT_EQ(error("read_organizer_audio", nlohmann::json{{"path", (home / name).string()}}.dump()),
              "[AUDIO_READ] Reading the audio export \u201c" + name + "\u201d: The mix file " + name + " " + reason);
}

TEST_F(ReleaseCommands, RealAudioFilesComeBackUnchanged) {
  SKIP_WITHOUT_REAL_TESTDATA();
  int read = 0;
  for (const auto& entry : fs::recursive_directory_iterator(test::real_testdata())) {
    // The comparison here is case-sensitive, so samples with an extension in capitals are passed
    // over.
    static const std::set<std::string> audio = {".wav", ".aif", ".aiff", ".flac", ".mp3", ".m4a", ".aac", ".ogg"};
    if (!entry.is_regular_file() || !audio.contains(entry.path().extension().string())) continue;
    const auto path = entry.path().string();
    auto result = cli("read_organizer_audio", nlohmann::json{{"path", path}}.dump());
    EXPECT_EQ(result.exit_code, 0) << path;
    // Compared inside EXPECT_TRUE so that a mismatch reports the path and does not print two whole
    // audio files.
    EXPECT_TRUE(result.out == test::read_file(entry.path())) << path;
    ++read;
  }
  // Without this the test would pass on a folder where no file matched.
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace tavrin

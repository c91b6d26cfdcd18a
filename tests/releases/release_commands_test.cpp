// Saving and listing releases through tavrin-cli against a fresh app data folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

struct ReleaseCommands : ::testing::Test {
  test::TempDir home;
  fs::path app_dir = home / "data" / "com.vantor.tavrin-studio";

  test::ProcessResult cli(const std::string& command, const std::string& args) {
    return test::run_process({TAVRIN_CLI_PATH, "invoke", command, args},
                             {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.path().string()});
  }
  static std::string last_line(std::string out) {
    while (!out.empty() && out.back() == '\n') out.pop_back();
    auto last = out.rfind('\n');
    return last == std::string::npos ? out : out.substr(last + 1);
  }
  std::string ok(const std::string& command, const std::string& args) {
    auto result = cli(command, args);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.out << result.err;
    return last_line(result.out);
  }
  std::string error(const std::string& command, const std::string& args) {
    auto result = cli(command, args);
    EXPECT_EQ(result.exit_code, 1) << command << ": " << result.out;
    return last_line(result.out);
  }
};

TEST_F(ReleaseCommands, SavesAndListsAMinimalRelease) {
  EXPECT_EQ(ok("list_organizer_projects", "{}"), "[]");
  EXPECT_EQ(ok("save_organizer_project", R"({"project":{"id":"r1","created_at_ms":1,"updated_at_ms":2}})"), "null");
  const std::string listed =
      R"([{"id":"r1","name":"","artist":"","releaseDate":"","notes":"","releaseType":"album","tracks":[],)"
      R"("created_at_ms":1,"updated_at_ms":2,"origin":"native","shareShowTime":false}])";
  EXPECT_EQ(ok("list_organizer_projects", "{}"), listed);

  const auto db_path = app_dir / "tavrin-studio.sqlite";
  const auto before = test::dump(db_path);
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

TEST_F(ReleaseCommands, CoverAndWaveformFilesListBackByteForByte) {
  const std::string cover = "data:image/png;base64,iVBORw0KGgo=";
  const std::string channels = R"(["AAECAwQF","BgcICQoL"])";
  const std::string mix_head = R"({"id":"mix/1","fileName":"a.wav","added_at_ms":3)";
  auto project = [&](const std::string& mix) {
    return R"({"project":{"id":"r1","coverImageDataUrl":")" + cover + R"(","tracks":[{"id":"t1","bounces":[)" + mix +
           R"(]}],"created_at_ms":1,"updated_at_ms":2}})";
  };
  EXPECT_EQ(ok("save_organizer_project", project(mix_head + R"(,"waveformChannels":)" + channels +
                                                     R"(,"waveformPoints":3})")),
            "null");
  EXPECT_EQ(test::read_file(app_dir / "organizer" / "covers" / "cover-r1.dataurl"), cover);
  EXPECT_EQ(test::read_file(app_dir / "organizer" / "waveforms" / "wave-mix_1.json"), channels);

  const std::string expected_mix =
      R"({"id":"mix/1","fileName":"a.wav","fileSizeBytes":0,"durationSec":0.0,"sampleRate":0,"channelCount":0,)"
      R"("peaks":[],"waveformChannels":)" + channels + R"(,"waveformPoints":3,"integratedLufs":null,)"
      R"("dynamicRangeLu":null,"maxMomentaryLufs":null,"maxMomentaryTimeSec":null,"maxShortTermLufs":null,)"
      R"("maxShortTermTimeSec":null,"peakDb":0.0,"samplePeakDb":null,"clippedSampleCount":null,"dcOffsetDb":null,)"
      R"("stereoCorrelation":null,"stereoBalanceDb":null,"bitDepth":null,"leadingSilenceSec":null,)"
      R"("trailingSilenceSec":null,"volume":1.0,"added_at_ms":3,"timedComments":[],"ownsAudioFile":false})";
  const std::string expected =
      R"([{"id":"r1","name":"","artist":"","releaseDate":"","notes":"","releaseType":"album","coverImageDataUrl":")" +
      cover + R"(","tracks":[{"id":"t1","title":"","comment":"","includeInExport":true,"alsFile":null,"bounces":[)" +
      expected_mix + R"(],"finalBounceId":null}],"created_at_ms":1,"updated_at_ms":2,"origin":"native",)"
                     R"("shareShowTime":false}])";
  EXPECT_EQ(ok("list_organizer_projects", "{}"), expected);

  // A later save without waveform data keeps the stored waveform.
  EXPECT_EQ(ok("save_organizer_project", project(mix_head + R"(,"waveformPoints":3})")), "null");
  EXPECT_EQ(ok("list_organizer_projects", "{}"), expected);
}

TEST_F(ReleaseCommands, DuplicateTrackIdsKeepTheEarlierTracks) {
  const std::string saved = R"({"project":{"id":"r1","tracks":[{"id":"a"}],"created_at_ms":1,"updated_at_ms":2}})";
  EXPECT_EQ(ok("save_organizer_project", saved), "null");
  const auto before = ok("list_organizer_projects", "{}");
  EXPECT_EQ(error("save_organizer_project",
                  R"({"project":{"id":"r1","tracks":[{"id":"x"},{"id":"x"}],"created_at_ms":1,"updated_at_ms":3}})"),
            "[ORGANIZER_SAVE] Saving the release: Failed to save organizer track: UNIQUE constraint failed: "
            "organizer_tracks.id");
  EXPECT_EQ(ok("list_organizer_projects", "{}"), before);
  EXPECT_NE(before.find(R"("tracks":[{"id":"a")"), std::string::npos);
}

}  // namespace
}  // namespace tavrin

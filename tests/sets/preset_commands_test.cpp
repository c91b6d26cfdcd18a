/*
 * Runs the command-line program as a separate process in a throwaway home and checks its JSON
 * replies about a list of set paths. One gzipped set is written with a fixed modification time,
 * and a session row holding its path ties it to a take. The same path list then goes to both
 * commands. Last, the file is deleted while the row stays, which shows the replies for an anchored
 * set that is gone.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "sets/gzip_fixture.hpp"
#include "support/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

// Through the real runner: only sets that a take points at are answered, in the order asked.
TEST(AlsPresetCommands, AnswerOnlyForAnchoredSets) {
  test::TempDir home;
  std::vector<std::string> env = {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.path().string()};
  auto invoke = [&](const char* name, const std::string& args) {
    return test::run_process({TAVRIN_CLI_PATH, "invoke", name, args}, env);
  };
  ASSERT_EQ(invoke("get_als_presets", R"({"paths":[]})").out, "[]\n");

  std::string set = (home / "Song.als").string();
  // The track name comes from EffectiveName, and the preset name is the file name in RelativePath
  // without folder or extension, so Kits/Dusty.adg is expected back as Dusty.
  test::write_gzip(set, "<Ableton><MidiTrack Id=\"1\"><EffectiveName Value=\"Drums\" /><DrumGroupDevice Id=\"2\">"
                        "<LastPresetRef><Value><FileRef><RelativePath Value=\"Kits/Dusty.adg\" /></FileRef></Value>"
                        "</LastPresetRef></DrumGroupDevice></MidiTrack></Ableton>");
  struct timespec times[2] = {{1'700'000'000, 987'654'321}, {1'700'000'000, 987'654'321}};
  ASSERT_EQ(utimensat(AT_FDCWD, set.c_str(), times, 0), 0);
  {
    // The block ends db before the next invoke starts a process that uses the same home.
    auto db = test::open_db(home / "data" / "com.vantor.tavrin-studio" / "tavrin-studio.sqlite");
    ASSERT_TRUE(db.exec("INSERT INTO sessions (id, capture_status, als_path, started_at_ms, created_at_ms) VALUES "
                        "('session-7', 'complete', '" + set + "', 7, 7);"));
  }
  // Three paths go in and two rows come out: the one with no session is dropped, while the
  // repeated one is answered twice.
  std::string args = nlohmann::json{{"paths", {set, "/elsewhere.als", set}}}.dump();
  auto presets = invoke("get_als_presets", args);
  ASSERT_EQ(presets.exit_code, 0) << presets.out << presets.err;
  auto rows = nlohmann::json::parse(presets.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].dump(), nlohmann::json::parse(R"({"path":")" + set + R"(","presets":[{"track_name":"Drums",)"
                                                  R"("plugin_name":"Drum Rack","preset_name":"Dusty","preset_author":null,)"
                                                  R"("preset_bank":null,"state_hash":null,"plugin_version":null}],"readable":true})")
                                .dump());
  EXPECT_EQ(rows[1], rows[0]);

  auto times_reply = invoke("get_als_file_times", args);
  auto time_rows = nlohmann::json::parse(times_reply.out);
  ASSERT_EQ(time_rows.size(), 2u);
  // Nanoseconds are cut, not rounded, to milliseconds: 987'654'321 ns counts as 987.
  EXPECT_EQ(time_rows[0]["modified_ms"], 1'700'000'000'987u);
  // Some file systems record no creation time, so null is accepted too.
  EXPECT_TRUE(time_rows[0]["created_ms"].is_null() || time_rows[0]["created_ms"].is_number_unsigned());

  std::remove(set.c_str());
  auto gone = invoke("get_als_presets", nlohmann::json{{"paths", {set}}}.dump());
  EXPECT_EQ(gone.out, nlohmann::json::array({{{"path", set}, {"presets", nlohmann::json::array()}, {"readable", false}}}).dump() + "\n");
  EXPECT_NE(gone.err.find("presets unreadable for " + set + ": cannot open " + set + ": No such file or directory"),
            std::string::npos) << gone.err;
  auto no_times = nlohmann::json::parse(invoke("get_als_file_times", nlohmann::json{{"paths", {set}}}.dump()).out);
  EXPECT_TRUE(no_times[0]["created_ms"].is_null());
  EXPECT_TRUE(no_times[0]["modified_ms"].is_null());
}

}  // namespace
}  // namespace tavrin

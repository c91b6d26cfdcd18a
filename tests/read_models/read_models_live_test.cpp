// The read-model commands on a library that live capture filled: `tavrin-cli capture` on an
// ephemeral port, fed an evening in Live by live-sim, then asked through `tavrin-cli invoke`.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/library_fixture.hpp"
#include "support/running_core.hpp"
#include "support/test_support.hpp"
#include "support/waits.hpp"

namespace tavrin::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ReadModelsLive : public ::testing::Test {
 protected:
  void SetUp() override {
    env = {"XDG_DATA_HOME=" + (home / "data").string(), "XDG_STATE_HOME=" + (home / "state").string(),
           "HOME=" + home.path().string()};
    db_path = home / "data" / "com.vantor.tavrin-studio" / "tavrin-studio.sqlite";
  }

  // Runs the headless core until live-sim has played the scenario and every line is stored.
  void capture_evening() {
    RunningCore core(home.path());
    // The evening, then a second save whose payload names the set (the first names it only in
    // the envelope, which is not where saves are read from).
    auto scenario = home / "evening-saved-twice.jsonl";
    auto evening = read_file(std::string(TAVRIN_FIXTURES_DIR) + "/scenarios/evening.jsonl");
    auto last_line = evening.rfind('\n', evening.size() - 2) + 1;  // Live closing stays last
    evening.insert(last_line,
                   R"({"protocol": "tavrin.v2", "source": "control_surface", "event_type": "project_saved", )"
                   R"("timestamp_ms": 1700000000370, "project_path": "/home/producer/Music/Night Drive Project/Night Drive.als", )"
                   R"("payload": {"project_path": "/home/producer/Music/Night Drive Project/Night Drive.als"}})"
                   "\n");
    write_file(scenario, evening);
    auto sim = run_process({TAVRIN_LIVE_SIM_PATH, scenario.string(), "--port", std::to_string(core.port)});
    ASSERT_EQ(sim.exit_code, 0) << sim.out << sim.err;
    // Wait until the saved set and the last line (Live closing) are stored.
    ASSERT_TRUE(eventually("the saved set and Live closing stored", [&] {
      auto db = open_db(db_path);
      (void)db.exec("PRAGMA busy_timeout = 5000");
      return value(db, "SELECT COUNT(*) FROM events WHERE event_type IN ('project_saved', 'bridge_stopped')") == "3";
    }));
    auto db = open_db(db_path);
    take = value(db, "SELECT session_id FROM events WHERE event_type = 'project_saved' ORDER BY id LIMIT 1");
    ASSERT_TRUE(take.starts_with("session-")) << take;
  }

  ProcessResult invoke(const std::string& name, const std::string& args) {
    return run_process({TAVRIN_CLI_PATH, "invoke", name, args}, env);
  }

  TempDir home;
  std::vector<std::string> env;
  std::filesystem::path db_path;
  std::string take;
};

TEST_F(ReadModelsLive, BundleSavesAndCountsOfACapturedEvening) {
  capture_evening();
  if (HasFatalFailure()) return;

  auto bundle_run = invoke("load_version_bundle", json{{"sessionIds", {take, "nope"}}}.dump());
  ASSERT_EQ(bundle_run.exit_code, 0) << bundle_run.out << bundle_run.err;
  auto bundle = json::parse(bundle_run.out);
  ASSERT_EQ(bundle["captures"].size(), 1u);
  const auto& capture = bundle["captures"][0];
  EXPECT_EQ(capture["session"]["id"], take);
  EXPECT_TRUE(capture["schema"]["has_snapshot"]);
  EXPECT_FALSE(capture["changes"].empty());
  EXPECT_EQ(capture["note_edits"].size(), 1u);
  EXPECT_NE(bundle_run.err.find("bundle: skipping nope -> Saved session not found: nope"), std::string::npos)
      << bundle_run.err;

  auto saves_run = invoke("get_observed_saves", json{{"sessionIds", {take}}}.dump());
  ASSERT_EQ(saves_run.exit_code, 0) << saves_run.out;
  auto saves = json::parse(saves_run.out);
  auto db = open_db(db_path);
  auto save_ids = rows(db, "SELECT id, session_id FROM events WHERE event_type = 'project_saved' ORDER BY timestamp_ms");
  ASSERT_EQ(save_ids.size(), 2u);
  std::vector<std::string> expected_ids;
  for (auto& row : save_ids)
    if (row[1] == take) expected_ids.push_back("save-" + row[0]);
  std::vector<std::string> got_ids;
  for (auto& save : saves) got_ids.push_back(save["id"]);
  EXPECT_EQ(got_ids, expected_ids);
  ASSERT_FALSE(saves.empty());
  EXPECT_EQ(saves[0]["session_id"], take);
  EXPECT_TRUE(saves[0]["als_path"].is_null());
  if (saves.size() == 2) {
    EXPECT_EQ(saves[1]["als_path"], "/home/producer/Music/Night Drive Project/Night Drive.als");
  }
  EXPECT_EQ(bundle["saves"], saves);

  auto stored = invoke("save_session_change_counts",
                       json{{"counts", {{{"session_id", take}, {"stamp", "evening:1"}, {"change_count", 17}}}}}.dump());
  ASSERT_EQ(stored.exit_code, 0) << stored.out;
  // Beside the counts the capturing core stored for the evening's sittings.
  auto counts = json::parse(invoke("get_session_change_counts", "{}").out);
  auto mine = std::find_if(counts.begin(), counts.end(), [&](const json& c) { return c["session_id"] == take; });
  ASSERT_NE(mine, counts.end()) << counts.dump();
  EXPECT_EQ(*mine, json::parse(R"({"session_id":")" + take + R"(","stamp":"evening:1","change_count":17})"));
}

}  // namespace
}  // namespace tavrin::test

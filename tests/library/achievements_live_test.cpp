// Achievement facts of an evening played by live-sim into a running core: the stretches and
// spans worked out by hand from the scenario's times must be what the command reports.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/running_core.hpp"
#include "support/test_support.hpp"

namespace tavrin::test {
namespace {

using nlohmann::json;

constexpr int64_t T0 = 1'800'000'000'000;

std::string knob(int64_t at, int value, const std::string& track_type = "midi") {
  return R"({"event_type":"parameter_changed","source":"control_surface","project_path":"/tmp/ev/Evening.als",)"
         R"("track_name":"Lead","track_type":")" + track_type + R"(","device_name":"Op","parameter_name":"Freq",)"
         R"("parameter_value":)" + std::to_string(value) + R"(,"timestamp_ms":)" + std::to_string(T0 + at) + "}\n";
}

TEST(AchievementsLive, AnEveningGivesTheStretchesAndSpansWorkedOutByHand) {
  TempDir home;
  RunningCore core(home.path());
  auto scenario = home / "evening.jsonl";
  std::string lines =
      R"({"event_type":"heartbeat","source":"control_surface","project_path":"/tmp/ev/Evening.als","timestamp_ms":)" +
      std::to_string(T0) + "}\n";
  // First stretch: a turn with a second step inside the burst (one change), a later turn, and a
  // new track 600,000 ms on (inside the 900,000 ms gap).
  lines += knob(60'000, 1) + knob(60'100, 2) + knob(300'000, 3);
  lines += R"({"event_type":"track_created","source":"control_surface","project_path":"/tmp/ev/Evening.als",)"
           R"("track_name":"Pad","track_type":"midi","timestamp_ms":)" + std::to_string(T0 + 900'000) + "}\n";
  // 900,001 ms later: a new stretch, on the main track, still the same presence span.
  lines += knob(1'800'001, 4, "main");
  // 1,800,001 ms later still: a new stretch and a new span.
  lines += knob(3'600'002, 5);
  write_file(scenario, lines);
  auto sim = run_process({TAVRIN_LIVE_SIM_PATH, scenario.string(), "--port", std::to_string(core.port)});
  ASSERT_EQ(sim.exit_code, 0) << sim.err;
  core.metrics_when([](const json& m) { return m["events_persisted"] == 6 && m["queue_depth"] == 0; });

  auto facts = core.command("get_achievement_facts");
  ASSERT_TRUE(facts.is_object()) << facts.dump();
  ASSERT_EQ(facts["captures"].size(), 1u) << facts.dump();
  const auto& work = facts["captures"][0];
  // live-sim moves the scenario onto today's clock, keeping its spacing: times are read from the
  // first creative event on.
  const int64_t base = work["stretches"][0]["start_ms"].get<int64_t>() - 60'000;
  auto at = [&](int64_t offset) { return base + offset; };
  EXPECT_EQ(work["stretches"], (json{{{"start_ms", at(60'000)}, {"end_ms", at(900'000)}, {"changes", 3}},
                                     {{"start_ms", at(1'800'001)}, {"end_ms", at(1'800'001)}, {"changes", 1}},
                                     {{"start_ms", at(3'600'002)}, {"end_ms", at(3'600'002)}, {"changes", 1}}}))
      << facts.dump();
  EXPECT_EQ(work["main_changes"], 1);
  EXPECT_EQ(work["other_track_changes"], 4);
  EXPECT_EQ(facts["parameter_changes"], 4);
  // Presence starts when the take does (the heartbeat that opened the set).
  ASSERT_EQ(facts["presence"].size(), 1u) << facts.dump();
  const auto& spans = facts["presence"][0]["spans"];
  ASSERT_EQ(spans.size(), 2u) << facts.dump();
  EXPECT_LE(spans[0]["start_ms"].get<int64_t>(), at(60'000));
  EXPECT_EQ(spans[0]["end_ms"], at(1'800'001));
  EXPECT_EQ(spans[1], (json{{"start_ms", at(3'600'002)}, {"end_ms", at(3'600'002)}}));
  EXPECT_EQ(facts["project_count"], 1);
}

}  // namespace
}  // namespace tavrin::test

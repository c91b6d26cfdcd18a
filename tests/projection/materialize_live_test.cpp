// Materialising a take captured live: `tavrin-cli capture` fed by live-sim with a set that
// carries snapshots, parameter moves and automation, then asked to build the take's record.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "support/library_fixture.hpp"
#include "support/running_core.hpp"
#include "support/test_support.hpp"

namespace tavrin::test {
namespace {

using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

class MaterializeLive : public ::testing::Test {
 protected:
  Rows rows(const std::string& sql) {
    auto db = open_db(home.path() / "data" / "com.vantor.tavrin-studio" / "tavrin-studio.sqlite");
    return test::rows(db, sql);
  }
  std::string value(const std::string& sql) {
    auto all = rows(sql);
    return all.empty() ? "<no row>" : all[0][0];
  }
  json materialize(const std::string& take) {
    return core.command("materialize_session_schema", json{{"sessionId", take}}.dump());
  }

  TempDir home;
  RunningCore core{home.path()};
};

TEST_F(MaterializeLive, ACapturedTakeBuildsItsSetAndHistoryOnceAndAgainAfterANewEvent) {
  auto sim = run_process({TAVRIN_LIVE_SIM_PATH, std::string(TAVRIN_FIXTURES_DIR) + "/scenarios/mixdown.jsonl", "--port",
                          std::to_string(core.port)});
  ASSERT_EQ(sim.exit_code, 0) << sim.err;
  // Everything but the heartbeat is stored.
  core.metrics_when([](const json& m) { return m["events_persisted"] == 8; });
  std::string take = value("SELECT id FROM sessions WHERE capture_name = 'Mixdown'");
  ASSERT_TRUE(take.starts_with("session-")) << take << "\n" << core.output();

  ASSERT_EQ(materialize(take), json(nullptr)) << core.output();

  // Each row's id with the take's prefix cut off, so the expected rows read plainly.
  auto ids = [&](std::string sql) {
    std::string cut = "replace(%s, '" + take + "', 'T')";
    for (std::size_t at; (at = sql.find("ID(")) != std::string::npos;) {
      std::size_t close = sql.find(')', at);
      std::string column = sql.substr(at + 3, close - at - 3);
      std::string replaced = cut;
      replaced.replace(replaced.find("%s"), 2, column);
      sql.replace(at, close - at + 1, replaced);
    }
    return rows(sql);
  };

  // The last snapshot with devices is stored: its tracks in order, the group resolved to
  // its row, the master named "Main".
  EXPECT_EQ(ids("SELECT ID(id), ableton_id, name, number, type, quote(color), ID(group_id), chain_index "
                "FROM tracks ORDER BY chain_index"),
            (Rows{{"T::t::11", "11", "1-Drums", "1", "midi", "'16711680'", "NULL", "0"},
                  {"T::t::12", "12", "Keys", "2", "group", "NULL", "NULL", "1"},
                  {"T::t::13", "13", "2-Bass", "3", "midi", "NULL", "T::t::12", "2"},
                  {"T::t::14", "14", "A-Reverb", "1", "return", "NULL", "NULL", "3"},
                  {"T::t::15", "15", "Main", "1", "master", "NULL", "NULL", "4"}}));

  // The Saturator was off in the first snapshot and on in the last one.
  EXPECT_EQ(ids("SELECT ID(id), ID(track_id), name, role, chain_index, enabled, initial_enabled, "
                "host_parameter_count, quote(rack_json) FROM devices ORDER BY track_id, chain_index"),
            (Rows{{"T::t::11::d::21", "T::t::11", "Drum Rack", "instrument", "0", "1", "1", "1",
                   R"('{"chains":[{"ableton_id":"41","name":"Kick","index":0,"devices":[{"ableton_id":"51","name":"Simpler","class_name":"OriginalSimpler"}]}],"drum_pads":[{"ableton_id":"61","name":"Kick","note":36}]}')"},
                  {"T::t::13::d::22", "T::t::13", "Operator", "instrument", "0", "1", "1", "2", "NULL"},
                  {"T::t::13::d::23", "T::t::13", "Saturator", "audio_effect", "1", "1", "0", "1", "NULL"},
                  {"T::t::14::d::24", "T::t::14", "Reverb", "audio_effect", "0", "1", "1", "1", "NULL"}}));

  // Values from the last snapshot, initial values from the first; one level of children.
  EXPECT_EQ(ids("SELECT ID(id), ID(device_id), ID(parent_parameter_id), name, value, quote(display_value), "
                "initial_value, quote(initial_display_value), is_quantized, value_items, chain_index "
                "FROM parameters ORDER BY id"),
            (Rows{{"T::t::11::d::21::p::31", "T::t::11::d::21", "NULL", "Macro 1", "0.0", "'0'", "0.0", "'0'", "NULL",
                   "[]", "0"},
                  {"T::t::13::d::22::p::32", "T::t::13::d::22", "NULL", "Filter Freq", "0.55", "'550 Hz'", "0.3",
                   "'300 Hz'", "NULL", "[]", "0"},
                  {"T::t::13::d::22::p::32::c::0", "T::t::13::d::22", "T::t::13::d::22::p::32", "Filter Res", "0.1",
                   "NULL", "0.1", "NULL", "NULL", "[]", "0"},
                  {"T::t::13::d::22::p::34", "T::t::13::d::22", "NULL", "Algorithm", "0.0", "'1'", "0.0", "'1'", "1",
                   R"(["1","2"])", "1"},
                  {"T::t::13::d::23::p::35", "T::t::13::d::23", "NULL", "Drive", "0.2", "'2.0 dB'", "0.2", "'2.0 dB'",
                   "NULL", "[]", "0"},
                  {"T::t::14::d::24::p::36", "T::t::14::d::24", "NULL", "Decay Time", "0.5", "'2.0 s'", "0.5",
                   "'2.0 s'", "NULL", "[]", "0"}}));

  // One change per move in event order; a move without a previous value starts where the last
  // one of the same parameter ended; the mixer move matches no stored parameter.
  auto history = [&] {
    return ids("SELECT c.event_type, ID(c.parameter_id), c.parameter_name, quote(c.before_value), "
               "quote(c.after_value), quote(c.before_display_value), quote(c.after_display_value), "
               "quote(c.automation_start_ms), quote(c.automation_start_position), quote(c.automation_end_position), "
               "quote(c.observed_arrangement_position), quote(c.observed_arrangement_beats), "
               "c.source_event_id = e.id AND c.id = 'pc::' || e.id AND c.changed_at_ms = e.timestamp_ms "
               "FROM parameter_changes c JOIN events e ON e.id = c.source_event_id ORDER BY e.timestamp_ms, e.id");
  };
  const Rows captured = {
      {"parameter_changed", "T::t::13::d::22::p::32", "Filter Freq", "0.3", "0.4", "'300 Hz'", "'400 Hz'", "NULL",
       "NULL", "NULL", "NULL", "NULL", "1"},
      {"parameter_changed", "T::t::13::d::22::p::32", "Filter Freq", "0.4", "0.55", "'400 Hz'", "'550 Hz'", "NULL",
       "NULL", "NULL", "NULL", "NULL", "1"},
      {"automation_created", "T::t::13::d::22::p::32", "Filter Freq", "0.55", "NULL", "'550 Hz'", "NULL", "1500",
       "'1.1.1'", "'5.1.1'", "'9.1.1'", "32.0", "1"},
      {"volume_changed", "NULL", "Track Volume", "0.8", "0.85", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL",
       "1"},
      {"parameter_changed", "T::t::14::d::24::p::36", "Decay Time", "0.5", "0.6", "'2.0 s'", "'2.4 s'", "NULL", "NULL",
       "NULL", "NULL", "NULL", "1"}};
  EXPECT_EQ(history(), captured);
  EXPECT_EQ(value("SELECT COUNT(*) FROM parameter_changes WHERE session_id = '" + take + "'"), "5");

  // An unchanged take is not built again.
  const std::string state_sql =
      "SELECT event_count, max_event_id, built_at_ms FROM schema_projection_state WHERE session_id = '" + take + "'";
  auto built = rows(state_sql);
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0][0], "8");
  std::this_thread::sleep_for(5ms);
  ASSERT_EQ(materialize(take), json(nullptr));
  EXPECT_EQ(rows(state_sql), built);

  // One more move, after the others, makes the next call rebuild, and it starts where the last
  // move of the same parameter ended.
  std::string later = std::to_string(std::stoll(value("SELECT MAX(timestamp_ms) FROM events")) + 1000);
  int fd = connect_to(core.port);
  send_text(fd, R"({"protocol":"tavrin.v2","source":"control_surface","event_type":"parameter_changed",)"
                R"("timestamp_ms":)" + later + ","
                R"("project_path":"/home/producer/Music/Mixdown Project/Mixdown.als","track_name":"2-Bass",)"
                R"("track_id":"13","device_id":"22","device_name":"Operator","parameter_name":"Filter Freq",)"
                R"("parameter_value":0.7,"parameter_display_value":"700 Hz"})"
                "\n");
  core.metrics_when([](const json& m) { return m["events_persisted"] == 9; });
  ::close(fd);
  ASSERT_EQ(materialize(take), json(nullptr));
  auto rebuilt = rows(state_sql);
  ASSERT_EQ(rebuilt.size(), 1u);
  EXPECT_EQ(rebuilt[0][0], "9");
  EXPECT_NE(rebuilt[0][1], built[0][1]);
  EXPECT_GT(std::stoll(rebuilt[0][2]), std::stoll(built[0][2]));
  Rows extended = captured;
  extended.push_back({"parameter_changed", "T::t::13::d::22::p::32", "Filter Freq", "0.55", "0.7", "'550 Hz'",
                      "'700 Hz'", "NULL", "NULL", "NULL", "NULL", "NULL", "1"});
  EXPECT_EQ(history(), extended);
  EXPECT_EQ(value("SELECT COUNT(*) FROM tracks WHERE session_id = '" + take + "'"), "5");
}

}  // namespace
}  // namespace tavrin::test

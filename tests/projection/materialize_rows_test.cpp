// The stored rows of a randomized take, built whole (in one call and a few rows per step) and then
// grown by appended moves, are pinned by a digest of every projection row: a change to how a build
// reads or writes that alters any stored cell fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include <fmt/format.h>

#include "capture/als_links.hpp"
#include "projection/materialize.hpp"
#include "projection/projection_fixture.hpp"
#include "support/library_fixture.hpp"

namespace tavrin {
namespace {

class MaterializeRows : public test::ProjectionTest {
 protected:
  // FNV-1a over every projection row (quoted cells) and the state row's event figures, with the
  // row count beside it.
  std::string projection_digest() {
    auto connection = db();
    uint64_t hash = 1469598103934665603ULL;
    std::size_t count = 0;
    auto add = [&](const std::string& text) {
      for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
      hash = (hash ^ '\n') * 1099511628211ULL;
    };
    for (const char* table : {"tracks", "devices", "parameters", "parameter_changes"}) {
      std::string select;
      for (const auto& column : test::column_names(connection, table))
        select += (select.empty() ? "" : " || ',' || ") + ("quote(\"" + column + "\")");
      for (const auto& row : test::rows(connection, "SELECT " + select + " FROM " + table + " ORDER BY id")) {
        add(row[0]);
        ++count;
      }
    }
    for (const auto& row :
         test::rows(connection, "SELECT event_count || ',' || max_event_id || ',' || track_count FROM "
                                "schema_projection_state"))
      add(row[0]);
    return fmt::format("{} rows {:016x}", count, hash);
  }

  // Moves of every kind the history reads, and events it skips, with random columns: ties in time,
  // times out of id order (one below zero), absent names, and payloads that name the move's
  // arrangement or automation context (in plain or escaped keys), that name other things, or that
  // are not JSON. `in_order`: every event stamped after the ones before it.
  void random_events(std::mt19937& random, int count, int64_t& clock, bool in_order = false) {
    std::string inserts = "BEGIN;";
    auto event = [&](const std::string& type, int64_t at, const std::map<std::string, std::string>& columns) {
      std::string names = "session_id, protocol, source, event_type, timestamp_ms, title, description, created_at_ms";
      std::string values = fmt::format("'{}', 'tavrin.v2', 'control_surface', '{}', {}, 'T', 'D', {}", TAKE, type, at, at);
      for (const auto& [name, value] : columns) {
        names += ", " + name;
        values += ", " + value;
      }
      inserts += "INSERT INTO events (" + names + ") VALUES (" + values + ");";
    };
    auto pick = [&](std::initializer_list<const char*> options) {
      return std::string(*(options.begin() + random() % options.size()));
    };
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    auto number = [&] { return std::to_string(static_cast<int>(random() % 201) / 100.0 - 0.5); };
    for (int n = 0; n < count; ++n) {
      clock += static_cast<int64_t>(random() % 3);
      int64_t at = !in_order && chance(5) ? clock - static_cast<int64_t>(random() % 50) : clock;
      if (!in_order && n == count / 2) at = -5;
      if (chance(8)) {
        event(pick({"clip_fired", "tempo_changed", "track_renamed"}), at,
              {{"parameter_name", pick({"'Gain'", "NULL"})}, {"payload", pick({"'{}'", "NULL"})}});
        continue;
      }
      std::map<std::string, std::string> columns = {
          {"track_id", pick({"'7'", "'8'", "'9'", "NULL", "''"})},
          {"track_name", pick({"'Bass'", "'Keys'", "'Pad'", "NULL"})},
          {"device_id", pick({"'11'", "'12'", "'13'", "NULL", "''"})},
          {"device_name", pick({"'EQ'", "'Comp'", "'Drive'", "NULL"})},
          {"parameter_name", pick({"'Gain'", "'Freq'", "'Amount'", "'Gain'", "NULL"})},
          {"parameter_value", chance(85) ? number() : "NULL"},
          {"previous_parameter_value", chance(30) ? number() : "NULL"},
          {"parameter_value_percent", chance(50) ? number() : "NULL"},
          {"previous_parameter_value_percent", chance(20) ? number() : "NULL"},
          {"parameter_display_value", chance(60) ? "'" + number() + " dB'" : "NULL"},
          {"previous_parameter_display_value", chance(20) ? pick({"'was'", "''"}) : "NULL"},
          {"parameter_is_quantized", pick({"0", "1", "NULL"})},
          {"payload", pick({"NULL", "'{}'", "'not json'", R"('{"value": 0.5, "automation_state": 1}')",
                            R"('{"automation_start_ms": 1500, "automation_start_position": "2.1.1"}')",
                            R"('{"automation_start_ms": -3, "automation_end_position": 4}')",
                            R"('{"automation_start_ms": 18446744073709551615}')",
                            R"('{"observed_arrangement_position": "9.1.1", "observed_arrangement_beats": 32.5}')",
                            R"('{"observed_arrangement_position": 17, "observed_arrangement_beats": "8"}')",
                            R"('{"observed\u005farrangement_beats": 4, "name": "a\\b"}')",
                            R"('[{"observed_arrangement_beats": 4}]')"})}};
        event(pick({"parameter_changed", "device_parameter_changed", "automation_created", "automation_edited",
                    "volume_changed", "pan_changed", "send_changed"}),
              at, columns);
    }
    exec(inserts + "COMMIT;");
  }

  // Every step of the stepped path, as a reader takes them, until the newest event is held.
  void build_in_steps(int64_t step_events) {
    const int64_t newest = std::stoll(value("SELECT MAX(id) FROM events"));
    ASSERT_TRUE(storage::prepare_projection_steps(state.for_reading(), TAKE));
    for (int steps = 0;; ++steps) {
      ASSERT_LT(steps, 10'000);
      auto step = storage::materialize_session_schema_step(state, TAKE, step_events);
      ASSERT_TRUE(step) << step.error();
      if (step->needs_reading) {
        ASSERT_TRUE(storage::prepare_projection_steps(state.for_reading(), TAKE));
        continue;
      }
      if (!step->building && step->through_id >= newest) break;
    }
  }

  void clear_projection() {
    exec("DELETE FROM parameter_changes; DELETE FROM parameters; DELETE FROM devices; DELETE FROM tracks; "
         "DELETE FROM schema_projection_state");
  }
};

const char* const ROWS_LAYOUT_OLD = R"({"tracks": [{"id": 7, "name": "Bass", "devices": [{"id": 11, "name": "EQ",
    "parameters": [{"id": 1, "name": "Gain", "value": 0.2}, {"id": 2, "name": "Freq", "value": 0.4}]}]}]})";
const char* const ROWS_LAYOUT = R"({"tracks": [{"id": 7, "name": "Bass", "devices": [{"id": 11, "name": "EQ",
    "parameters": [{"id": 1, "name": "Gain", "value": 0.3}, {"id": 2, "name": "Freq"}]},
    {"id": 13, "name": "Drive", "parameters": [{"name": "Amount", "value": 0.1}]}]},
  {"id": 8, "name": "Keys", "devices": [{"id": 12, "name": "Comp", "parameters": [{"id": 3, "name": "Gain"}]}]},
  {"name": "Pad", "devices": [{"name": "Comp", "parameters": [{"name": "Gain"}]}]}]})";

TEST_F(MaterializeRows, ARandomTakeStoresThePinnedRows) {
  std::mt19937 random(20261214);
  int64_t clock = 1'000;
  snapshot(clock, ROWS_LAYOUT_OLD);
  random_events(random, 700, clock);
  snapshot(++clock, ROWS_LAYOUT);
  random_events(random, 1'300, clock);
  auto linked = storage::save_als_identity_links(
      state, TAKE, {{als_identity::LinkKind::Track, "8", "als:keys"}, {als_identity::LinkKind::Device, "11", "als:eq"}},
      5);
  ASSERT_TRUE(linked) << linked.error();

  const std::string whole = "1497 rows d21ac46c4a2ef588";
  auto done = storage::materialize_session_schema(state, TAKE);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(projection_digest(), whole);
  clear_projection();
  build_in_steps(97);
  EXPECT_EQ(projection_digest(), whole);

  // Moves after the build, in time order, are appended to the stored rows.
  exec("UPDATE parameter_changes SET reason = 'kept'");
  const std::string kept = value("SELECT COUNT(*) FROM parameter_changes");
  random_events(random, 400, clock += 100, true);
  build_in_steps(50);
  EXPECT_EQ(value("SELECT COUNT(*) FROM parameter_changes WHERE reason = 'kept'"), kept);
  exec("UPDATE parameter_changes SET reason = NULL");
  EXPECT_EQ(projection_digest(), "1783 rows 10c25bbf3576b664");
}

// A long take is read in parts (by time) and put back together: its rows are pinned as well.
TEST_F(MaterializeRows, ALongRandomTakeStoresThePinnedRows) {
  std::mt19937 random(1214);
  int64_t clock = 1'000;
  snapshot(clock, ROWS_LAYOUT);
  random_events(random, 24'000, clock);

  const std::string whole = "17599 rows bd4bc8fa62897e30";
  auto done = storage::materialize_session_schema(state, TAKE);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(projection_digest(), whole);
  clear_projection();
  build_in_steps(1'000);
  EXPECT_EQ(projection_digest(), whole);
}

}  // namespace
}  // namespace tavrin

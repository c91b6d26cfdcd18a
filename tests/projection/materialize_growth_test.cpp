// A growing take's projection brought up to date step by step equals a build from scratch, and
// a step that only added moves keeps the rows already written.
#include <gtest/gtest.h>

#include <random>

#include "projection/materialize.hpp"
#include "projection/projection_fixture.hpp"
#include "support/library_fixture.hpp"

namespace tavrin {
namespace {

using Rows = std::vector<std::vector<std::string>>;

const char* const LAYOUTS[] = {
    R"({"tracks": [{"id": 7, "name": "Bass", "devices": [{"id": 11, "name": "EQ", "parameters": [
        {"id": 1, "name": "Gain", "value": 0.2}, {"id": 2, "name": "Freq", "value": 0.4}]}]},
      {"id": 8, "name": "Keys", "devices": [{"id": 12, "name": "Comp", "parameters": [{"id": 3, "name": "Gain"}]}]}]})",
    R"({"tracks": [{"id": 7, "name": "Bass", "devices": [{"id": 11, "name": "EQ", "is_active": false, "parameters": [
        {"id": 1, "name": "Gain", "value": 0.9}]}, {"id": 13, "name": "Drive", "parameters": [{"name": "Amount"}]}]}]})",
    R"({"tracks": [{"id": 9, "name": "Pad"}]})",
};

class MaterializeGrowth : public test::ProjectionTest {
 protected:
  // Every row of the projection tables, and what the state row says was built.
  static Rows projection(sqlite::Connection& db) {
    Rows out;
    for (const char* table : {"tracks", "devices", "parameters", "parameter_changes"}) {
      std::string select;
      for (const auto& column : test::column_names(db, table))
        select += (select.empty() ? "" : " || ',' || ") + ("quote(\"" + column + "\")");
      for (auto& row : test::rows(db, "SELECT '" + std::string(table) + "', " + select + " FROM " + table +
                                          " ORDER BY id"))
        out.push_back(row);
    }
    for (auto& row : test::rows(db, "SELECT event_count, max_event_id, track_count FROM schema_projection_state"))
      out.push_back(row);
    return out;
  }

  // The same take built from scratch, in a copy of the library.
  Rows built_from_scratch(int step) {
    auto copy_path = dir / ("scratch-" + std::to_string(step) + ".sqlite");
    exec("VACUUM INTO '" + copy_path.string() + "'");
    auto copy = test::open_db(copy_path);
    EXPECT_TRUE(copy.exec("DELETE FROM schema_projection_state"));
    StorageState scratch;
    scratch.configure(copy_path);
    auto built = storage::materialize_session_schema(scratch, TAKE);
    EXPECT_TRUE(built) << built.error();
    return projection(copy);
  }

  // One random move, one of a few tracks, devices and controls, reporting its before values or not.
  void move(std::mt19937& random, int64_t at) {
    auto pick = [&](std::initializer_list<const char*> options) {
      return *(options.begin() + std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(random));
    };
    auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
    auto number = [&] { return std::to_string(std::uniform_int_distribution<int>(0, 100)(random) / 100.0); };
    std::map<std::string, std::string> columns = {
        {"track_id", pick({"'7'", "'8'", "NULL", "''"})},
        {"track_name", pick({"'Bass'", "'Keys'", "NULL"})},
        {"device_id", pick({"'11'", "'12'", "NULL"})},
        {"device_name", pick({"'EQ'", "'Comp'", "'Drive'"})},
        {"parameter_name", pick({"'Gain'", "'Freq'", "'Amount'", "NULL"})},
        {"parameter_value", chance(0.9) ? number() : "NULL"},
        {"parameter_value_percent", chance(0.5) ? number() : "NULL"},
        {"parameter_display_value", chance(0.5) ? "'" + number() + " dB'" : "NULL"}};
    if (chance(0.3)) columns["previous_parameter_value"] = number();
    if (chance(0.2)) columns["previous_parameter_display_value"] = "'was'";
    event(pick({"parameter_changed", "device_parameter_changed", "volume_changed", "automation_edited"}), at,
          columns);
  }
};

// Each seed grows a take over several steps: mostly moves in time order, with now and then a
// move stamped before earlier ones, a new set snapshot, or events the projection does not read.
// Seeds without a first snapshot build their tree from single-track events. Halfway the program
// "restarts" (the library is opened at another path, so nothing of the earlier builds is in
// memory) and the stored projection is read on the read path to be appended to. Odd seeds are
// brought up to date a few events per step.
TEST_F(MaterializeGrowth, BringingAGrownTakeUpToDateEqualsABuildFromScratch) {
  int appended_steps = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    exec("DELETE FROM parameter_changes; DELETE FROM parameters; DELETE FROM devices; DELETE FROM tracks; "
         "DELETE FROM schema_projection_state; DELETE FROM events");
    std::mt19937 random(seed);
    int64_t clock = 10'000;
    if (seed % 3 != 0) snapshot(clock, LAYOUTS[seed % 2]);
    else event("track_created", clock, {{"track_name", "'Bass'"}, {"track_type", "'audio'"}});

    for (int step = 0; step < 10; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      if (step == 5) {
        auto moved = dir / ("restarted-" + std::to_string(seed) + ".sqlite");
        exec("VACUUM INTO '" + moved.string() + "'");
        db_path = moved;
        state.configure(moved);
      }
      bool only_moves_in_order = step > 0;
      const int events = std::uniform_int_distribution<int>(1, 30)(random);
      for (int n = 0; n < events; ++n) {
        clock += std::uniform_int_distribution<int>(0, 3)(random);
        const int kind = std::uniform_int_distribution<int>(0, 99)(random);
        if (kind < 3) {
          snapshot(clock, LAYOUTS[std::uniform_int_distribution<int>(0, 2)(random)]);
          only_moves_in_order = false;
        } else if (kind < 6) {
          move(random, clock - std::uniform_int_distribution<int>(1, 40)(random));
          only_moves_in_order = false;
        } else if (kind < 9) {
          event("track_created", clock, {{"track_name", "'Lead'"}});
          if (seed % 3 == 0) only_moves_in_order = false;
        } else if (kind < 15) {
          event("clip_created", clock, {{"clip_name", "'Hook'"}});
        } else {
          move(random, clock);
        }
      }
      // Rows written before are marked: a rebuild writes them again without the mark.
      exec("UPDATE parameter_changes SET reason = 'kept'");
      const std::string kept = value("SELECT COUNT(*) FROM parameter_changes");
      auto ready = storage::prepare_projection_append(state.for_reading(), TAKE);
      ASSERT_TRUE(ready) << ready.error();
      if (seed % 2 == 0) {
        auto done = storage::materialize_session_schema(state, TAKE);
        ASSERT_TRUE(done) << done.error();
      } else {
        // Three events per step, as a reader that lets the lock go between steps does it.
        const int64_t newest = std::stoll(value("SELECT MAX(id) FROM events"));
        for (int64_t held = -1, steps = 0;; ++steps) {
          auto built = storage::materialize_session_schema_step(state, TAKE, 3);
          ASSERT_TRUE(built) << built.error();
          ASSERT_GT(*built, held) << "a step that gains nothing";
          ASSERT_LT(steps, 40);
          if (*built >= newest) break;
          held = *built;
        }
      }
      if (only_moves_in_order) {
        EXPECT_EQ(value("SELECT COUNT(*) FROM parameter_changes WHERE reason = 'kept'"), kept);
        ++appended_steps;
      }
      exec("UPDATE parameter_changes SET reason = NULL");
      auto connection = db();
      ASSERT_EQ(projection(connection), built_from_scratch(int(seed) * 100 + step));
    }
  }
  EXPECT_GT(appended_steps, 0);
}

}  // namespace
}  // namespace tavrin

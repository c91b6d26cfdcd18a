// A growing take's projection brought up to date step by step equals a build from scratch, and
// a step that only added moves keeps the rows already written.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include <fmt/format.h>
#include <sqlite3.h>

#include "capture/als_links.hpp"

#include "projection/materialize.hpp"
#include "projection/projection_fixture.hpp"
#include "support/library_fixture.hpp"

namespace tavrin {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The SQLite VM steps of the statements run on a connection while it is counted.
struct VmSteps {
  explicit VmSteps(sqlite::Connection& connection) : handle(connection.handle()) {
    sqlite3_trace_v2(
        handle, SQLITE_TRACE_PROFILE,
        [](unsigned, void* total, void* statement, void*) {
          // Read and set back to zero: a statement run again counts from there.
          *static_cast<int64_t*>(total) +=
              sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_VM_STEP, 1);
          return 0;
        },
        &total);
  }
  ~VmSteps() { sqlite3_trace_v2(handle, 0, nullptr, nullptr); }
  VmSteps(const VmSteps&) = delete;
  VmSteps& operator=(const VmSteps&) = delete;
  sqlite3* handle;
  int64_t total = 0;
};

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

  // The same take built from scratch, in a copy of the library and its derived file.
  Rows built_from_scratch(int step) {
    auto copy_path = dir / ("scratch-" + std::to_string(step) + ".sqlite");
    auto source = db();
    test::copy_library(source, copy_path);
    auto copy = test::open_db(copy_path);
    EXPECT_TRUE(copy.exec("DELETE FROM schema_projection_state"));
    StorageState scratch;
    scratch.configure(copy_path);
    auto built = storage::materialize_session_schema(scratch, TAKE);
    EXPECT_TRUE(built) << built.error();
    return projection(copy);
  }

  // Brings the take up to date as a reader that lets the lock go between steps does it, a few
  // events per step, reading on the read path whenever a step asks for it. Every step's moves,
  // and the rows it clears, stay within the step; tree rows may pass it by one track's devices
  // (or the tracks, written together).
  void bring_up_to_date_in_steps(int64_t step_events) {
    const int64_t newest = std::stoll(value("SELECT COALESCE(MAX(id), 0) FROM events"));
    auto ready = storage::prepare_projection_steps(state.for_reading(), TAKE);
    ASSERT_TRUE(ready) << ready.error();
    for (int64_t held = -1, steps = 0, readings = 1;; ++steps) {
      exec("UPDATE touched SET moves = 0, cleared = 0, tree = 0");
      auto step = storage::materialize_session_schema_step(state, TAKE, step_events);
      ASSERT_TRUE(step) << step.error();
      ASSERT_LT(steps, 2000);
      auto touched = rows("SELECT moves, cleared, tree FROM touched")[0];
      EXPECT_LE(std::stoll(touched[0]) + std::stoll(touched[1]), step_events);
      const int64_t unit = std::max<int64_t>(MAX_TRACK_ROWS, std::stoll(value("SELECT COUNT(*) FROM tracks")));
      EXPECT_LE(std::stoll(touched[0]) + std::stoll(touched[1]) + std::stoll(touched[2]), step_events + unit);
      if (step->needs_reading) {
        ASSERT_LT(readings++, 3) << "reading the take again and again";
        ready = storage::prepare_projection_steps(state.for_reading(), TAKE);
        ASSERT_TRUE(ready) << ready.error();
        continue;
      }
      if (step->building) {
        // No reader takes a build under way for complete.
        EXPECT_EQ(value("SELECT COUNT(*) FROM schema_projection_state"), "0");
        continue;
      }
      ASSERT_GT(step->through_id, held) << "a step that gains nothing";
      if (step->through_id >= newest) break;
      held = step->through_id;
    }
  }

  // Counts of the rows each step writes or clears, kept by triggers (which copies of the library
  // keep too).
  void count_touched_rows() {
    // Beside the tables they count, in the derived file.
    exec("CREATE TABLE derived.touched (moves INTEGER, cleared INTEGER, tree INTEGER); INSERT INTO touched VALUES (0, 0, 0)");
    exec("CREATE TRIGGER derived.touched_moves AFTER INSERT ON parameter_changes BEGIN UPDATE touched SET moves = moves + 1; "
         "END");
    for (const char* table : {"parameter_changes", "parameters", "devices", "tracks"})
      exec(std::string("CREATE TRIGGER derived.touched_clear_") + table + " AFTER DELETE ON " + table +
           " BEGIN UPDATE touched SET cleared = cleared + 1; END");
    for (const char* table : {"parameters", "devices", "tracks"})
      exec(std::string("CREATE TRIGGER derived.touched_tree_") + table + " AFTER INSERT ON " + table +
           " BEGIN UPDATE touched SET tree = tree + 1; END");
  }

  static constexpr int64_t MAX_TRACK_ROWS = 4;  // the most rows one track of LAYOUTS writes

  // Knob turns in time order, stored in one statement (the fixture's writes open the library each).
  void in_order_moves(int64_t from, int64_t count) {
    exec(fmt::format(
        "WITH RECURSIVE n(at) AS (SELECT {0} UNION ALL SELECT at + 1 FROM n WHERE at < {1}) "
        "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, "
        "created_at_ms, track_id, track_name, device_id, device_name, parameter_name, parameter_value, "
        "previous_parameter_value) SELECT '{2}', 'tavrin.v2', 'control_surface', 'parameter_changed', at, 'T', 'D', "
        "at, '7', 'Bass', '11', 'EQ', CASE at % 2 WHEN 1 THEN 'Gain' ELSE 'Freq' END, (at % 100) / 100.0, "
        "((at + 99) % 100) / 100.0 FROM n",
        from, from + count - 1, TAKE));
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
// brought up to date a few events per step, first builds and rebuilds included.
TEST_F(MaterializeGrowth, BringingAGrownTakeUpToDateEqualsABuildFromScratch) {
  count_touched_rows();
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
        auto source = db();
        test::copy_library(source, moved);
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
      if (seed % 2 == 0) {
        auto done = storage::materialize_session_schema(state, TAKE);
        ASSERT_TRUE(done) << done.error();
      } else {
        bring_up_to_date_in_steps(3);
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


// A whole build cut short between steps leaves no state row, and is completed by the next read:
// after a restart (nothing of it in memory), or in the same program after events it read were
// removed or the take's set links were saved meanwhile (the rows it wrote are then stale).
TEST_F(MaterializeGrowth, ABuildCutShortIsCompletedByTheNextRead) {
  count_touched_rows();
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
  };
  const std::vector<Case> cases = {
      {"restart",
       [&] {
         auto moved = dir / "restarted.sqlite";
         auto source = db();
         test::copy_library(source, moved);
         db_path = moved;
         state.configure(moved);
       }},
      {"event removed", [&] { exec("DELETE FROM events WHERE id = (SELECT MIN(id) FROM events WHERE event_type != 'live_set_snapshot')"); }},
      {"links saved",
       [&] {
         auto linked = storage::save_als_identity_links(state, TAKE, {{als_identity::LinkKind::Track, "7", "als:1"}}, 5);
         ASSERT_TRUE(linked) << linked.error();
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM parameter_changes; DELETE FROM parameters; DELETE FROM devices; DELETE FROM tracks; "
         "DELETE FROM schema_projection_state; DELETE FROM events; DELETE FROM als_identity_links");
    std::mt19937 random(7);
    snapshot(10, LAYOUTS[0]);
    for (int64_t at = 11; at < 50; ++at) move(random, at);
    ASSERT_TRUE(storage::materialize_session_schema(state, TAKE));
    // A new layout: the take is built again, a few rows per step, and cut short.
    snapshot(50, LAYOUTS[1]);
    for (int64_t at = 51; at < 60; ++at) move(random, at);
    ASSERT_TRUE(storage::prepare_projection_steps(state.for_reading(), TAKE));
    for (int step = 0; step < 8; ++step) {
      auto partway = storage::materialize_session_schema_step(state, TAKE, 3);
      ASSERT_TRUE(partway) << partway.error();
      ASSERT_EQ(*partway, storage::MaterializeStep{.building = true});
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM schema_projection_state"), "0");
    c.meanwhile();
    bring_up_to_date_in_steps(3);
    auto connection = db();
    EXPECT_EQ(projection(connection), built_from_scratch(1000 + n++));
  }
}

// The take's set links saved after its projection was built (a take linked to its set later) make
// the next read build it whole: the rows written before resolve their moves against the links too,
// whether moves came since or not, read as one call or step by step.
TEST_F(MaterializeGrowth, LinksSavedAfterABuildAreInEveryRowOfTheNextRead) {
  count_touched_rows();
  const std::vector<std::pair<const char*, int64_t>> cases = {{"no move since, whole", 0},
                                                              {"a move since, whole", 1},
                                                              {"no move since, in steps", 0},
                                                              {"a move since, in steps", 1}};
  int n = 0;
  for (const auto& [name, moves_since] : cases) {
    SCOPED_TRACE(name);
    const bool in_steps = n >= 2;
    exec("DELETE FROM parameter_changes; DELETE FROM parameters; DELETE FROM devices; DELETE FROM tracks; "
         "DELETE FROM schema_projection_state; DELETE FROM events; DELETE FROM als_identity_links");
    snapshot(10, LAYOUTS[0]);
    const std::map<std::string, std::string> gain = {{"track_id", "'7'"},          {"track_name", "'Bass'"},
                                                     {"device_id", "'11'"},        {"device_name", "'EQ'"},
                                                     {"parameter_name", "'Gain'"}, {"parameter_value", "0.5"}};
    for (int64_t at = 11; at < 20; ++at) event("parameter_changed", at, gain);
    ASSERT_TRUE(storage::materialize_session_schema(state, TAKE));
    ASSERT_EQ(value("SELECT COUNT(*) FROM parameter_changes WHERE als_track_id IS NOT NULL"), "0");
    auto linked = storage::save_als_identity_links(state, TAKE, {{als_identity::LinkKind::Track, "7", "als:1"}}, 5);
    ASSERT_TRUE(linked) << linked.error();
    for (int64_t at = 20; at < 20 + moves_since; ++at) event("parameter_changed", at, gain);
    if (in_steps) {
      bring_up_to_date_in_steps(3);
    } else {
      auto done = storage::materialize_session_schema(state, TAKE);
      ASSERT_TRUE(done) << done.error();
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM parameter_changes WHERE als_track_id IS NULL"), "0");
    auto connection = db();
    EXPECT_EQ(projection(connection), built_from_scratch(2000 + n++));
  }
}

// Capture stores batches while a step runs: events stored after the step read the take's
// watermark are left for the next step, never taken for a change that needs a whole build. Each
// case stores a move just after the step's first statement; the step still appends (or goes on
// with the build under way) and the take, once caught up, equals a build from scratch.
TEST_F(MaterializeGrowth, EventsStoredDuringAStepAreLeftForTheNext) {
  count_touched_rows();
  struct Case {
    const char* name;
    bool new_layout;  // a whole build under way when the event is stored
  };
  int n = 0;
  for (const Case c : {Case{"appending", false}, Case{"building whole", true}}) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM parameter_changes; DELETE FROM parameters; DELETE FROM devices; DELETE FROM tracks; "
         "DELETE FROM schema_projection_state; DELETE FROM events");
    std::mt19937 random(11);
    snapshot(10, LAYOUTS[0]);
    int64_t at = 11;
    for (; at < 30; ++at) move(random, at);
    ASSERT_TRUE(storage::materialize_session_schema(state, TAKE));
    if (c.new_layout) {
      snapshot(at++, LAYOUTS[1]);
      ASSERT_TRUE(storage::prepare_projection_steps(state.for_reading(), TAKE));
    }
    for (const int64_t end = at + 10; at < end; ++at) move(random, at);
    exec("UPDATE parameter_changes SET reason = 'kept'");
    const std::string kept = value("SELECT COUNT(*) FROM parameter_changes");

    // The step's own connection, so that a move can be stored between its statements.
    auto connection = state.for_deriving().open_connection();
    ASSERT_TRUE(connection) << connection.error();
    struct Meanwhile {
      std::function<void()> store;
      int statements = 0;
    } meanwhile{[&] { move(random, at); }};
    sqlite3_trace_v2(
        connection->handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void*) {
          auto& m = *static_cast<Meanwhile*>(context);
          if (++m.statements == 2) m.store();
          return 0;
        },
        &meanwhile);
    const int64_t newest = std::stoll(value("SELECT MAX(id) FROM events"));
    auto step = storage::materialize_session_schema_step(state, *connection, TAKE, 1'000);
    sqlite3_trace_v2(connection->handle(), 0, nullptr, nullptr);
    ASSERT_TRUE(step) << step.error();
    ASSERT_GT(std::stoll(value("SELECT MAX(id) FROM events")), newest) << "no move stored during the step";
    ASSERT_FALSE(step->needs_reading) << "a whole build due for events stored during the step";
    if (!c.new_layout) {
      EXPECT_EQ(step->through_id, newest);
    }
    bring_up_to_date_in_steps(1'000);
    // Appended, the rows written before are kept.
    if (!c.new_layout) {
      EXPECT_EQ(value("SELECT COUNT(*) FROM parameter_changes WHERE reason = 'kept'"), kept);
    }
    exec("UPDATE parameter_changes SET reason = NULL");
    auto db_now = db();
    EXPECT_EQ(projection(db_now), built_from_scratch(3000 + n++));
  }
}

// A batch holding moves stamped before moves already written of the same control (replayed or
// late stamps) is appended when every row comes out as a build from scratch gives it: each move
// from the earliest new one on reports its previous value, or none reports the value at all.
// Otherwise the take is built whole. A further in-order batch, appended after each case, checks
// the values carried on from it.
TEST_F(MaterializeGrowth, MovesStampedBeforeWrittenOnesAreAppendedOnlyWhenNoRowChanges) {
  auto control = [](const char* parameter, std::map<std::string, std::string> columns) {
    columns.insert({{"track_id", "'7'"}, {"track_name", "'Bass'"}, {"device_id", "'11'"}, {"device_name", "'EQ'"},
                    {"parameter_name", std::string("'") + parameter + "'"}});
    return columns;
  };
  // Gain's written moves each report their previous value; Freq's take it from the move before.
  auto gain = [&](int64_t at, std::map<std::string, std::string> more = {}) {
    more.insert({{"parameter_value", std::to_string(at / 1000.0)}, {"previous_parameter_value", "0.001"}});
    event("parameter_changed", at, control("Gain", more));
  };
  auto freq = [&](int64_t at, std::map<std::string, std::string> more = {}) {
    more.insert({"parameter_value", std::to_string(at / 1000.0)});
    event("parameter_changed", at, control("Freq", more));
  };
  struct Case {
    const char* name;
    std::function<void()> batch;
    bool appended;
  };
  const std::vector<Case> cases = {
      {"in order", [&] { gain(200); freq(201); }, true},
      {"before written moves, each reporting its previous value", [&] { gain(105); gain(111); gain(119); }, true},
      {"before another control's moves only", [&] { gain(130, {{"previous_parameter_value", "NULL"}}); }, true},
      {"a later written row takes its before value from the new move", [&] { freq(105); }, false},
      {"the new move takes its before value from a later row",
       [&] { gain(105, {{"previous_parameter_value", "NULL"}}); }, false},
      {"a percent carried across moves", [&] { gain(105, {{"parameter_value_percent", "40"}}); }, false},
      {"a display value carried across moves", [&] { gain(105, {{"parameter_display_value", "'-3 dB'"}}); },
       false},
      {"an event removed",
       [&] {
         exec("DELETE FROM events WHERE id = (SELECT MIN(id) FROM events WHERE event_type = 'parameter_changed')");
         gain(200);
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM parameter_changes; DELETE FROM parameters; DELETE FROM devices; DELETE FROM tracks; "
         "DELETE FROM schema_projection_state; DELETE FROM events");
    snapshot(10, LAYOUTS[0]);
    for (int64_t at = 100; at <= 120; at += 2) gain(at);
    for (int64_t at = 100; at <= 140; at += 4) freq(at);
    ASSERT_TRUE(storage::materialize_session_schema(state, TAKE));

    auto bring_up_to_date = [&](bool appended) {
      exec("UPDATE parameter_changes SET reason = 'kept'");
      const std::string written = value("SELECT COUNT(*) FROM parameter_changes");
      auto done = storage::materialize_session_schema(state, TAKE);
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(value("SELECT COUNT(*) FROM parameter_changes WHERE reason = 'kept'"), appended ? written : "0");
      exec("UPDATE parameter_changes SET reason = NULL");
      auto connection = db();
      EXPECT_EQ(projection(connection), built_from_scratch(4000 + n++));
    };
    c.batch();
    bring_up_to_date(c.appended);
    // Both take their before values from what the case left carried.
    gain(300, {{"previous_parameter_value", "NULL"}});
    freq(301);
    bring_up_to_date(true);
  }
}

// A take far behind its projection (capture stored faster than the worker stepped) is caught up a
// few events a step: after the first, a step's statements cost what it appends, not the backlog
// left (each step counting the whole backlog again made the catch-up grow with its square).
TEST_F(MaterializeGrowth, StepsCatchingUpALongBacklogCostWhatTheyAppend) {
  count_touched_rows();
  auto start = [&](int64_t backlog) {
    exec("DELETE FROM parameter_changes; DELETE FROM parameters; DELETE FROM devices; DELETE FROM tracks; "
         "DELETE FROM schema_projection_state; DELETE FROM events");
    snapshot(10, LAYOUTS[0]);
    in_order_moves(100, 20);
    ASSERT_TRUE(storage::materialize_session_schema(state, TAKE));
    in_order_moves(1'000, backlog);
  };
  constexpr int64_t STEP = 100;

  {
    SCOPED_TRACE("cost");
    start(20'000);
    auto connection = state.for_deriving().open_connection();
    ASSERT_TRUE(connection) << connection.error();
    VmSteps vm_steps(*connection);
    const int64_t newest = std::stoll(value("SELECT MAX(id) FROM events"));
    std::vector<int64_t> per_step;
    for (;;) {
      vm_steps.total = 0;
      auto step = storage::materialize_session_schema_step(state, *connection, TAKE, STEP);
      ASSERT_TRUE(step) << step.error();
      ASSERT_FALSE(step->needs_reading || step->building) << "appended moves only";
      per_step.push_back(vm_steps.total);
      if (step->through_id >= newest) break;
      ASSERT_LT(per_step.size(), 1'000u);
    }
    ASSERT_EQ(per_step.size(), 200u);
    // The second step, 19,900 events behind, against the last full one, 200 behind.
    const int64_t last_full = per_step[per_step.size() - 2];
    EXPECT_LT(per_step[1], 2 * last_full) << per_step[1] << " against " << last_full;
    auto db_now = db();
    EXPECT_EQ(projection(db_now), built_from_scratch(5000));
  }

  // Removed below the build's mark a step's rows would miss it: a whole build. Removed among the
  // events already counted but not yet appended, either way gives the rows of a build from scratch.
  struct Removed {
    const char* name;
    const char* which;  // an event of the take, as SQL
    bool whole_build;
  };
  int n = 0;
  for (const Removed r :
       {Removed{"before the built mark", "(SELECT MIN(id) FROM events WHERE event_type = 'parameter_changed')", true},
        Removed{"counted, not yet appended", "(SELECT max_event_id + 50 FROM schema_projection_state)", false}}) {
    SCOPED_TRACE(r.name);
    start(2'000);
    auto connection = state.for_deriving().open_connection();
    ASSERT_TRUE(connection) << connection.error();
    for (int i = 0; i < 3; ++i) {
      auto step = storage::materialize_session_schema_step(state, *connection, TAKE, STEP);
      ASSERT_TRUE(step && !step->needs_reading && !step->building);
    }
    exec(std::string("DELETE FROM events WHERE id = ") + r.which);
    auto step = storage::materialize_session_schema_step(state, *connection, TAKE, STEP);
    ASSERT_TRUE(step) << step.error();
    if (r.whole_build) {
      EXPECT_TRUE(step->needs_reading) << "appended after an event was removed";
    }
    bring_up_to_date_in_steps(1'000);
    auto db_now = db();
    EXPECT_EQ(projection(db_now), built_from_scratch(5100 + n++));
  }
}

// A whole build read while capture stores goes on a few events a step: after the first, a step's
// check that the events it read are all still there costs what was stored since the step before,
// not all that came since the read (counted at every step, a build of a growing take grew with
// the square of what arrived while it ran).
TEST_F(MaterializeGrowth, BuildStepsBehindALongBacklogCostWhatTheyWrite) {
  count_touched_rows();
  constexpr int64_t READ = 2'000;  // moves in the plan
  constexpr int64_t STEP = 100;
  // A plan read of the take, then `after` moves stored before its first step; returns the read's mark.
  auto start = [&](int64_t after) {
    exec("DELETE FROM parameter_changes; DELETE FROM parameters; DELETE FROM devices; DELETE FROM tracks; "
         "DELETE FROM schema_projection_state; DELETE FROM events");
    snapshot(10, LAYOUTS[0]);
    in_order_moves(100, READ);
    const int64_t read = std::stoll(value("SELECT MAX(id) FROM events"));
    EXPECT_TRUE(storage::prepare_projection_steps(state.for_reading(), TAKE));
    in_order_moves(10'000, after);
    return read;
  };
  // The VM steps of each of the build's steps.
  auto build_steps = [&](sqlite::Connection& connection) {
    std::vector<int64_t> per_step;
    VmSteps vm_steps(connection);
    for (;;) {
      vm_steps.total = 0;
      auto step = storage::materialize_session_schema_step(state, connection, TAKE, STEP);
      EXPECT_TRUE(step && !step->needs_reading) << (step ? "read again" : step.error());
      if (!step || !step->building) break;
      per_step.push_back(vm_steps.total);
      if (per_step.size() > 100) break;
    }
    return per_step;
  };

  {
    SCOPED_TRACE("cost");
    std::vector<int64_t> near, far;
    for (auto [after, steps] : {std::pair{int64_t{200}, &near}, std::pair{int64_t{20'000}, &far}}) {
      start(after);
      auto connection = state.for_deriving().open_connection();
      ASSERT_TRUE(connection) << connection.error();
      *steps = build_steps(*connection);
    }
    ASSERT_EQ(near.size(), far.size());
    ASSERT_GT(far.size(), 10u);
    // The first step counts the backlog once; each later one, 20,000 events behind against 200.
    for (std::size_t i = 1; i < far.size(); ++i)
      if (far[i] >= 2 * near[i]) {
        ADD_FAILURE() << "step " << i << ": " << far[i] << " against " << near[i];
        break;
      }
    bring_up_to_date_in_steps(1'000);
    auto db_now = db();
    EXPECT_EQ(projection(db_now), built_from_scratch(6000));
  }

  // An event removed that the plan read, or one stored after the read that a step already counted,
  // makes the plan stale (the take is read again); one stored after the last step's check leaves it
  // going on. Either way the rows come out as a build from scratch.
  struct Removed {
    const char* name;
    std::function<std::string(int64_t read)> which;  // an event of the take, as SQL
    bool stale;
  };
  int n = 0;
  for (const Removed& r : {
           Removed{"read by the plan", [](int64_t) { return std::string("(SELECT MIN(id) FROM events WHERE "
                                                                      "event_type = 'parameter_changed')"); },
                   true},
           Removed{"stored after the read, counted", [](int64_t read) { return std::to_string(read + 50); }, true},
           Removed{"stored after the last check", [](int64_t) { return std::string("(SELECT MAX(id) FROM events)"); },
                   false},
       }) {
    SCOPED_TRACE(r.name);
    const int64_t read = start(200);
    auto connection = state.for_deriving().open_connection();
    ASSERT_TRUE(connection) << connection.error();
    for (int i = 0; i < 3; ++i) {
      auto step = storage::materialize_session_schema_step(state, *connection, TAKE, STEP);
      ASSERT_TRUE(step && step->building);
    }
    in_order_moves(30'000, 10);
    exec("DELETE FROM events WHERE id = " + r.which(read));
    auto step = storage::materialize_session_schema_step(state, *connection, TAKE, STEP);
    ASSERT_TRUE(step) << step.error();
    EXPECT_EQ(step->needs_reading, r.stale);
    EXPECT_EQ(step->building, !r.stale);
    bring_up_to_date_in_steps(1'000);
    auto db_now = db();
    EXPECT_EQ(projection(db_now), built_from_scratch(6100 + n++));
  }
}

}  // namespace
}  // namespace tavrin

#include "capture/events_batch.hpp"

#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <random>

#include "capture/action_store.hpp"
#include "capture/take_fixture.hpp"

namespace tavrin::storage {
namespace {

using test::LibraryTest;

TavrinEvent knob(const std::optional<std::string>& take, uint64_t t, const std::string& parameter = "Cutoff",
                 double before = 0.1, double after = 0.2) {
  TavrinEvent e;
  e.protocol = "tavrin.v2";
  e.source = "control_surface";
  e.event_type = "parameter_changed";
  e.timestamp_ms = t;
  e.title = "Parameter changed";
  e.description = "A device parameter changed.";
  e.payload = "{}";
  e.session_id = take;
  e.track_name = "Bass";
  e.device_name = "Auto Filter";
  e.parameter_name = parameter;
  e.previous_parameter_value = before;
  e.parameter_value = after;
  return e;
}

class EventsBatchTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    add_take("s1", 1);
    add_take("s2", 1);
  }

  std::vector<std::optional<int64_t>> save(const std::vector<TavrinEvent>& batch) {
    auto ids = save_events_batch(state, batch);
    EXPECT_TRUE(ids) << ids.error();
    return ids ? *ids : std::vector<std::optional<int64_t>>{};
  }

  // "id:action_id:cause" of every row in time order.
  std::string groups() {
    return value("SELECT group_concat(g, ' ') FROM (SELECT id || ':' || COALESCE(action_id, '-') || ':' || "
                 "COALESCE(action_cause, '-') AS g FROM events ORDER BY timestamp_ms, id)");
  }

  // Per row of the take in time order: the position (in that order) of the row heading its action,
  // and its cause; comparable between takes that stored the same events in different orders.
  std::vector<std::string> groups_in_time_order(const std::string& take) {
    auto stored = rows("SELECT id, COALESCE(action_id, 0), COALESCE(action_cause, '-') FROM events "
                       "WHERE session_id = '" + take + "' ORDER BY timestamp_ms, id");
    std::map<std::string, size_t> position;
    for (size_t i = 0; i < stored.size(); ++i) position[stored[i][0]] = i;
    std::vector<std::string> out;
    for (const auto& row : stored)
      out.push_back((row[1] == "0" ? std::string("-") : std::to_string(position.at(row[1]))) + "/" + row[2]);
    return out;
  }
};

TEST_F(EventsBatchTest, EventsWithoutATakeAreSkippedAndIdsComeBackInBatchOrder) {
  auto ids = save({knob("s1", 1000), knob(std::nullopt, 1010), knob("s2", 1020)});
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_TRUE(ids[0] && ids[2]);
  EXPECT_FALSE(ids[1]);
  EXPECT_EQ(value("SELECT group_concat(id || session_id, ',') FROM events"),
            std::to_string(*ids[0]) + "s1," + std::to_string(*ids[2]) + "s2");

  EXPECT_TRUE(save({}).empty());
  EXPECT_EQ(value("SELECT COUNT(*) FROM events"), "2");
}

TEST_F(EventsBatchTest, ColumnsFlagsAndTheUnreadableMark) {
  auto unreadable = knob("s1", 1000);
  unreadable.payload = R"({"value":"<Live.Device object at 0x7f>"})";
  auto capital = knob("s1", 1500, "Res");
  capital.payload = R"({"value":"Object at 0x7f"})";
  capital.parameter_is_quantized = false;
  capital.playing = true;
  capital.project_path = "/not/stored.als";
  auto ids = save({unreadable, capital});

  auto stored = rows("SELECT value_unreadable, quote(action_id), quote(parameter_is_quantized), quote(playing), "
                     "timestamp_ms, track_name, parameter_name, parameter_value FROM events ORDER BY id");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], (std::vector<std::string>{"1", "NULL", "NULL", "NULL", "1000", "Bass", "Cutoff", "0.2"}));
  EXPECT_EQ(stored[1], (std::vector<std::string>{"0", std::to_string(*ids[1]), "0", "1", "1500", "Bass", "Res", "0.2"}));
}

// Each row is written with its id and action at once: ids stay above every id the table ever
// gave, also after the newest rows were deleted, and the take figures see the heads.
TEST_F(EventsBatchTest, IdsAreNeverReusedAndHeadsAreCountedAsWritten) {
  auto first = save({knob("s1", 1000), knob("s1", 9000)});
  exec("DELETE FROM events WHERE id = " + std::to_string(*first[1]));
  auto second = save({knob("s2", 1000), knob("s2", 1100)});
  EXPECT_GT(*second[0], *first[1]);
  EXPECT_EQ(*second[1], *second[0] + 1);
  EXPECT_EQ(groups(), fmt::format("{0}:{0}:unknown {1}:{1}:unknown {2}:{1}:unknown", *first[0], *second[0], *second[1]));
  EXPECT_EQ(value("SELECT group_concat(session_id || '=' || creative_event_count, ' ') FROM "
                  "(SELECT * FROM take_figures ORDER BY session_id)"),
            "s1=1 s2=1");
}

// Grouping carries on across batches: the cursor is rebuilt from the stored rows.
TEST_F(EventsBatchTest, ActionsContinueAcrossBatches) {
  auto first = save({knob("s1", 1000)});
  auto second = save({knob("s1", 1150), knob("s1", 9000)});
  EXPECT_EQ(groups(), fmt::format("{0}:{0}:unknown {1}:{0}:unknown {2}:{2}:unknown", *first[0], *second[0], *second[1]));
}

// A late event is grouped as it comes, then its take is derived again in time order, so the
// stored groups are what a rebuild from scratch gives.
TEST_F(EventsBatchTest, OutOfOrderEventRederivesTheTake) {
  auto first = save({knob("s1", 1000, "A"), knob("s1", 1500, "A")});
  auto late = save({knob("s1", 1300, "B"), knob("s2", 1000)});
  // In time order: A@1000 heads, B@1300 (300 ms later, another control) starts its own action,
  // A@1500 returns to A's action.
  EXPECT_EQ(value("SELECT group_concat(g, ' ') FROM (SELECT id || ':' || action_id AS g FROM events "
                  "WHERE session_id = 's1' ORDER BY timestamp_ms, id)"),
            fmt::format("{0}:{0} {1}:{1} {2}:{0}", *first[0], *late[0], *first[1]));

  auto before = groups();
  auto connection = db();
  ASSERT_TRUE(rebuild_session_actions(connection, "s1"));
  EXPECT_EQ(groups(), before);
}

// Late events re-derive only from the earliest of them on; the groups must still be what a
// rebuild of the whole take gives, whatever mix of controls, set loads and late times arrives.
TEST_F(EventsBatchTest, LateEventsRederiveFromTheirTimeAsAWholeRebuildWould) {
  std::mt19937 random(7);
  const std::vector<std::string> controls = {"A", "B", "C"};
  ActionCursorCache cursors;
  uint64_t clock = 1'000;
  for (int round = 0; round < 80; ++round) {
    std::vector<TavrinEvent> batch;
    for (size_t i = 0, n = 1 + random() % 12; i < n; ++i) {
      clock += random() % 700;
      uint64_t at = random() % 6 == 0 ? clock - std::min<uint64_t>(clock, random() % 6'000) : clock;
      auto event = knob(random() % 4 ? "s1" : "s2", at, controls[random() % controls.size()],
                        static_cast<double>(random() % 3), static_cast<double>(random() % 3));
      if (random() % 25 == 0) event.event_type = "bridge_started";
      batch.push_back(event);
    }
    ASSERT_TRUE(save_events_batch(state, batch, &cursors));
  }
  auto stored = groups();
  auto connection = db();
  ASSERT_TRUE(rebuild_session_actions(connection, "s1"));
  ASSERT_TRUE(rebuild_session_actions(connection, "s2"));
  EXPECT_EQ(groups(), stored);
}

// The same events delivered by the writer in time order and shuffled within a window, in turns of
// several batches: both takes end with the groups of one derivation of the whole take in time
// order, whether a late event falls within the kept starting point, before it, or further back
// than the cursor's look-back.
TEST_F(EventsBatchTest, ShuffledDeliveryGroupsAsInOrderDeliveryAndAWholeDerivation) {
  struct Case {
    const char* name;
    int64_t window_ms;  // how far a delivery may run ahead of a stamp
    size_t turn;        // events a turn
    int far_late_every; // every Nth turn also brings an event stamped 7 s back (0: never)
  };
  const Case cases[] = {
      {"overlapping passes", 1'000, 24, 0},
      {"late by a few ms", 30, 8, 0},
      {"single-event turns", 600, 1, 0},
      {"late beyond the look-back", 1'500, 16, 5},
  };
  const std::vector<std::string> controls = {"A", "B", "C"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ordered = std::string("in order ") + c.name, shuffled = std::string("shuffled ") + c.name;
    add_take(ordered, 1);
    add_take(shuffled, 1);
    std::mt19937 random(11);
    std::vector<std::pair<int64_t, TavrinEvent>> events;  // (delivery time, event)
    uint64_t clock = 10'000;
    for (int i = 0; i < 900; ++i) {
      static const uint64_t GAPS[] = {3, 10, 40, 150, 250, 900, 4'000, 5'500};
      clock += GAPS[random() % 8];
      auto event = knob(ordered, clock, controls[random() % controls.size()], static_cast<double>(random() % 3),
                        static_cast<double>(random() % 3));
      if (random() % 90 == 0) event.event_type = "bridge_started";
      events.emplace_back(static_cast<int64_t>(clock) + static_cast<int64_t>(random() % (c.window_ms + 1)), event);
    }
    auto in_time = events;
    std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.first < b.first; });

    BatchWriter writer;
    auto deliver = [&](std::vector<std::pair<int64_t, TavrinEvent>> list, const std::string& take) {
      int turn_number = 0;
      for (size_t at = 0; at < list.size(); at += c.turn) {
        std::vector<std::vector<TavrinEvent>> turn(2);
        for (size_t i = at; i < std::min(list.size(), at + c.turn); ++i) {
          list[i].second.session_id = take;
          turn[i - at < (c.turn + 1) / 2 ? 0 : 1].push_back(list[i].second);
        }
        if (c.far_late_every && take == shuffled && ++turn_number % c.far_late_every == 0)
          turn[1].push_back(knob(take, list[at].second.timestamp_ms - 7'000, "A", 0, 1));
        auto stored = save_event_batches(state, turn, writer);
        ASSERT_TRUE(stored) << stored.error();
      }
    };
    deliver(in_time, ordered);
    deliver(events, shuffled);

    auto in_order_groups = groups_in_time_order(ordered);
    auto shuffled_groups = groups_in_time_order(shuffled);
    auto connection = db();
    ASSERT_TRUE(rebuild_session_actions(connection, ordered));
    ASSERT_TRUE(rebuild_session_actions(connection, shuffled));
    EXPECT_EQ(groups_in_time_order(ordered), in_order_groups);
    EXPECT_EQ(groups_in_time_order(shuffled), shuffled_groups);
    if (!c.far_late_every) {
      EXPECT_EQ(shuffled_groups, in_order_groups);
    }
  }
}

// A turn with late events derives its take again from the earliest of them, and the cursors that
// leaves are carried on: the next late turn reads from about where the last one started, not the
// five seconds of rows before it (and the writer does not reload the take's cursor after it).
TEST_F(EventsBatchTest, LateTurnsReadOnlyTheRowsSinceTheLastLateStart) {
  int64_t rows_read = 0;
  BatchWriter writer;
  ASSERT_TRUE(save_events_batch(state, {knob("s1", 1'000)}, writer));
  ::sqlite3_trace_v2(
      writer.connection->handle(), SQLITE_TRACE_ROW,
      [](unsigned, void* count, void*, void*) {
        ++*static_cast<int64_t*>(count);
        return 0;
      },
      &rows_read);

  // A replayed scenario: passes of 20 events stamped 50 ms apart, a new pass every 50 ms, so each
  // turn holds stamps up to a second before ones already stored.
  std::vector<TavrinEvent> events;
  for (uint64_t pass = 0; pass < 400; ++pass)
    for (uint64_t i = 0; i < 20; ++i) events.push_back(knob("s1", 2'000 + pass * 50 + i * 50, i % 2 ? "A" : "B"));
  std::vector<int64_t> reads;
  std::vector<uint64_t> earliest;
  for (size_t at = 0; at < events.size(); at += 200) {
    std::vector<TavrinEvent> turn(events.begin() + at, events.begin() + at + 200);
    rows_read = 0;
    ASSERT_TRUE(save_events_batch(state, turn, writer));
    reads.push_back(rows_read);
    earliest.push_back(std::ranges::min(turn, {}, &TavrinEvent::timestamp_ms).timestamp_ms);
  }
  ::sqlite3_trace_v2(writer.connection->handle(), 0, nullptr, nullptr);

  // Loading a cursor reads every row of the five seconds before the turn's earliest stamp.
  for (size_t turn = 10; turn < reads.size(); ++turn) {
    auto look_back = std::stoll(value(fmt::format("SELECT COUNT(*) FROM events WHERE session_id = 's1' AND timestamp_ms "
                                                  ">= {} AND timestamp_ms < {}",
                                                  earliest[turn] - 5'000, earliest[turn])));
    EXPECT_LT(reads[turn], look_back) << "turn " << turn;
  }
  auto stored = groups();
  auto connection = db();
  ASSERT_TRUE(rebuild_session_actions(connection, "s1"));
  EXPECT_EQ(groups(), stored);

  // A failed late turn leaves the carried cursors as they were.
  const auto before = writer.cursors.takes.at("s1");
  ASSERT_TRUE(before.rederived_from);
  exec("CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.timestamp_ms = 5 BEGIN SELECT RAISE(ABORT, 'no'); END");
  ASSERT_FALSE(save_events_batch(state, {knob("s1", events.back().timestamp_ms - 100), knob("s1", 5)}, writer));
  const auto& after = writer.cursors.takes.at("s1");
  EXPECT_EQ(after.newest_row_id, before.newest_row_id);
  EXPECT_EQ(after.cursor.latest_ms, before.cursor.latest_ms);
  EXPECT_EQ(after.rederived_from->before_ms, before.rederived_from->before_ms);
}

TEST_F(EventsBatchTest, AFailingInsertLeavesNothingOfTheBatch) {
  save({knob("s1", 100)});
  exec("CREATE TRIGGER fail_fifth BEFORE INSERT ON events WHEN (SELECT COUNT(*) FROM events) >= 5 "
       "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END;");
  std::vector<TavrinEvent> batch;
  for (uint64_t i = 0; i < 8; ++i) batch.push_back(knob("s1", 1000 + i * 1000));
  auto before = test::dump(db_path);

  auto ids = save_events_batch(state, batch);
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error(), "Failed to save event in batch: disk on fire");
  EXPECT_EQ(test::dump(db_path), before);
  EXPECT_EQ(value("SELECT COUNT(*) FROM events"), "1");
}

// The capture writer's turns hold the storage lock: a file SQLite makes for a spilled statement
// journal or a sort would put file-system calls (and a busy disk's waits) inside them.
TEST_F(EventsBatchTest, TheWritersTurnsMakeNoTemporaryFiles) {
  auto spill = dir / "sqlite-temp";
  std::filesystem::create_directories(spill);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, spill.c_str(), IN_CREATE), 0);
  char* before = sqlite3_temp_directory;
  sqlite3_temp_directory = sqlite3_mprintf("%s", spill.c_str());

  BatchWriter writer;
  uint64_t clock = 1'000;
  std::vector<std::vector<TavrinEvent>> turn(8);
  for (int round = 0; round < 40; ++round) {
    for (auto& batch : turn) {
      batch.clear();
      for (int i = 0; i < 256; ++i) batch.push_back(knob(i % 2 ? "s1" : "s2", clock += 3, fmt::format("P{}", i % 40)));
    }
    auto stored = save_event_batches(state, turn, writer);
    ASSERT_TRUE(stored) << stored.error();
  }
  char events[4096];
  const auto made = ::read(watch, events, sizeof events);
  ::close(watch);
  sqlite3_free(sqlite3_temp_directory);
  sqlite3_temp_directory = before;
  EXPECT_LE(made, 0) << "the writer made a temporary file";
  EXPECT_EQ(value("SELECT COUNT(*) FROM events"), std::to_string(40 * 8 * 256));
}

TEST_F(EventsBatchTest, UnconfiguredStorageReportsItsText) {
  StorageState unconfigured;
  EXPECT_EQ(save_events_batch(unconfigured, {knob("s1", 1)}).error(), "Database path has not been configured");
}

}  // namespace
}  // namespace tavrin::storage

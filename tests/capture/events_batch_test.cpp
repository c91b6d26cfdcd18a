#include "capture/events_batch.hpp"

#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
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

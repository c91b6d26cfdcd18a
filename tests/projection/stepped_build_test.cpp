// A take's projection brought up to date beside capture gives way to it: while the capture queue
// is behind, no step is taken, and a step taken between two waits stays bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "capture/derived_work.hpp"
#include "capture/metrics.hpp"
#include "projection/derived_connection.hpp"
#include "projection/derived_worker.hpp"
#include "projection/projection_fixture.hpp"
#include "projection/stepped_build.hpp"
#include "support/waits.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

class SteppedBuildGivesWay : public test::ProjectionTest {
 protected:
  void SetUp() override {
    ProjectionTest::SetUp();
    storage.value = state;
    snapshot(10, R"({"tracks":[{"id":7,"name":"Bass","devices":[{"id":11,"name":"EQ","parameters":[
      {"id":1,"name":"Gain","value":0}]}]}]})");
    exec("WITH RECURSIVE n(at) AS (SELECT 0 UNION ALL SELECT at + 1 FROM n WHERE at + 1 < " + std::to_string(EVENTS) +
         ") INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, "
         "created_at_ms, track_id, device_id, parameter_name, parameter_value) SELECT '" + std::string(TAKE) +
         "', 'tavrin.v2', 'control_surface', 'parameter_changed', 20 + at, 'T', 'D', 20 + at, '7', '11', 'Gain', "
         "(at % 100 + 1) / 100.0 FROM n");
  }

  int64_t moves() { return std::stoll(value("SELECT COUNT(*) FROM parameter_changes")); }

  Guarded<StorageState> storage;
  static constexpr int EVENTS = 2'500;  // three steps
};

TEST_F(SteppedBuildGivesWay, TakesNoStepUntilCaptureCatchesUpAndBoundsEachStep) {
  // Every wait finds capture behind twice, then caught up; each look notes the moves written.
  std::vector<std::vector<int64_t>> waits(1);
  const storage::GiveWay way{.capture_behind =
                                 [&] {
                                   waits.back().push_back(moves());
                                   if (waits.back().size() < 3) return true;
                                   waits.emplace_back();
                                   return false;
                                 },
                             .poll = 1ms,
                             .most = 1min};
  auto built = storage::bring_projection_up_to_date(storage, TAKE, way);
  ASSERT_TRUE(built) << built.error();
  waits.pop_back();
  ASSERT_GE(waits.size(), static_cast<size_t>(EVENTS / storage::PROJECTION_STEP_EVENTS + 1));
  int64_t before = 0;
  for (const auto& looks : waits) {
    EXPECT_EQ(looks, std::vector<int64_t>(3, looks[0])) << "a step while capture was behind";
    EXPECT_LE(looks[0] - before, storage::PROJECTION_STEP_EVENTS) << "one step between two waits";
    before = looks[0];
  }
  EXPECT_EQ(moves(), EVENTS);
}

TEST_F(SteppedBuildGivesWay, AStuckWriterSlowsTheBuildButNeverHangsIt) {
  int looks = 0;
  const storage::GiveWay way{.capture_behind = [&] { return ++looks > 0; }, .poll = 1ms, .most = 2ms};
  auto built = storage::bring_projection_up_to_date(storage, TAKE, way);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(moves(), EVENTS);
  EXPECT_GE(looks, EVENTS / storage::PROJECTION_STEP_EVENTS + 1);
}

// The commands read capture's queue: behind only past a quarter of it.
TEST(GiveWayToCapture, FollowsTheCaptureQueue) {
  auto metrics = std::make_shared<BridgeMetrics>();
  const auto way = storage::give_way_to_capture(metrics);
  for (auto [depth, behind] : {std::pair<int64_t, bool>{0, false}, {-2, false}, {CAPTURE_BEHIND_EVENTS, false},
                               {CAPTURE_BEHIND_EVENTS + 1, true}, {4'096, true}}) {
    metrics->queue_depth = depth;
    EXPECT_EQ(way.capture_behind(), behind) << depth;
  }
}

// A take that holds no event yet (the one the program opens at start) is current at once.
class SteppedBuildOfAnEmptyTake : public test::ProjectionTest {
 protected:
  std::shared_ptr<Guarded<StorageState>> storage = std::make_shared<Guarded<StorageState>>();
};

TEST_F(SteppedBuildOfAnEmptyTake, EndsAtOnce) {
  storage->value = state;
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto built = std::make_shared<std::expected<void, std::string>>();
  std::thread build([storage = storage, done, built] {
    *built = storage::bring_projection_up_to_date(*storage, TAKE, {});
    *done = true;
  });
  if (!test::eventually("the stepped build of a take without events to end", [&] { return done->load(); })) {
    build.detach();
    FAIL() << "still stepping a take without events";
  }
  build.join();
  EXPECT_TRUE(*built) << built->error();
}

// While the worker runs, commits to the derived file leave its log to a checkpointer beside them:
// a step whose commit found the log past its limit copied it back itself, two flushes to disk,
// which on a busy disk were most of a catch-up's seconds. The log is still copied back.
TEST_F(SteppedBuildGivesWay, CommitsToTheDerivedFileLeaveItsLogToACheckpointerBeside) {
  auto shared = make_shared_guarded<StorageState>();
  shared->value = state;
  const auto derived = derived_file_path(db_path);
  storage::DerivedWorker worker(shared, std::make_shared<DerivedWork>(), {}, {});
  auto connection = storage::open_derived_connection(*shared);
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_EQ(test::rows(**connection, "PRAGMA wal_autocheckpoint")[0][0], "0") << "commits checkpoint the log";

  const auto before = std::filesystem::file_size(derived);
  // Past a thousand pages of log in one commit.
  ASSERT_TRUE((*connection)->exec("CREATE TABLE filler (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                                  "i + 1 FROM n WHERE i < 1200) INSERT INTO filler SELECT randomblob(4000) FROM n"));
  EXPECT_TRUE(test::eventually("the log copied back into the derived file",
                               [&] { return std::filesystem::file_size(derived) >= before + 1200 * 4000; }));
  worker.stop();
}

// The derived file's log, all copied back and begun again, is cut to what the next commit wrote:
// steps written over the old log's blocks waited for each partial block to be read back from the
// disk once the cache had dropped it.
TEST_F(SteppedBuildGivesWay, ALogBegunAgainIsCutToWhatItsFirstCommitWrote) {
  const auto log = derived_file_path(db_path).string() + "-wal";
  auto connection = storage::open_derived_connection(storage);
  ASSERT_TRUE(connection) << connection.error();
  ASSERT_TRUE((*connection)->exec("CREATE TABLE filler (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                                  "i + 1 FROM n WHERE i < 1200) INSERT INTO filler SELECT randomblob(4000) FROM n"));
  ASSERT_GE(std::filesystem::file_size(log), 1200u * 4000);
  const auto copied = test::rows(**connection, "PRAGMA main.wal_checkpoint(PASSIVE)")[0];
  ASSERT_EQ(copied[0], "0");
  ASSERT_EQ(copied[1], copied[2]) << "the log not all copied back";

  ASSERT_TRUE((*connection)->exec("INSERT INTO filler VALUES (x'00')"));
  EXPECT_LT(std::filesystem::file_size(log), 64u * 1024) << "the next commit wrote over the old log";
}

// More takes built at once than builds are kept under way (the Report reads six takes at a time
// while the edit counter pages others): each build finishes rather than losing its place to the
// others and reading its take again until it gives up.
class SteppedBuildsSideBySide : public SteppedBuildGivesWay {
 protected:
  void SetUp() override {
    SteppedBuildGivesWay::SetUp();
    for (int i = 1; i < TAKES; ++i) {
      const std::string take = "session-" + std::to_string(1000 + i);
      add_take(take, 1000 + i);
      exec("INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
           "created_at_ms, track_id, device_id, parameter_name, parameter_value) SELECT '" + take +
           "', protocol, source, event_type, timestamp_ms, title, description, payload, created_at_ms, track_id, "
           "device_id, parameter_name, parameter_value FROM events WHERE session_id = '" + std::string(TAKE) + "'");
    }
  }
  static constexpr int TAKES = 6;
};

TEST_F(SteppedBuildsSideBySide, EveryBuildFinishes) {
  test::HangGuard guard("every build side by side to finish");
  std::vector<std::expected<void, std::string>> built(TAKES + 1);
  std::vector<std::thread> readers;
  // One reader per take, and a second reader of the first take beside them.
  for (int i = 0; i <= TAKES; ++i)
    readers.emplace_back([&, i] {
      built[i] = storage::bring_projection_up_to_date(storage, "session-" + std::to_string(1000 + i % TAKES), {});
    });
  for (auto& r : readers) r.join();
  for (int i = 0; i <= TAKES; ++i) EXPECT_TRUE(built[i]) << i << ": " << built[i].error();
  EXPECT_EQ(moves(), int64_t{EVENTS} * TAKES);
  EXPECT_EQ(value("SELECT COUNT(*) FROM schema_projection_state"), std::to_string(TAKES));
}

}  // namespace
}  // namespace tavrin

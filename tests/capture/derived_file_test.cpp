// What the derived-data worker makes lives in a file of its own with a writer of its own: a worker
// held inside a step (preempted, or reading a cold disk) holds that file only, so capture stores on,
// and the worker never needs the storage lock the capture writer takes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/derived_data.hpp"
#include "capture/capture_fixture.hpp"
#include "capture/library_access.hpp"
#include "capture/persistence_worker.hpp"
#include "capture/take_store.hpp"
#include "projection/derived_connection.hpp"
#include "store/sqlite.hpp"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

class DerivedFile : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    app.derived = std::make_shared<DerivedWork>();
    handles.derived = app.derived;
    add_take(TAKE, 1'700'000'000'000);
  }
  void TearDown() override {
    if (worker) worker->stop();
  }

  TavrinEvent move(uint64_t at, double value) {
    TavrinEvent e;
    e.protocol = "tavrin.v2";
    e.source = "control_surface";
    e.event_type = "parameter_changed";
    e.timestamp_ms = at;
    e.title = "Cutoff";
    e.description = "moved";
    e.session_id = TAKE;
    e.project_path = "/home/producer/Music/Night/Night.als";
    e.project_name = "Night";
    e.track_name = "Bass";
    e.device_name = "Operator";
    e.parameter_name = "Cutoff";
    e.parameter_value = value;
    e.previous_parameter_value = value - 0.1;
    return e;
  }

  // Waits until `sql` answers `expected`, for a minute at most.
  void await_value(const std::string& sql, const std::string& expected) {
    const auto until = std::chrono::steady_clock::now() + 1min;
    while (value(sql) != expected && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(value(sql), expected) << "waited a minute for " << sql;
  }

  static constexpr const char* TAKE = "session-1700000000000";
  RecordingSink sink;
  std::unique_ptr<storage::DerivedWorker> worker;
};

TEST_F(DerivedFile, ACaptureBatchIsStoredAtOnceWhileTheWorkerIsHeldInsideAStep) {
  // The worker inside a step: its transaction has written rows and not yet committed.
  auto held = storage::open_derived_connection(*app.storage);
  ASSERT_TRUE(held) << held.error();
  auto step = sqlite::Transaction::begin(**held);
  ASSERT_TRUE(step) << step.error();
  ASSERT_TRUE((*held)->exec(std::string("INSERT INTO session_change_counts VALUES ('") + TAKE + "', 's', 1, 1)"));

  auto stored = std::async(std::launch::async, [&] {
    std::vector<TavrinEvent> batch = {move(1'700'000'000'100, 0.5), move(1'700'000'000'200, 0.6)};
    capture_listener::persist_batch(batch, handles, sink);
  });
  const auto status = stored.wait_for(1min);
  auto committed = step->commit();  // lets a capture writer that waited finish either way
  ASSERT_EQ(status, std::future_status::ready) << "capture waited a minute for the worker's open step";
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_EQ(app.metrics->events_persisted.load(), 2u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM events"), "2");
}

TEST_F(DerivedFile, TheWorkerMakesEveryPartWhileTheStorageLockIsHeldAndRemovesThoseOfARemovedTake) {
  std::vector<TavrinEvent> batch;
  for (int i = 0; i < 20; ++i) batch.push_back(move(1'700'000'000'100 + 1'000 * i, 0.01 * i));
  capture_listener::persist_batch(batch, handles, sink);
  exec(std::string("UPDATE sessions SET ended_at_ms = 1700000100000, capture_status = 'complete' WHERE id = '") +
       TAKE + "'");
  {
    // Whoever holds the lock the capture writer takes, the worker goes on.
    std::lock_guard hold(app.storage->mutex);
    worker = std::make_unique<storage::DerivedWorker>(app.storage, app.derived, storage::GiveWay{}, derived_parts());
    auto built = app.derived->await(TAKE, 1min);
    ASSERT_TRUE(built) << built.error();
    await_value("SELECT COUNT(*) FROM session_change_counts", "1");
    await_value("SELECT COUNT(*) FROM report_view_parts", "1");
    await_value("SELECT COUNT(*) FROM report_search_parts", "1");
    await_value("SELECT COUNT(*) FROM changelog_sittings WHERE stamp != ''", "1");
  }
  EXPECT_NE(value("SELECT COUNT(*) FROM changelog_evidence"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM parameter_changes"), "20");

  auto removed = write_library(*app.storage, [&](const StorageState& state) {
    return storage::delete_session(state, TAKE);
  });
  ASSERT_TRUE(removed) << removed.error();
  app.derived->changed(TAKE);
  for (const char* table : {"parameter_changes", "schema_projection_state", "session_change_counts",
                            "report_view_parts", "report_search_parts", "changelog_evidence", "tracks"})
    await_value(std::string("SELECT COUNT(*) FROM ") + table, "0");
}

}  // namespace
}  // namespace tavrin::test

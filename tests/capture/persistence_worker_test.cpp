#include "capture/persistence_worker.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "capture/capture_fixture.hpp"
#include "capture/log_capture.hpp"
#include "support/allocation_meter.hpp"
#include "support/waits.hpp"

namespace tavrin::test {
namespace {

using als_identity::LinkTrigger;

TavrinEvent event(const std::string& type, std::optional<std::string> take, uint64_t at = 1000) {
  TavrinEvent e;
  e.protocol = "tavrin.v2";
  e.source = "control_surface";
  e.event_type = type;
  e.timestamp_ms = at;
  e.title = type + " title";
  e.description = "d";
  e.payload = "{}";
  e.session_id = std::move(take);
  return e;
}

class PersistenceWorkerTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    add_take("session-a", 1);
    add_take("session-b", 2);
  }
  RecordingSink sink;
};

TEST_F(PersistenceWorkerTest, StoresTheBatchAndTellsTheInterface) {
  std::vector<TavrinEvent> batch = {event("track_created", "session-a"), event("device_added", std::nullopt),
                                    event("parameter_changed", "session-a"), event("heartbeat", "session-a")};
  batch[2].payload = R"({"value":"<object at 0x1234>"})";
  batch[0].project_path = "/music/Night Drive.als";
  capture_listener::persist_batch(batch, handles, sink);

  EXPECT_EQ(app.metrics->events_persisted.load(), 3u);
  EXPECT_EQ(app.metrics->events_emitted.load(), 4u);
  EXPECT_GT(app.metrics->last_event_ms.load(), 0u);
  auto emitted = sink.payloads("tavrin-events");
  ASSERT_EQ(emitted.size(), 1u);
  ASSERT_EQ(emitted[0].size(), 4u);
  EXPECT_TRUE(emitted[0][0]["id"].is_number());
  EXPECT_TRUE(emitted[0][1]["id"].is_null()) << "an event without a take is not stored";

  // The newest stored creative event with a readable value: not the heartbeat, not the unreadable one.
  auto activity = sink.payloads("tavrin-capture-activity");
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0].dump().substr(0, 15), R"({"saved_at_ms":)");
  EXPECT_EQ(activity[0]["session_id"], "session-a");
  EXPECT_EQ(activity[0]["title"], "track_created title");

  EXPECT_EQ(value("SELECT project_path FROM sessions WHERE id = 'session-a'"), "/music/Night Drive.als");
  EXPECT_EQ(value("SELECT display_name FROM projects"), "Night Drive");
  std::lock_guard lock(app.recent_events->mutex);
  ASSERT_EQ(app.recent_events->value.size(), 4u);
  EXPECT_TRUE(app.recent_events->value[0].id);
}

TEST_F(PersistenceWorkerTest, EventsNobodyListensToAreNotSentButTheBatchIsStored) {
  sink.unheard = {"tavrin-events", "tavrin-capture-activity"};
  std::vector<TavrinEvent> batch = {event("track_created", "session-a"), event("parameter_changed", "session-b")};
  capture_listener::persist_batch(batch, handles, sink);
  EXPECT_EQ(app.metrics->events_persisted.load(), 2u);
  EXPECT_EQ(app.metrics->events_emitted.load(), 2u) << "delivered to nobody still counts as emitted";
  std::lock_guard lock(sink.mutex);
  EXPECT_TRUE(sink.events.empty());
}

TEST_F(PersistenceWorkerTest, AFailedWriteIsTriedTwiceThenCountedAsDropped) {
  exec("CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  std::vector<TavrinEvent> failing = {event("track_created", "session-a"), event("track_created", std::nullopt)};
  capture_listener::persist_batch(failing, handles, sink);
  EXPECT_EQ(app.metrics->events_persisted.load(), 0u);
  EXPECT_EQ(app.metrics->dropped_packets.load(), 1u);
  EXPECT_EQ(app.metrics->last_error().value_or(""), "Failed to save event in batch: disk says no");
  EXPECT_TRUE(sink.payloads("tavrin-capture-activity").empty());
  auto emitted = sink.payloads("tavrin-events");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_TRUE(emitted[0][0]["id"].is_null());

  // Another connection writing at that moment costs the first try only.
  exec("DROP TRIGGER refuse");
  auto holder = db();
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)holder.exec("COMMIT");
  });
  std::vector<TavrinEvent> one = {event("track_created", "session-a")};
  capture_listener::persist_batch(one, handles, sink);
  release.join();
  EXPECT_EQ(app.metrics->events_persisted.load(), 1u);
  EXPECT_EQ(app.metrics->dropped_packets.load(), 1u) << "unchanged";
  EXPECT_EQ(value("SELECT COUNT(*) FROM events"), "1");
}

TEST_F(PersistenceWorkerTest, EventsOfARemovedTakeDoNotSinkTheirBatch) {
  // The empty start-up take is removed when the first set is captured, while its own
  // "bridge_started" may still wait in the queue beside the new take's events.
  std::vector<TavrinEvent> batch = {event("bridge_started", "session-gone"), event("track_created", "session-a"),
                                    event("parameter_changed", "session-a")};
  capture_listener::persist_batch(batch, handles, sink);

  EXPECT_EQ(app.metrics->events_persisted.load(), 2u);
  EXPECT_EQ(app.metrics->dropped_packets.load(), 1u);
  EXPECT_EQ(value("SELECT count(*) FROM events WHERE session_id = 'session-a'"), "2");
}

TEST_F(PersistenceWorkerTest, ABusyLibraryIsWaitedOut) {
  LogCapture log({capture_listener::LOG_TARGET});
  auto holder = db();
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
  std::vector<TavrinEvent> batch = {event("track_created", "session-a"), event("device_added", "session-b")};
  std::thread worker([&] { capture_listener::persist_batch(batch, handles, sink); });
  ASSERT_TRUE(eventually("the writer to find the library busy",
                         [&] { return log.contains("Library busy; keeping 2 event(s) until they are stored"); }));

  // Held past the five-second busy time-out of one attempt: the batch is kept, not dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(6'000));
  ASSERT_TRUE(holder.exec("COMMIT"));
  worker.join();
  EXPECT_EQ(app.metrics->events_persisted.load(), 2u);
  EXPECT_EQ(app.metrics->dropped_packets.load(), 0u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM events"), "2");
}

// A take capture removed on purpose (the empty start-up take when the first set opens): its
// queued events, the connection's "bridge_started" first, are stored in the take capture went on
// with, through a chain of such takes too; with no take to go to they count as dropped.
TEST_F(PersistenceWorkerTest, EventsOfATakeCaptureRemovedOnPurposeGoToTheTakeItWentOnWith) {
  {
    std::lock_guard lock(handles.memory->mutex);
    auto& removed = handles.memory->value.removed_takes;
    removed["session-gone"] = "session-a";
    removed["session-older"] = "session-gone";
    removed["session-orphan"] = std::nullopt;
  }
  std::vector<TavrinEvent> batch = {event("bridge_started", "session-gone"), event("track_created", "session-a"),
                                    event("bridge_started", "session-older"), event("bridge_started", "session-orphan")};
  capture_listener::persist_batch(batch, handles, sink);
  EXPECT_EQ(app.metrics->events_persisted.load(), 3u);
  EXPECT_EQ(app.metrics->dropped_packets.load(), 1u);
  EXPECT_EQ(value("SELECT group_concat(e, ' ') FROM (SELECT session_id || ':' || event_type AS e FROM events ORDER BY id)"),
            "session-a:bridge_started session-a:track_created session-a:bridge_started");
  EXPECT_FALSE(app.metrics->last_error());
}

// Live names the open set in its heartbeats, so most turns carry a set to remember. Remembered
// through a fresh connection, its commit had the capture writer drop its page cache and read its
// pages again inside each next turn: from the disk, with the library held, once other programs had
// pressed them out of memory.
TEST_F(PersistenceWorkerTest, TurnsThatNameTheSetLeaveTheWritersPagesInItsCache) {
  storage::BatchWriter writer;
  uint64_t at = 1000;
  auto turn = [&] {
    std::vector<TavrinEvent> batch;
    for (int i = 0; i < 50; ++i) batch.push_back(event("parameter_changed", "session-a", at += 10));
    batch.back().project_name = "Night Drive";
    batch.back().project_path = "/music/Night Drive/Night Drive.als";
    capture_listener::persist_batch(batch, handles, sink, &writer);
  };
  for (int i = 0; i < 3; ++i) turn();  // the writer's pages read once
  ASSERT_TRUE(writer.connection);
  int misses = 0, most = 0;
  ::sqlite3_db_status(writer.connection->handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &most, 1);
  for (int i = 0; i < 10; ++i) turn();
  ::sqlite3_db_status(writer.connection->handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &most, 0);
  EXPECT_EQ(misses, 0) << "pages the writer read again in 10 turns";
  EXPECT_EQ(value("SELECT project_name || ' | ' || project_path FROM sessions WHERE id = 'session-a'"),
            "Night Drive | /music/Night Drive/Night Drive.als");
  EXPECT_EQ(value("SELECT COUNT(*) FROM projects WHERE ableton_name = 'Night Drive'"), "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM sessions s JOIN projects p ON p.id = s.project_id WHERE s.id = 'session-a'"), "1");
  EXPECT_EQ(app.metrics->events_persisted.load(), 13u * 50);
  EXPECT_FALSE(app.metrics->last_error());
}

TEST_F(PersistenceWorkerTest, OneLinkJobPerTakeWithASaveWinning) {
  std::vector<TavrinEvent> batch = {event("session_snapshot", "session-a"), event("project_saved", "session-a"),
                                    event("set_snapshot", "session-b"), event("project_saved", "session-b"),
                                    event("live_set_snapshot", "session-c"), event("project_saved", std::nullopt),
                                    event("project_saved", "session-d")};
  batch[0].project_path = "/m/A.ALS";
  batch[1].project_path = "/m/A.als";
  batch[2].project_path = "/m/B.als";
  batch[3].project_path = "/m/B.alc";  // not a set: no job, the snapshot's job stays
  batch[4].project_path = "/m/C.Als";
  batch[5].project_path = "/m/X.als";
  batch[6].project_path = "";
  auto jobs = capture_listener::collect_link_jobs(batch, state);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].session_id, "session-a");
  EXPECT_EQ(jobs[0].als_path, "/m/A.als");
  EXPECT_EQ(jobs[0].trigger, LinkTrigger::Saved);
  EXPECT_EQ(jobs[1].session_id, "session-b");
  EXPECT_EQ(jobs[1].trigger, LinkTrigger::Snapshot);
  EXPECT_EQ(jobs[2].als_path, "/m/C.Als");
  EXPECT_EQ(jobs[2].storage.db_path, state.db_path);
}

// The buffer packs each event; what comes out must be the event that went in, field for field, for
// every kind of value: each field present or absent, texts longer than one length byte, bytes that
// are not text, numbers whose bits matter.
TEST(RecentEvents, GivesBackEachEventAsItCameIn) {
  TavrinEvent full;
  full.id = -42;
  full.protocol = "tavrin.v2";
  full.source = "control_surface";
  full.event_type = "parameter_changed";
  full.timestamp_ms = 0xfedcba9876543210ull;
  full.title = "Parameter changed";
  full.description = std::string(200, 'd');
  full.payload = "{\"k\":[1,2]}";
  full.session_id = "take-1";
  full.track_name = std::string("Le\0ad\xff\xc3", 7);
  full.track_id = "t1";
  full.device_id = "d1";
  full.track_type = "midi";
  full.device_name = "Operator";
  full.parameter_name = "Filter Freq";
  full.parameter_value = -0.0;
  full.previous_parameter_value = 5e-324;
  full.parameter_value_percent = 1.7976931348623157e308;
  full.previous_parameter_value_percent = -INFINITY;
  full.parameter_display_value = "100 Hz";
  full.previous_parameter_display_value = "";
  full.parameter_is_quantized = false;
  full.clip_name = "clip";
  full.sample_name = "kick.wav";
  full.file_path = std::string(20'000, 'p');
  full.project_name = "Song";
  full.project_path = "/m/Song";
  full.device_chain = "Operator > EQ";
  full.bpm = 120.5;
  full.playing = true;
  full.observed_arrangement_position = "1.1.1";
  full.observed_arrangement_beats = 0.25;
  full.arrangement_start_beats = 0.0;
  full.arrangement_end_beats = 64.0;
  const auto every_field = full.serialize();
  for (const auto& [key, value] : every_field.items()) ASSERT_FALSE(value.is_null()) << key << " left out of the fixture";

  TavrinEvent bare;  // only the fields that are always there
  bare.event_type = "bridge_started";
  std::vector<TavrinEvent> events{full, bare, event("parameter_changed", "s", 7)};

  capture_listener::RecentEvents recent;
  for (const auto& e : events) recent.push_back(e);
  ASSERT_EQ(recent.size(), events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(recent[i], events[i]) << i;
    EXPECT_EQ(recent[i].serialize_text(), events[i].serialize_text()) << i << ": the same bits (-0.0 is not 0.0)";
  }
}

// A full buffer of knob turns holds its 50,000 in a fraction of the memory the events take as records.
TEST(RecentEvents, AFullBufferOfKnobTurnsStaysSmall) {
  capture_listener::RecentEvents recent;
  std::vector<TavrinEvent> batch(capture_listener::MAX_BATCH, event("parameter_changed", "0f2c7f9e-5b1a-4c3e-9d2a-7e1b3c5d9f01"));
  for (auto& e : batch) {
    e.track_name = "Lead";
    e.device_name = "Operator";
    e.parameter_name = "Filter Freq";
    e.parameter_value = 0.5;
    e.previous_parameter_value = 0.49;
    e.parameter_display_value = "5.00 kHz";
    e.previous_parameter_display_value = "4.90 kHz";
  }
  int64_t id = 0;
  for (int round = 0; round < 240; ++round) {
    for (auto& e : batch) e.id = ++id;
    capture_listener::append_recent_events(recent, batch);
  }
  ASSERT_EQ(recent.size(), capture_listener::RECENT_EVENTS_CAP);
  EXPECT_EQ(recent.back().id, id);
  EXPECT_EQ(recent.front().id, id - static_cast<int64_t>(capture_listener::RECENT_EVENTS_CAP) + 1);
  EXPECT_LT(recent.bytes(), capture_listener::RECENT_EVENTS_CAP * 300) << "about 230 bytes a turn";
}

TEST(RecentEvents, KeepsTheNewestByCountAndBySize) {
  std::vector<TavrinEvent> earlier(49'900, event("parameter_changed", "s"));
  for (size_t i = 0; i < earlier.size(); ++i) earlier[i].timestamp_ms = i;
  capture_listener::RecentEvents recent;
  capture_listener::append_recent_events(recent, earlier);
  std::vector<TavrinEvent> batch(256, event("parameter_changed", "s", 1'000'000));
  capture_listener::append_recent_events(recent, batch);
  ASSERT_EQ(recent.size(), 50'000u);
  EXPECT_EQ(recent.front().timestamp_ms, 156u) << "exactly the 156 oldest are gone";
  EXPECT_EQ(recent.back().timestamp_ms, 1'000'000u);

  // Large payloads: the byte limit wins long before the count.
  std::vector<TavrinEvent> big(10, event("live_set_snapshot", "s"));
  for (size_t i = 0; i < big.size(); ++i) {
    big[i].payload = std::string(1'000'000, 'x');
    big[i].timestamp_ms = i;
  }
  capture_listener::RecentEvents kept;
  capture_listener::append_recent_events(kept, big, 50'000, 3'500'000);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.front().timestamp_ms, 7u);
  // The running byte count follows the events that stay and goes with a clear.
  size_t held = 0;
  for (size_t i = 0; i < kept.size(); ++i) held += capture_listener::event_bytes(kept[i]);
  EXPECT_EQ(kept.bytes(), held);
  kept.clear();
  EXPECT_EQ(kept.bytes(), 0u);
  capture_listener::append_recent_events(kept, {big[0]}, 50'000, 3'500'000);
  EXPECT_EQ(kept.size(), 1u) << "room again after a clear";
}

}  // namespace
}  // namespace tavrin::test

namespace tavrin::test {
namespace {

// The worker carries each take's action cursor from batch to batch. Two takes get the same
// events in the same batches, one with carried cursors and one loading them from its rows every
// time; their groups must match event for event, also when another writer adds rows between
// batches (a bridge start here) or an event arrives out of time order.
class CarriedCursorTest : public LibraryTest {
 protected:
  // Per event of the take, in row order: the position of the event that roots its action, and
  // the cause ("-" for none).
  std::vector<std::string> groups(const std::string& take) {
    auto stored = rows("SELECT id, COALESCE(action_id, 0), COALESCE(action_cause, '-') FROM events WHERE session_id = '" +
                       take + "' ORDER BY id");
    std::map<std::string, size_t> position;
    std::vector<std::string> out;
    for (size_t i = 0; i < stored.size(); ++i) position[stored[i][0]] = i;
    for (const auto& row : stored)
      out.push_back((row[1] == "0" ? std::string("-") : std::to_string(position.at(row[1]))) + "/" + row[2]);
    return out;
  }
};

TEST_F(CarriedCursorTest, CarriedCursorsGroupLikeCursorsLoadedFromTheRows) {
  add_take("carried", 1);
  add_take("loaded", 1);
  std::mt19937 random(7);
  const std::vector<std::string> types = {"parameter_changed", "parameter_changed", "volume_changed", "tempo_changed",
                                          "track_created",     "device_added",      "parameter_changed"};
  int64_t now = 1'000'000;
  storage::ActionCursorCache cursors;
  for (int round = 0; round < 60; ++round) {
    std::vector<TavrinEvent> batch;
    size_t size = 1 + random() % 12;
    for (size_t i = 0; i < size; ++i) {
      static const int64_t GAPS[] = {5, 20, 150, 250, 900, 4'000, 5'000, 6'000};
      now += GAPS[random() % 8];
      auto e = event(types[random() % types.size()], "carried", static_cast<uint64_t>(now));
      e.track_name = "Lead";
      e.parameter_name = std::string(1, static_cast<char>('A' + random() % 3));
      e.previous_parameter_value = static_cast<double>(random() % 4);
      e.parameter_value = static_cast<double>(random() % 4);  // sometimes the same: no change
      if (random() % 25 == 0) e.payload = "<object at 0x7f>";
      // Late events (the take is derived again) only early on: a full derivation would mend any
      // wrong group written before it.
      if (round < 20 && random() % 30 == 0) e.timestamp_ms -= 3'000;
      batch.push_back(std::move(e));
    }
    if (round == 29 || round == 46) {
      now += 10;
      add_event("carried", "bridge_started", now);  // written by another writer between batches
      add_event("loaded", "bridge_started", now);
    }
    ASSERT_TRUE(storage::save_events_batch(state, batch, &cursors));
    for (auto& e : batch) e.session_id = "loaded";
    ASSERT_TRUE(storage::save_events_batch(state, batch));
  }
  auto carried = groups("carried");
  ASSERT_GT(carried.size(), 300u);
  EXPECT_EQ(carried, groups("loaded"));
  std::set<std::string> causes;
  for (const auto& g : carried) causes.insert(g.substr(g.find('/') + 1));
  EXPECT_EQ(causes, (std::set<std::string>{"-", "set_load", "unknown"})) << "the sequence exercises every outcome";
}

TEST_F(CarriedCursorTest, AFailedBatchLeavesTheCarriedCursorsAsTheyWere) {
  add_take("carried", 1);
  storage::ActionCursorCache cursors;
  ASSERT_TRUE(storage::save_events_batch(state, {event("parameter_changed", "carried", 1'000)}, &cursors));
  ASSERT_EQ(cursors.takes.count("carried"), 1u);
  auto before = cursors.takes.at("carried").newest_row_id;
  exec("CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.timestamp_ms = 1300 BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto failed = storage::save_events_batch(
      state, {event("parameter_changed", "carried", 1'100), event("parameter_changed", "carried", 1'300)}, &cursors);
  ASSERT_FALSE(failed);
  EXPECT_EQ(cursors.takes.at("carried").newest_row_id, before);
}

// ---- The stage: the worker drains the channel while a turn is stored ----

// A storing side that holds each turn until let go, noting the batch sizes it was handed.
class HeldStore {
 public:
  void operator()(std::span<std::vector<TavrinEvent>> batches) {
    std::unique_lock lock(mutex_);
    std::vector<size_t> sizes;
    for (const auto& batch : batches) sizes.push_back(batch.size()), handed_ += batch.size();
    turns_.push_back(sizes);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= turns_.size(); });
  }
  void release_one() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    released_ = SIZE_MAX;
    changed_.notify_all();
  }
  // Waits (test::LONG_WAIT at most) until `turns` turns were handed over.
  std::vector<std::vector<size_t>> await_turns(size_t turns) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, test::LONG_WAIT, [&] { return turns_.size() >= turns; }))
        << "waited for turn " << turns << " to be handed to the storing side";
    return turns_;
  }
  size_t handed() {
    std::lock_guard lock(mutex_);
    return handed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<size_t>> turns_;
  size_t released_ = 0;
  size_t handed_ = 0;
};

void await(const std::function<bool()>& done, const std::string& what) { ASSERT_TRUE(test::eventually(what, done)); }

class StagedWorker : public ::testing::Test {
 protected:
  void start(size_t stage_events) {
    stage.emplace(stage_events);
    worker = std::thread([this] {
      capture_listener::run_staged_worker(std::move(channel.receiver), *stage, metrics, std::ref(store));
    });
  }
  // Sends through the capture path's own enqueue.
  void send(size_t n, const std::string& type = "parameter_changed") {
    for (size_t i = 0; i < n; ++i) capture_listener::enqueue_event(sender, event(type, "take"), metrics);
  }
  void await_channel_empty() {
    await([&] { return metrics.queue_depth.load() <= 0; }, "the drain to empty the channel");
  }
  // The worker ends once its channel closes. A lost wake-up would hold it for good: the guard then
  // ends the test program saying so, rather than leaving it to ctest's limit.
  void TearDown() override {
    store.release_all();
    { auto gone = std::move(sender); }
    if (!worker.joinable()) return;
    HangGuard guard("the staged worker to end once its channel closed");
    worker.join();
  }

  BridgeMetrics metrics;
  HeldStore store;
  capture_listener::EventChannel channel = capture_listener::make_event_channel();
  capture_listener::EventSender& sender = channel.sender;
  std::optional<capture_listener::EventStage> stage;
  std::thread worker;
};

TEST_F(StagedWorker, KeepsDrainingTheChannelWhileATurnIsStoredSlowly) {
  start(capture_listener::STAGE_EVENTS);
  send(1);
  store.await_turns(1);  // the storing side now holds its first turn and does not come back
  for (int round = 0; round < 5; ++round) {
    send(3'000);
    await_channel_empty();
  }
  await([&] { return stage->size() == 15'000; }, "the stage to hold every event sent");
  EXPECT_EQ(metrics.dropped_packets.load(), 0u) << "15,000 events went through a 4,096-event channel";

  // Let go: the waiting events are handed on in turns of up to eight full batches.
  store.release_all();
  await([&] { return store.handed() == 15'001; }, "every event to reach the storing side");
  auto turns = store.await_turns(2);
  EXPECT_EQ(turns[1], std::vector<size_t>(capture_listener::BATCHES_PER_TURN, capture_listener::MAX_BATCH))
      << "full batches that waited together go in one turn";
  for (const auto& turn : turns) {
    EXPECT_LE(turn.size(), capture_listener::BATCHES_PER_TURN);
    for (size_t batch : turn) EXPECT_LE(batch, capture_listener::MAX_BATCH);
  }
}

TEST_F(StagedWorker, AFullStageLeavesTheChannelToFillAndItsDropsAreCountedAndNamed) {
  start(1'000);
  send(1);
  store.await_turns(1);
  send(1'000);
  await([&] { return stage->size() == 1'000; }, "the stage to fill");
  send(capture_listener::EVENT_CHANNEL_CAPACITY);
  EXPECT_EQ(metrics.dropped_packets.load(), 0u);
  EXPECT_EQ(stage->size(), 1'000u) << "the stage holds no more than its bound";

  send(1, "meter_level");  // not in the catalog: Coalescible
  EXPECT_EQ(metrics.dropped_packets.load(), 1u);
  EXPECT_EQ(metrics.protected_dropped.load(), 0u);
  EXPECT_FALSE(metrics.last_error());
  send(1, "parameter_changed");  // Important
  EXPECT_EQ(metrics.dropped_packets.load(), 2u);
  EXPECT_EQ(metrics.protected_dropped.load(), 1u);
  EXPECT_EQ(metrics.last_error().value_or(""),
            "queue full — dropped protected event parameter_changed (Important). The persistence worker is not draining "
            "fast enough.");

  // Once the storing side comes back, everything kept is handed on; nothing else was lost.
  store.release_all();
  await([&] { return store.handed() == 1 + 1'000 + capture_listener::EVENT_CHANNEL_CAPACITY; },
        "every kept event to reach the storing side");
}

// Quitting with a backlog: what was queued before the quit is stored first, however long the
// storing side takes, and the count still to store is told as it goes. Only a quit forced on top
// ends the wait, and the log then says how many captured events were not stored.
TEST_F(StagedWorker, QuittingStoresEveryQueuedEventFirstUnlessForced) {
  LogCapture log({capture_listener::LOG_TARGET});
  start(capture_listener::STAGE_EVENTS);
  send(1);
  store.await_turns(1);  // the storing side is stuck on its first turn: a backlog builds
  send(5'000);
  await_channel_empty();

  std::atomic<uint64_t> told = 0;
  auto tell = [&](uint64_t left) { told = left; };
  const uint64_t lost = capture_listener::finish_capture(metrics, tell, [&] { return told.load() > 0; });
  EXPECT_EQ(lost, 5'001u);
  EXPECT_TRUE(log.contains("Quit was forced while capture was storing: 5001 captured event(s) were not stored"))
      << log.text();

  told = 0;
  auto quitting = std::async(std::launch::async, [&] {
    const uint64_t not_stored = capture_listener::finish_capture(metrics, tell, [] { return false; });
    return std::pair(not_stored, store.handed());
  });
  await([&] { return told.load() == 5'001; }, "the quit to tell how many events are still to store");
  send(100);  // arriving after the quit: not waited for
  store.release_all();
  ASSERT_TRUE(test::ready(quitting, "the quit to end once the backlog is stored"));
  const auto [not_stored, handed_at_end] = quitting.get();
  EXPECT_EQ(not_stored, 0u);
  EXPECT_GE(handed_at_end, 5'001u) << "the quit ended before the backlog was stored";
  EXPECT_EQ(told.load(), 0u) << "the last word is that nothing is left";
  EXPECT_TRUE(log.contains("Quitting: every event captured before the quit is stored")) << log.text();
}

// The window hears how much a quitting program still has to store, falling as it stores, and that
// nothing is left at the end.
TEST(QuitProgress, TheWindowHearsTheCountLeftFallToNothing) {
  BridgeMetrics metrics;
  metrics.events_queued = 3'000;
  // Storing goes on between two reports: a thousand more are stored each time the window is told.
  class StoringSink : public RecordingSink {
   public:
    explicit StoringSink(BridgeMetrics& metrics) : metrics_(metrics) {}
    void emit(std::string_view event, std::string json_payload) override {
      RecordingSink::emit(event, json_payload);
      metrics_.events_handled += 1'000;
    }

   private:
    BridgeMetrics& metrics_;
  } window(metrics);
  EXPECT_EQ(capture_listener::finish_capture(metrics, capture_listener::tell_quit_progress(window), [] { return false; }), 0u);
  std::vector<uint64_t> told;
  for (const auto& payload : window.payloads(capture_listener::QUIT_PROGRESS_EVENT)) told.push_back(payload.at("left"));
  EXPECT_EQ(told, (std::vector<uint64_t>{3'000, 2'000, 1'000, 0}));
}

// The drain moves events into the stage, and the writer takes them out, without an allocation per
// event: per event, the drain waited on the allocator's lock against the writer's frees while the
// channel filled.
TEST(EventStage, EventsGoInAndOutWithoutAnAllocationPerEvent) {
  capture_listener::EventStage stage;
  auto knob_turns = [](size_t n) {
    std::vector<TavrinEvent> events;
    for (size_t i = 0; i < n; ++i) {
      events.push_back(event("parameter_changed", "session-1700000000000", 1'000 + i));
      events.back().payload = R"({"parameter":"Filter Freq","value":0.42,"track":"Lead"})";
      events.back().parameter_name = "Filter Freq";
      events.back().parameter_value = static_cast<double>(i % 100) / 100;
    }
    return events;
  };
  constexpr size_t EVENTS = 4'000;  // a channel's worth, twice round the stage's chunks
  std::vector<TavrinEvent> out;
  out.reserve(EVENTS);
  for (int round = 0; round < 3; ++round) {
    auto events = knob_turns(EVENTS);
    const uint64_t before_put = test::allocations_on_this_thread();
    stage.put(events);
    const uint64_t put = test::allocations_on_this_thread() - before_put;
    out.clear();
    while (out.size() < EVENTS) ASSERT_TRUE(stage.take(out, capture_listener::MAX_BATCH, false));
    if (round == 0) continue;  // the stage and the sides' buffers find their room
    EXPECT_LT(put, EVENTS / 100) << "allocations putting " << EVENTS << " events in round " << round;
    EXPECT_EQ(out.size(), EVENTS);
    EXPECT_EQ(out.back().timestamp_ms, 1'000 + EVENTS - 1);
    EXPECT_EQ(out.back().parameter_value, 0.99);
  }
  EXPECT_EQ(stage.size(), 0u);
  EXPECT_EQ(stage.bytes(), 0u);
}

// Large events (set snapshots) fill the stage by their bytes long before its count.
TEST(EventStage, ABigEventsBytesBoundTheStageAsItsCountDoes) {
  capture_listener::EventStage stage(1'000, 64 * 1024);
  std::vector<TavrinEvent> big(3, event("live_set_snapshot", "take"));
  for (auto& e : big) e.payload = std::string(30 * 1024, 'x');
  stage.put(big);
  EXPECT_GE(stage.bytes(), 3u * 30 * 1024);
  std::atomic<bool> room{false};
  std::thread drain([&] { room = stage.wait_for_room() > 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(room) << "a stage past its bytes has no room";
  std::vector<TavrinEvent> out;
  EXPECT_TRUE(stage.take(out, 2));
  {
    HangGuard guard("the waiter for room to wake once events were taken");
    drain.join();
  }
  EXPECT_TRUE(room);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].payload->size(), 30u * 1024);
  stage.close();
  out.clear();
  EXPECT_TRUE(stage.take(out, 10)) << "what is left after the close";
  EXPECT_EQ(out.size(), 1u);
  EXPECT_FALSE(stage.take(out, 10));
}

// Batches of a turn go into one transaction: all of them or none.
TEST_F(PersistenceWorkerTest, BatchesOfOneTurnAreStoredTogetherInOneTransaction) {
  storage::BatchWriter writer;
  std::vector<std::vector<TavrinEvent>> turn(3);
  for (size_t b = 0; b < turn.size(); ++b)
    for (uint64_t i = 0; i < 3; ++i) turn[b].push_back(event("parameter_changed", "session-a", 1'000 + 10 * (3 * b + i)));
  turn[2][1].timestamp_ms = 777;  // refused below
  exec("CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.timestamp_ms = 777 BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FALSE(storage::save_event_batches(state, turn, writer));
  EXPECT_EQ(value("SELECT COUNT(*) FROM events"), "0") << "a failure in the last batch undoes the first two";

  // Through the worker's turn, the batch at fault is dropped alone after the turn failed together.
  capture_listener::persist_batches(turn, handles, sink, &writer);
  EXPECT_EQ(value("SELECT COUNT(*) FROM events"), "6");
  EXPECT_EQ(app.metrics->events_persisted.load(), 6u);
  EXPECT_EQ(app.metrics->dropped_packets.load(), 3u);
  EXPECT_EQ(sink.payloads("tavrin-events").size(), 3u) << "each batch is sent to the interface on its own";

  exec("DROP TRIGGER refuse");
  turn[2][1].timestamp_ms = 1'075;
  for (auto& batch : turn)
    for (auto& e : batch) e.id.reset();
  auto ids = storage::save_event_batches(state, turn, writer);
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 3u);
  EXPECT_EQ((*ids)[2].size(), 3u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM events"), "15");
}

}  // namespace
}  // namespace tavrin::test

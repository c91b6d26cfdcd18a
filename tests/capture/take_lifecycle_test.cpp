/*
 * Feeds control-surface messages to the capture lifecycle and checks which take is current, what
 * the library holds and which trace lines are printed while sets are opened, saved, closed or fall
 * silent. Each test starts in an empty start-up take. A fed event waits in a queue until drain()
 * removes it, and reaches the library only when the test then saves it. That step decides
 * outcomes: a take left without stored events is deleted, while one that has some is kept as
 * complete.
 */
#include "app/current_take.hpp"
#include "capture/take_lifecycle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "capture/capture_fixture.hpp"
#include "capture/events_batch.hpp"
#include "capture/persistence_worker.hpp"
#include "store/read_slots.hpp"
#include "shell/live_opened.hpp"
#include "support/waits.hpp"

namespace tavrin::test {
namespace {

using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

const std::string SONG = "/tmp/fx/Song.als";
const std::string OTHER = "/tmp/fx/Other Song.als";

// Adds a resumed start-up take to the capture fixture and remembers its id, so tests can tell
// whether capture stayed in it or moved on.
class TakeLifecycleTest : public CaptureTest {
 protected:
  void SetUp() override {
    // The Live-opened slot is process-wide and keeps its first registration: every test starts
    // and ends with it empty, whatever ran before.
    shell::reset_ableton_opened();
    CaptureTest::SetUp();
    auto take = tavrin::resume_current_take(app);
    // The call can fail, or succeed without a take; both are ruled out before the double
    // dereference below.
    ASSERT_TRUE(take && *take);
    startup_take = **take;
  }
  void TearDown() override {
    shell::reset_ableton_opened();
    CaptureTest::TearDown();
  }

  // Stores what the lifecycle queued, as the worker would.
  void store_queued() {
    // Draining also empties the queue, so a later drain() sees just what was fed after this point.
    auto events = drain();
    ASSERT_TRUE(storage::save_events_batch(state, events));
  }

  // The placeholder lets a comparison fail with a readable text when no take is active, where
  // value() would throw.
  std::string current_id() { return session().session_id.value_or("<none>"); }

  std::string startup_take;
};

TEST_F(TakeLifecycleTest, OpeningASetRotatesFromTheEmptyStartupTake) {
  // The heartbeat is the first message to name a set file, and that alone moves capture to a new
  // take.
  auto printed = feed_and_print(message("heartbeat", {{"project_path", SONG}, {"payload", {{"bridge_version", "2.4.0"}}}}));
  auto id = current_id();
  EXPECT_NE(id, startup_take);
  EXPECT_NE(printed.find("AUTO-ROTATE: switched capture to take " + id + " for " + SONG), std::string::npos) << printed;
  EXPECT_TRUE(drain().empty()) << "a heartbeat is never forwarded";

  feed(message("track_created", {{"project_path", SONG}, {"track_name", "Bass"}, {"session_id", "session-bogus"}}));
  auto queued = drain();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].session_id, id) << "the current take wins over the one the control surface names";
  ASSERT_TRUE(storage::save_events_batch(state, queued));

  // A single row is expected: the start-up take held no events and went away when capture left it.
  // The take's name comes from the file name without its ending.
  EXPECT_EQ(rows("SELECT capture_name, capture_status, als_path, take_origin FROM sessions"),
            (Rows{{"Song", "active", SONG, "recorded"}}));
  EXPECT_EQ(value("SELECT display_name FROM projects"), "Song");
  EXPECT_EQ(value("SELECT COUNT(*) FROM events WHERE event_type = 'heartbeat'"), "0");
  auto status = capture_listener::get_status(*app.connection);
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.bridge_version, "2.4.0");
  // The track event came later, yet the status still names the heartbeat.
  EXPECT_EQ(status.last_message, "Heartbeat Received");
}

// The connection's first event lands in the start-up take, which goes as empty when the first set
// opens: the event goes on with capture into the set's take, whether it was stored before the
// set opened or still waited in the queue.
class ConnectionStartTest : public TakeLifecycleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConnectionStartTest, GoesOnIntoTheFirstSetsTake) {
  // True stores the first event while its take still exists. False leaves it in the queue until
  // that take is gone, so it is saved with the id of a deleted take.
  const bool stored_first = GetParam();
  feed(message("bridge_started", {{"payload", {{"set_path_available", false}, {"script_version", "3.0.1"}}}}));
  auto queued = drain();
  ASSERT_EQ(queued.size(), 1u);
  ASSERT_EQ(queued[0].session_id, startup_take);
  RecordingSink sink;
  if (stored_first) {
    capture_listener::persist_batch(queued, handles, sink);
    // The event is already stored; left in the vector, it would be handed over a second time
    // below.
    queued.clear();
  }
  feed(message("heartbeat", {{"project_path", SONG}}));
  const auto set_take = current_id();
  ASSERT_NE(set_take, startup_take);
  feed(message("track_created", {{"project_path", SONG}, {"track_name", "Bass"}}));
  // Appending keeps the order in which the events were fed, with the connection's event ahead of
  // the track.
  for (auto& event : drain()) queued.push_back(std::move(event));
  capture_listener::persist_batch(queued, handles, sink);

  // No drop and exactly two stored events hold for both cases: the early event is neither lost
  // with its take nor stored twice.
  EXPECT_EQ(app.metrics->dropped_packets.load(), 0u);
  EXPECT_EQ(app.metrics->events_persisted.load(), 2u);
  EXPECT_FALSE(app.metrics->last_error()) << *app.metrics->last_error();
  EXPECT_EQ(value("SELECT COUNT(*) FROM sessions WHERE id = '" + startup_take + "'"), "0");
  EXPECT_EQ(rows("SELECT session_id, event_type FROM events ORDER BY timestamp_ms, id"),
            (Rows{{set_take, "bridge_started"}, {set_take, "track_created"}}));
}

// Bool() runs the test once with false and once with true.
INSTANTIATE_TEST_SUITE_P(StoredOrQueued, ConnectionStartTest, ::testing::Bool());

// The stored track event matters here: it makes the released take stay in the library as complete,
// where an empty one would be deleted.
TEST_F(TakeLifecycleTest, ASetLosingItsFileReleasesTheBoundTake) {
  feed(message("heartbeat", {{"project_path", SONG}}));
  auto bound = current_id();
  feed(message("track_created", {{"project_path", SONG}}));
  store_queued();

  // A heartbeat without a path means that the open set has no file, so the take bound to the file
  // is let go and a new one without a set begins.
  auto printed = feed_and_print(message("heartbeat"));
  auto fresh = current_id();
  EXPECT_NE(fresh, bound);
  EXPECT_NE(printed.find("UNSAVED-SET: released take Some(\"" + bound + "\") because Ableton has no file open"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("UNSAVED-SET: started take Some(\"" + fresh + "\")"), std::string::npos);
  EXPECT_EQ(value("SELECT capture_status FROM sessions WHERE id = '" + bound + "'"), "complete");
  EXPECT_EQ(value("SELECT als_path IS NULL FROM sessions WHERE id = '" + fresh + "'"), "1");
  EXPECT_FALSE(link().take_als_path);
  EXPECT_FALSE(link().open_als_path);

  // A bridge_started that cannot tell the path keeps the open set as it was.
  feed(message("heartbeat", {{"project_path", SONG}}));
  // Here the message says the path is not available, which is different from saying there is none.
  // Treating the two alike would release a take whose set is still open.
  feed(message("bridge_started", {{"payload", {{"set_path_available", false}}}}));
  EXPECT_EQ(link().open_als_path, SONG);
}

// Work begun before the first save belongs to the set that is saved, so the take gets the file's
// path and keeps its id and events. Moving to a new take would split one piece of work in two.
TEST_F(TakeLifecycleTest, SavingAnUnsavedSetAdoptsTheTakeInsteadOfRotating) {
  feed(message("track_created", {{"track_name", "Idea"}}));
  store_queued();
  auto printed = feed_and_print(message("project_saved", {{"project_path", SONG}, {"project_name", "Song"}}));
  EXPECT_EQ(current_id(), startup_take) << printed;
  EXPECT_EQ(printed.find("AUTO-ROTATE"), std::string::npos);
  EXPECT_EQ(value("SELECT als_path FROM sessions WHERE id = '" + startup_take + "'"), SONG);
  EXPECT_EQ(value("SELECT COUNT(*) FROM projects"), "1");
  EXPECT_EQ(link().take_als_path, SONG);
  // The save was used up by the adoption, so no saved path stays behind on the link.
  EXPECT_FALSE(link().saved_als_path);

  // Another set: the adopted take is stored as ended and that set's take becomes current.
  printed = feed_and_print(message("heartbeat", {{"project_path", OTHER}}));
  EXPECT_NE(current_id(), startup_take);
  EXPECT_NE(printed.find("AUTO-ROTATE: switched capture to take " + current_id() + " for " + OTHER), std::string::npos);
  EXPECT_EQ(value("SELECT capture_status FROM sessions WHERE id = '" + startup_take + "'"), "complete");

}

// Long reads may hold every read slot for minutes; the capture thread's look-ups of a take's set
// (a set switch, a set losing its file) must not wait for one, or events pile up unread.
TEST_F(TakeLifecycleTest, SetSwitchesDoNotWaitForReadSlotsLongReadsHold) {
  std::vector<std::unique_ptr<storage::ReadSlot>> held;
  for (std::ptrdiff_t i = 0; i < storage::READ_SLOTS; ++i) held.push_back(std::make_unique<storage::ReadSlot>());
  // The switch runs on a second thread, so if it blocks, the wait below runs out and the test
  // fails instead of hanging.
  auto switched = std::async(std::launch::async, [&] {
    feed(message("heartbeat", {{"project_path", SONG}}));
    feed(message("track_created", {{"project_path", SONG}}));
    store_queued();
    // Losing the file is the second look-up that must get by without a slot, after the set switch
    // above.
    feed(message("heartbeat"));
  });
  const bool done = switched.wait_for(test::LONG_WAIT) == std::future_status::ready;
  // The outcome is already recorded in done. The slots must be freed before the next wait, or a
  // switch that is blocked on one could not finish.
  held.clear();
  switched.wait();
  ASSERT_TRUE(done) << "the set switch waited for a read slot";
  EXPECT_NE(current_id(), startup_take);
  EXPECT_FALSE(link().take_als_path) << "the closed set's take was released";
}

TEST_F(TakeLifecycleTest, ATakeIdleForFourHoursIsClosedWhenTheNextEventArrives) {
  feed(message("heartbeat", {{"project_path", SONG}}));
  feed(message("track_created", {{"project_path", SONG}}));
  store_queued();
  auto idle = current_id();
  auto project = value("SELECT project_id FROM sessions WHERE id = '" + idle + "'");

  // Sets the last activity back instead of waiting for hours. The lock is needed because the
  // session is shared state guarded by this mutex.
  auto set_idle = [&](uint64_t ms) {
    std::lock_guard lock(app.session->mutex);
    app.session->value.last_activity_ms = storage::now_ms() - ms;
  };
  // Four hours are 4 × 3,600 × 1,000 = 14,400,000 ms, so this is one second short. The margin
  // covers the time that passes before the lifecycle reads the clock.
  set_idle(14'399'000);
  feed(message("parameter_changed", {{"project_path", SONG}}));
  EXPECT_EQ(current_id(), idle) << "under four hours the take goes on";
  // Empties the queue so that the count further down sees just the event that closes the stale
  // take.
  drain();

  set_idle(14'400'000 + 1'000);
  // Read before the event is fed, because the old take has to end at its last activity and not at
  // the moment the next event arrives.
  auto last = session().last_activity_ms.value();
  auto printed = feed_and_print(message("parameter_changed", {{"project_path", SONG}}));
  auto fresh = current_id();
  EXPECT_NE(fresh, idle);
  EXPECT_NE(printed.find("STALE-ROTATE: closed a take idle for "), std::string::npos) << printed;
  EXPECT_NE(printed.find(" ms and started a fresh one -> Some(\"" + fresh + "\")"), std::string::npos);
  EXPECT_EQ(value("SELECT ended_at_ms FROM sessions WHERE id = '" + idle + "'"), std::to_string(last));
  EXPECT_EQ(value("SELECT project_id FROM sessions WHERE id = '" + fresh + "'"), project) << "same set, same project";
  EXPECT_EQ(value("SELECT als_path FROM sessions WHERE id = '" + fresh + "'"), SONG);
  ASSERT_EQ(drain().size(), 1u) << "the event that found the take stale is stored in the fresh one";

  // Exactly four hours is already stale. The lifecycle reads the clock itself and a heartbeat
  // keeps the time it read, so the probe is repeated until that time lands on the boundary (the
  // clock seldom ticks between the two readings).
  bool at_boundary = false;
  for (int attempt = 0; attempt < 100 && !at_boundary; ++attempt) {
    auto probed = current_id();
    // Places the last activity exactly the limit before now. If the lifecycle reads the clock 1 ms
    // later, it sees 14,400,001 ms, and this attempt says nothing about the boundary.
    const uint64_t last_activity = storage::now_ms() - capture_listener::STALE_TAKE_MS;
    {
      std::lock_guard lock(app.session->mutex);
      app.session->value.last_activity_ms = last_activity;
    }
    printed = feed_and_print(message("heartbeat", {{"project_path", SONG}}));
    // The heartbeat time is the reading the lifecycle took itself. If it equals the last activity
    // plus the limit, the idle time was exactly the limit and the checks below count.
    at_boundary = link().last_heartbeat_ms == last_activity + capture_listener::STALE_TAKE_MS;
    if (!at_boundary) continue;
    EXPECT_NE(current_id(), probed);
    EXPECT_NE(printed.find("STALE-ROTATE: closed a take idle for 14400000 ms"), std::string::npos) << printed;
  }
  EXPECT_TRUE(at_boundary) << "the clock ticked between the two readings every time";
}

// Times are passed in as arguments, so both sides of the 60-second limit after a bridge stop can
// be tried without waiting.
TEST_F(TakeLifecycleTest, SilenceClosesTheTakeAndTheNextHeartbeatReconnects) {
  feed(message("heartbeat", {{"project_path", SONG}}));
  feed(message("track_created", {{"project_path", SONG}}));
  store_queued();
  auto take = current_id();
  feed(message("bridge_stopped"));
  // Taken before the take is closed, as the closing time has to be the last activity rather than
  // the time at which the silence was noticed.
  auto last = session().last_activity_ms.value();
  auto stopped_at = link().bridge_stopped_at_ms.value();

  // Trace lines still waiting are written out first; otherwise they would end up in the captured
  // text and spoil the exact comparison.
  shell::flush_trace_lines();
  ::testing::internal::CaptureStdout();
  capture_listener::close_take_if_ableton_gone(handles, stopped_at + 59'999, 0);
  // The comma operator fixes the order: lines are flushed before the captured text is fetched, so
  // an empty result really means that nothing was traced.
  EXPECT_EQ((shell::flush_trace_lines(), ::testing::internal::GetCapturedStdout()), "");
  EXPECT_TRUE(session().active);

  shell::flush_trace_lines();
  ::testing::internal::CaptureStdout();
  capture_listener::close_take_if_ableton_gone(handles, stopped_at + 60'000, 0);
  EXPECT_EQ((shell::flush_trace_lines(), ::testing::internal::GetCapturedStdout()),
            "DISCONNECT: closed take Some(\"" + take + "\") after Ableton went silent\n");
  EXPECT_FALSE(session().active);
  EXPECT_EQ(value("SELECT ended_at_ms || ' ' || capture_status FROM sessions WHERE id = '" + take + "'"),
            std::to_string(last) + " complete");
  // Closing leaves a mark that the next event must start a take, and forgets the open set, since
  // another one may be open when the connection returns.
  EXPECT_TRUE(link().reconnect_pending);
  EXPECT_FALSE(link().open_als_path);
  EXPECT_EQ(link().last_message, "Heartbeat Received") << "the link's history stays";

  // The first event after the silence starts a take for the set open at that moment.
  auto printed = feed_and_print(message("heartbeat", {{"project_path", SONG}}));
  EXPECT_TRUE(session().active);
  EXPECT_NE(printed.find("RECONNECT: started take Some(\"" + current_id() + "\")"), std::string::npos) << printed;
  EXPECT_FALSE(link().reconnect_pending);
  EXPECT_EQ(value("SELECT als_path FROM sessions WHERE id = '" + current_id() + "'"), SONG);
}

// With no bridge stop to count from, the limit is 300,000 ms after the last heartbeat. One
// millisecond less closes nothing.
TEST_F(TakeLifecycleTest, WithoutABridgeStopSilenceIsFiveMinutesSinceTheLastHeartbeat) {
  feed(message("heartbeat"));
  auto heard = link().last_heartbeat_ms.value();
  shell::flush_trace_lines();
  ::testing::internal::CaptureStdout();
  capture_listener::close_take_if_ableton_gone(handles, heard + 299'999, 0);
  EXPECT_EQ((shell::flush_trace_lines(), ::testing::internal::GetCapturedStdout()), "");
  shell::flush_trace_lines();
  ::testing::internal::CaptureStdout();
  capture_listener::close_take_if_ableton_gone(handles, heard + 300'000, 0);
  auto printed = (shell::flush_trace_lines(), ::testing::internal::GetCapturedStdout());
  EXPECT_NE(printed.find("DISCONNECT: closed take Some(\"" + startup_take + "\")"), std::string::npos);
  EXPECT_EQ(value("SELECT COUNT(*) FROM sessions WHERE id = '" + startup_take + "'"), "0")
      << "an empty take that no set anchors is deleted";

  // The reconnect works without a set file too: the heartbeat starts a take even though the
  // earlier one was deleted.
  printed = feed_and_print(message("heartbeat"));
  EXPECT_NE(printed.find("RECONNECT: started take Some(\"" + current_id() + "\")"), std::string::npos) << printed;
  EXPECT_TRUE(drain().empty());
}

TEST_F(TakeLifecycleTest, EventsWithoutATakeAreDiscardedAndAConflictedInstanceClosesNothing) {
  {
    // Stopping the session directly leaves capture without a current take. The scope frees the
    // mutex before feed() runs, as the lifecycle may need it.
    std::lock_guard lock(app.session->mutex);
    (void)app.session->value.stop();
  }
  feed(message("track_created"));
  EXPECT_EQ(app.metrics->session_discarded.load(), 1u);
  EXPECT_TRUE(drain().empty());

  // Stands for an instance that does not own capture: it is refused with the history-only text and
  // must leave the active take alone.
  app.metrics->capture_port_conflict = true;
  auto denied = capture_listener::ensure_capture_owner(*app.metrics);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), capture_listener::HISTORY_ONLY_TEXT);
  {
    std::lock_guard lock(app.session->mutex);
    app.session->value.restore_active("session-x", 1, 1);
  }
  // The time given lies far beyond the take's own times of 1, and the take still stays active
  // while the conflict flag is set.
  capture_listener::close_take_if_ableton_gone(handles, 10'000'000'000'000, 0);
  EXPECT_TRUE(session().active);
  app.metrics->capture_port_conflict = false;
  EXPECT_TRUE(capture_listener::ensure_capture_owner(*app.metrics));
}

// An event older than the last activity is still queued but does not move the activity back.
// Without this rule a late record could make a busy take look idle and have it closed.
TEST_F(TakeLifecycleTest, BadRecordsAreCountedAndActivityOnlyMovesForward) {
  feed(message("track_created", {{"title", nullptr}}));
  EXPECT_EQ(app.metrics->malformed_packets.load(), 1u);
  EXPECT_TRUE(drain().empty());

  auto before = session().last_activity_ms.value();
  feed(message("track_created", {{"timestamp_ms", 5u}}));
  EXPECT_EQ(session().last_activity_ms, before);
  feed(message("track_created", {{"timestamp_ms", before + 100'000}}));
  EXPECT_EQ(session().last_activity_ms, before + 100'000);
  // Both valid events are queued, the one with time 5 included; the malformed one was counted and
  // dropped earlier.
  EXPECT_EQ(drain().size(), 2u);
}

TEST_F(TakeLifecycleTest, LiveOpeningCallsTheRegisteredCallbackAndTracesCreativeTypes) {
  int calls = 0;
  // The callback refers to a local of this test; TearDown empties the slot, so the next test does
  // not inherit it.
  shell::set_ableton_opened([&calls] { ++calls; });
  // This payload is a string holding JSON, the next one an object. Of the two, the one whose flag
  // is true makes the call, hence a count of 1.
  feed(message("bridge_started", {{"payload", R"({"ableton_just_opened": false})"}}));
  feed(message("bridge_started", {{"payload", {{"ableton_just_opened", true}}}}));
  EXPECT_EQ(calls, 1);

  auto printed = feed_and_print(message("device_added", {{"device_name", "Eq8"}}));
  EXPECT_TRUE(printed.starts_with("XXX:EVENT LOGGED [device_added] -> {")) << printed;
  // A transport change is not among the traced types, so nothing at all is printed.
  EXPECT_EQ(feed_and_print(message("transport_changed")), "");
}

}  // namespace
}  // namespace tavrin::test

namespace tavrin::test {
namespace {

// Trailing slashes go first, then the ending is compared without regard to case while the path
// keeps its own spelling. So "/tmp/fx/Song.als//" becomes "/tmp/fx/Song.als", and "/" and
// "Song.alsx" give no path.
TEST(ReportedSetPath, TrailingSlashesDoNotCountAndAreDropped) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/tmp/fx/Song.als", "/tmp/fx/Song.als"}, {"/tmp/fx/SONG.ALS", "/tmp/fx/SONG.ALS"},
      {"/tmp/fx/Song.als/", "/tmp/fx/Song.als"}, {"/tmp/fx/Song.als//", "/tmp/fx/Song.als"},
      {"/tmp/fx/Song.alsx", std::nullopt},      {"/", std::nullopt},
      {"", std::nullopt},                       {".als", ".als"}};
  for (const auto& [reported, expected] : cases)
    EXPECT_EQ(capture_listener::reported_set_path(reported), expected) << reported;
}

class SetPathLifecycleTest : public TakeLifecycleTest {};

TEST_F(SetPathLifecycleTest, ASetReportedWithATrailingSlashIsTheSameSet) {
  auto printed = feed_and_print(message("heartbeat", {{"project_path", SONG + "/"}}));
  // The line break after the path proves that the slash is gone from the trace as well.
  EXPECT_NE(printed.find("AUTO-ROTATE: switched capture to take " + current_id() + " for " + SONG + "\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(link().open_als_path, SONG);
  EXPECT_EQ(link().take_als_path, SONG);
  EXPECT_EQ(value("SELECT als_path FROM sessions WHERE id = '" + current_id() + "'"), SONG);

  // The same set without the slash is no switch; a save with slashes is remembered without them.
  auto take = current_id();
  printed = feed_and_print(message("project_saved", {{"project_path", SONG + "//"}}));
  EXPECT_EQ(current_id(), take);
  EXPECT_EQ(printed.find("AUTO-ROTATE"), std::string::npos) << printed;
  // The take was already bound to this set, so the save is remembered on the link, unlike a save
  // that adopts a take.
  EXPECT_EQ(link().saved_als_path, SONG);
  auto queued = drain();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].project_path, SONG) << "the stored event names the set as the take does";
}

// Guards the remembered answer that a take has no set file. Adoption has to replace it; if the old
// answer stayed, the heartbeat without a path would find nothing to release and capture would go
// on in the closed set's take.
TEST_F(SetPathLifecycleTest, ATakeAdoptedAfterEventsWithoutASetIsStillReleasedWhenTheSetIsClosed) {
  // Events with no set open: the take is known to have no set file...
  feed(message("track_created", {{"track_name", "Idea"}}));
  feed(message("device_added", {{"device_name", "Eq8"}}));
  store_queued();
  // ...until the set is saved and the take adopted; losing the file then releases it.
  feed(message("project_saved", {{"project_path", SONG}}));
  ASSERT_EQ(current_id(), startup_take);
  auto printed = feed_and_print(message("heartbeat"));
  EXPECT_NE(printed.find("UNSAVED-SET: released take Some(\"" + startup_take + "\")"), std::string::npos) << printed;
  EXPECT_NE(current_id(), startup_take);
}

TEST_F(SetPathLifecycleTest, ATakeAnchoredOutsideCaptureIsReleasedOnceTheRememberedAnswerExpires) {
  // No set open: the take is known to have no set file.
  feed(message("track_created", {{"track_name", "Idea"}}));
  store_queued();
  // A command (or another process) anchors it in the library; capture learns of it within the
  // recheck time and releases the take, as it would for a take it had anchored itself.
  exec("UPDATE sessions SET als_path = '" + SONG + "' WHERE id = '" + startup_take + "'");
  // The extra 50 ms put the next event past the recheck time. Any earlier, the remembered answer
  // could still be in use and the take would not be released yet.
  std::this_thread::sleep_for(capture_listener::UNANCHORED_RECHECK + std::chrono::milliseconds(50));
  // An ordinary event without a path is enough to bring about the new look-up; no heartbeat is
  // needed.
  auto printed = feed_and_print(message("device_added", {{"device_name", "Eq8"}}));
  EXPECT_NE(printed.find("UNSAVED-SET: released take Some(\"" + startup_take + "\")"), std::string::npos) << printed;
  EXPECT_NE(current_id(), startup_take);
}

}  // namespace
}  // namespace tavrin::test

// The worker of derived data as the program wires it: the commands' reads hand their takes to it
// and write nothing themselves, and it makes first builds and counts of old takes between
// capture's storing turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/derived_data.hpp"
#include "capture/capture_fixture.hpp"
#include "capture/library_access.hpp"
#include "capture/persistence_worker.hpp"
#include "library/command_fixture.hpp"
#include "projection/derived_worker.hpp"
#include "read_models/changelog_rows.hpp"
#include "read_models/report_view_parts.hpp"
#include "store/read_slots.hpp"
#include "support/waits.hpp"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

TavrinEvent wired_move(const std::string& take, uint64_t at, int i) {
  TavrinEvent e;
  e.protocol = "tavrin.v2";
  e.source = "control_surface";
  e.event_type = "parameter_changed";
  e.timestamp_ms = at;
  e.title = "moved";
  e.description = "moved";
  e.session_id = take;
  e.project_path = "/home/producer/Music/Reads Project/Reads.als";
  e.project_name = "Reads";
  e.track_name = i % 2 ? "Lead" : "Bass";
  e.device_name = "Operator";
  e.parameter_name = "Filter Freq";
  e.parameter_value = (i % 100) / 100.0;
  e.previous_parameter_value = ((i + 99) % 100) / 100.0;
  return e;
}

// Every row of every table that names the take, per table (its events and its own row aside), in
// the library and its derived file.
std::map<std::string, std::string> rows_naming_take(const std::filesystem::path& db_path, const std::string& take) {
  auto db = open_db(db_path);
  std::map<std::string, std::string> found;
  for (auto& table : rows(db, "SELECT name FROM main.sqlite_master WHERE type = 'table' UNION SELECT name FROM "
                              "derived.sqlite_master WHERE type = 'table' ORDER BY name")) {
    if (table[0] == "events" || table[0] == "sessions") continue;
    auto columns = column_names(db, table[0]);
    if (std::find(columns.begin(), columns.end(), "session_id") == columns.end()) continue;
    std::string select;
    for (const auto& column : columns) select += (select.empty() ? "" : " || ',' || ") + ("quote(\"" + column + "\")");
    for (auto& row : rows(db, "SELECT " + select + " FROM \"" + table[0] + "\" WHERE session_id = '" + take + "'"))
      found[table[0]] += row[0] + "\n";
  }
  return found;
}

class DerivedDataAsWired : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    ASSERT_TRUE(library_settings(*app.storage).db_path == db_path);
  }
  void TearDown() override { stop_derived_worker(LONG_WAIT); }

  void store(const std::string& take, uint64_t from, int count) {
    auto handles = capture_listener::handles_of(app);
    std::vector<TavrinEvent> batch;
    for (int i = 0; i < count; ++i) batch.push_back(wired_move(take, from + i * 1'000, i));
    capture_listener::persist_batch(batch, handles, sink);
  }

  void add_open_take(const std::string& id, uint64_t at) {
    exec("INSERT INTO sessions (id, capture_status, started_at_ms, created_at_ms) VALUES ('" + id + "', 'active', " +
         std::to_string(at) + ", " + std::to_string(at) + ")");
  }
  // A take of an earlier evening, captured whole and ended.
  void add_ended_take(const std::string& id, uint64_t at, int events) {
    add_open_take(id, at);
    store(id, at, events);
    exec("UPDATE sessions SET capture_status = 'complete', ended_at_ms = " + std::to_string(at + events * 1'000) +
         " WHERE id = '" + id + "'");
  }

  RecordingSink sink;
};

// What a reading command answered: its reply's start or its error.
std::string read_answer(const commands::CommandResult& result) {
  return result ? "reply " + result->body.substr(0, 200) : "error " + result.error().message;
}

TEST_F(DerivedDataAsWired, AReadOfATakeBehindWritesNothingAndNeverWaitsForTheStorageLock) {
  const std::string take = "session-1700000000000";
  add_open_take(take, 1'700'000'000'000);
  // Stored before the worker starts: a take it has yet to build is waited for, whereas one it built
  // before these events came is read as it was derived (a read never waits on its pace).
  store(take, 1'700'000'000'000, 200);
  start_derived_worker(app);
  ASSERT_TRUE(app.derived) << "the program's worker hands reads no way to wait for it";
  const nlohmann::json page_args = {{"sessionId", take}, {"payloadTypes", nlohmann::json::array()}, {"limit", 1000}};
  // With the worker running the read answers the whole take.
  auto page = run("load_take_page", page_args);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_NE(page->body.find("\"total\":200"), std::string::npos) << page->body.substr(0, 400);

  // The program ending: the worker stops while capture still stores and the door still reads.
  stop_derived_worker(LONG_WAIT);
  store(take, 1'700'000'300'000, 150);
  const auto before = dump(db_path);
  const nlohmann::json ids = {take};
  const std::vector<std::pair<std::string, nlohmann::json>> reads = {
      {"load_take_page", page_args},
      {"materialize_session_schema", {{"sessionId", take}}},
      {"load_version_bundle", {{"sessionIds", ids}}},
      {"load_report_take", {{"sessionId", take}, {"payloadTypes", nlohmann::json::array()}}},
      {"load_report_lines", {{"sessionIds", ids}, {"now", 1'700'001'000'000.0}, {"query", ""}, {"track", ""}, {"work", ""}}},
  };
  std::vector<std::string> answers;
  {
    // Capture storing a batch holds the storage lock: a read that needed it would wait behind it,
    // and the writer would wait behind each of its steps in turn.
    std::unique_lock capture_writes(app.storage->mutex);
    auto reading = std::async(std::launch::async, [&] {
      for (const auto& [name, args] : reads) answers.push_back(name + ": " + read_answer(run(name, args)));
    });
    EXPECT_TRUE(ready(reading, "the reads of a take behind while the capture writer held the storage lock "
                               "(a read that builds the take itself waits for it)"));
    capture_writes.unlock();
    reading.wait();
  }
  const auto after = dump(db_path);
  EXPECT_TRUE(after == before) << "a read of a take behind wrote to the library; what the reads answered:\n"
                               << [&] {
                                    std::string all;
                                    for (const auto& answer : answers) all += answer + "\n";
                                    return all;
                                  }();
}

TEST_F(DerivedDataAsWired, NoOldTakeIsBuiltOrCountedWhileCaptureStoresAndAllAreOnceItStops) {
  const std::string old_take = "session-1700000000000", read_take = "session-1700100000000";
  add_ended_take(old_take, 1'700'000'000'000, 120);
  add_ended_take(read_take, 1'700'100'000'000, 80);
  const auto untouched = rows_naming_take(db_path, old_take), unread = rows_naming_take(db_path, read_take);
  std::atomic<bool> storing = true;
  std::atomic<int> looks = 0;  // how often the worker asked whether capture stores
  app.derived = std::make_shared<DerivedWork>();
  storage::DerivedWorker worker(app.storage, app.derived, storage::give_way_to_capture(app.metrics), derived_parts(),
                                [&] {
                                  ++looks;
                                  return storing.load();
                                });
  // A reader's take goes on while capture stores.
  auto read = app.derived->await(read_take, LONG_WAIT);
  ASSERT_TRUE(read) << read.error();
  EXPECT_NE(rows_naming_take(db_path, read_take), unread) << "the asked take was not brought up to date";
  // Twice more round its loop: a worker that took swept takes now would have passed over the old one.
  const int seen = looks.load();
  bool touched = false;
  ASSERT_TRUE(eventually("the worker to look twice more whether capture stores", [&] {
    touched = rows_naming_take(db_path, old_take) != untouched;
    return touched || looks.load() >= seen + 2;
  }));
  ASSERT_FALSE(touched) << "a first build or count of an old take was made while capture was storing";

  storing = false;
  EXPECT_TRUE(eventually("the old take's first count once capture stopped",
                         [&] { return rows_naming_take(db_path, old_take).contains("session_change_counts"); }));
  worker.stop();
}

// The worker's idle step (where memory is given back) never runs while capture stores, and runs
// soon once capture is quiet.
TEST_F(DerivedDataAsWired, TheIdleStepWaitsForCaptureToBeQuiet) {
  std::atomic<bool> storing = true;
  std::atomic<int> looks = 0, idle_steps = 0;
  app.derived = std::make_shared<DerivedWork>();
  storage::DerivedWorker worker(
      app.storage, app.derived, storage::give_way_to_capture(app.metrics), derived_parts(),
      [&] {
        ++looks;
        return storing.load();
      },
      [&] { ++idle_steps; });
  ASSERT_TRUE(eventually("the worker to look three times whether capture stores", [&] { return looks.load() >= 3; }));
  EXPECT_EQ(idle_steps.load(), 0) << "the idle step ran while capture was storing";
  storing = false;
  EXPECT_TRUE(eventually("the idle step once capture is quiet", [&] { return idle_steps.load() > 0; }));
  const int seen = idle_steps.load();
  EXPECT_TRUE(eventually("the idle step again while capture stays quiet", [&] { return idle_steps.load() > seen; }));
  worker.stop();
}

// The program's own checks, as start_derived_worker wires them: swept takes wait while a storing
// turn is under way or waiting, and memory is given back only once nothing was stored for a second.
TEST_F(DerivedDataAsWired, TheProgramsCaptureChecksFollowTheTurnsAndTheLastStoredEvent) {
  struct Turns {
    uint64_t queued, handled;
    bool storing;
  };
  for (const auto& [queued, handled, storing] :
       {Turns{0, 0, false}, Turns{5, 0, true}, Turns{300, 299, true}, Turns{5, 5, false}, Turns{5, 6, false}}) {
    app.metrics->events_queued = queued;
    app.metrics->events_handled = handled;
    EXPECT_EQ(capture_storing(*app.metrics), storing) << queued << " queued, " << handled << " handled";
  }
  const uint64_t now = storage::now_ms();
  for (const auto& [last_stored, quiet] : std::vector<std::pair<uint64_t, bool>>{{0, true}, {now, false}, {now - 5'000, true}}) {
    app.metrics->last_event_ms = last_stored;
    EXPECT_EQ(capture_quiet(*app.metrics), quiet) << "last stored at " << last_stored << ", now " << now;
  }

  const std::string old_take = "session-1700000000000", read_take = "session-1700100000000";
  add_ended_take(old_take, 1'700'000'000'000, 120);
  add_ended_take(read_take, 1'700'100'000'000, 80);
  const auto untouched = rows_naming_take(db_path, old_take);
  app.metrics->events_queued = 10;  // a turn that does not end
  app.metrics->events_handled = 0;
  start_derived_worker(app);
  // Two asked passes: between them the worker went round its loop and chose, by the program's
  // check, not to take the swept old take.
  for (int i = 0; i < 2; ++i) {
    auto read = app.derived->await(read_take, LONG_WAIT);
    EXPECT_TRUE(read) << read.error();
  }
  EXPECT_EQ(rows_naming_take(db_path, old_take), untouched) << "an old take was counted while a turn was waiting";
  app.metrics->events_handled = 10;
  EXPECT_TRUE(eventually("the old take's first count once the turn ended",
                         [&] { return rows_naming_take(db_path, old_take).contains("session_change_counts"); }));
}

// A producer waiting on the Report's first open: the worker's start-up look at every take would
// compete with it for the disk, so swept takes wait for the read to end; asked takes go on.
TEST_F(DerivedDataAsWired, NoOldTakeIsSweptWhileAReportReadIsAwaitedAndEveryOneIsOnceTheReadEnds) {
  const std::string asked_take = "session-1700000000000", old_take = "session-1700100000000";
  add_ended_take(asked_take, 1'700'000'000'000, 120);
  add_ended_take(old_take, 1'700'100'000'000, 80);
  const auto unasked = rows_naming_take(db_path, asked_take), untouched = rows_naming_take(db_path, old_take);
  std::optional<storage::AwaitedRead> opening;
  opening.emplace();
  std::atomic<int> rounds = 0;  // the worker's turns round its loop (its idle step runs in each)
  app.derived = std::make_shared<DerivedWork>();
  storage::DerivedWorker worker(app.storage, app.derived, storage::give_way_to_capture(app.metrics), derived_parts(),
                                [] { return false; }, [&] { ++rounds; });
  // A worker that took swept takes now would have passed over both in its first two turns.
  ASSERT_TRUE(eventually("the worker to go round its loop three times", [&] { return rounds.load() >= 3; }));
  EXPECT_EQ(rows_naming_take(db_path, asked_take), unasked) << "a take was swept while a Report read was awaited";
  EXPECT_EQ(rows_naming_take(db_path, old_take), untouched) << "a take was swept while a Report read was awaited";
  auto read = app.derived->await(asked_take, LONG_WAIT);
  ASSERT_TRUE(read) << read.error();
  EXPECT_NE(rows_naming_take(db_path, asked_take), unasked) << "the asked take was not brought up to date";

  opening.reset();
  EXPECT_TRUE(eventually("the old take's first count once the read ended",
                         [&] { return rows_naming_take(db_path, old_take).contains("session_change_counts"); }));
  worker.stop();
}

// The same for a page of the Changelog reader answered from a take's kept rows (with its times):
// while it is held mid-read, the worker's start-up look leaves the old take alone, and the page
// answers as it does with no worker running.
TEST_F(DerivedDataAsWired, NoOldTakeIsSweptWhileAChangelogPageReadIsHeldAndItsAnswerIsUnchanged) {
  const std::string read_take = "session-1700000000000", old_take = "session-1700100000000";
  const std::vector<std::string> ids = {read_take};
  const report::SittingPage page{.limit = 20, .from_end = true, .times = true};
  add_ended_take(read_take, 1'700'000'000'000, 120);
  start_derived_worker(app);
  ASSERT_TRUE(eventually("the read take's kept Changelog rows", [&] {
    auto kept = storage::stored_changelog_sitting(*app.storage, ids, page);
    return kept && *kept;
  }));
  stop_derived_worker(LONG_WAIT);
  const auto answer = storage::stored_changelog_sitting(*app.storage, ids, page);
  ASSERT_TRUE(answer && *answer);
  add_ended_take(old_take, 1'700'100'000'000, 80);
  const auto untouched = rows_naming_take(db_path, old_take);

  std::promise<void> reading, release;
  auto held = std::async(std::launch::async, [&] {
    return storage::stored_changelog_sitting(*app.storage, ids, page, [&] {
      reading.set_value();
      release.get_future().wait();
    });
  });
  if (reading.get_future().wait_for(LONG_WAIT) != std::future_status::ready) {
    release.set_value();
    FAIL() << "the page was not read from the kept rows";
  }
  std::atomic<int> rounds = 0;
  app.derived = std::make_shared<DerivedWork>();
  storage::DerivedWorker worker(app.storage, app.derived, storage::give_way_to_capture(app.metrics), derived_parts(),
                                [] { return false; }, [&] { ++rounds; });
  const bool went_round = eventually("the worker to go round its loop three times", [&] { return rounds.load() >= 3; });
  const auto while_held = rows_naming_take(db_path, old_take);
  release.set_value();
  EXPECT_TRUE(went_round);
  EXPECT_EQ(while_held, untouched) << "a take was swept while a Changelog read was held";
  const auto read = held.get();
  ASSERT_TRUE(read && *read) << (read ? "no kept answer" : read.error());
  EXPECT_EQ(**read, **answer) << "the held read answered otherwise";
  EXPECT_TRUE(eventually("the old take's first count once the read ended",
                         [&] { return rows_naming_take(db_path, old_take).contains("session_change_counts"); }));
  worker.stop();
}

// After a derivation change every kept view part is stale: the open builds each take itself, and the
// worker takes none of them while the open is awaited, nor looks again at a take whose work it put
// off meanwhile (a part asking again at once here, where the kept parts ask after a second). Once
// the open ends, every part is made again.
TEST_F(DerivedDataAsWired, AnOpenAfterADerivationChangeLeavesItsStaleTakesAloneUntilItEnds) {
  const std::vector<std::string> ids = {"session-1700000000000", "session-1700100000000"};
  add_ended_take(ids[0], 1'700'000'000'000, 120);
  add_ended_take(ids[1], 1'700'100'000'000, 80);
  const auto parts_current = [&] {
    return value("SELECT COUNT(*) FROM derived.report_view_parts WHERE stamp NOT LIKE 'v0:%'") == "2";
  };
  start_derived_worker(app);
  ASSERT_TRUE(eventually("every take's view part kept", parts_current));
  stop_derived_worker(LONG_WAIT);
  constexpr double NOW = 1'700'200'000'000.0;
  const auto kept = storage::composed_report_view(*app.storage, ids, NOW, nullptr);
  ASSERT_TRUE(kept && *kept && (*kept)->made == 0) << (kept ? "not from the kept parts" : kept.error());
  exec("UPDATE derived.report_view_parts SET stamp = 'v0' || substr(stamp, instr(stamp, ':'))");

  std::mutex looked;
  std::map<std::string, int> looks;
  auto parts = derived_parts();
  parts.push_back({"looks", false, [&](Guarded<StorageState>&, std::string_view id, const storage::GiveWay&)
                                       -> std::expected<storage::DerivedOutcome, std::string> {
                     std::lock_guard lock(looked);
                     ++looks[std::string(id)];
                     if (storage::awaited_reads_running()) return storage::DerivedOutcome{0ms};
                     return storage::DerivedOutcome{};
                   }});
  std::optional<storage::AwaitedRead> opening;
  opening.emplace();
  std::atomic<int> rounds = 0;
  app.derived = std::make_shared<DerivedWork>();
  storage::DerivedWorker worker(app.storage, app.derived, storage::give_way_to_capture(app.metrics), std::move(parts),
                                [] { return false; }, [&] { ++rounds; });
  const auto remade = storage::composed_report_view(*app.storage, ids, NOW, app.derived.get());
  ASSERT_TRUE(remade && *remade) << (remade ? "none" : remade.error());
  EXPECT_EQ((*remade)->made, 2u);
  EXPECT_EQ((*remade)->text, (*kept)->text);
  // A reader waiting on a take is still served, once.
  auto asked = app.derived->await(ids[0], LONG_WAIT);
  ASSERT_TRUE(asked) << asked.error();
  const int at = rounds.load();
  ASSERT_TRUE(eventually("the worker to go round its loop three more times", [&] { return rounds.load() >= at + 3; }));
  {
    std::lock_guard lock(looked);
    EXPECT_EQ(looks, (std::map<std::string, int>{{ids[0], 1}})) << "takes were looked at while the open was awaited";
  }
  opening.reset();
  EXPECT_TRUE(eventually("every view part made again once the open ended", parts_current));
  worker.stop();
}

// A stream that never stops: old takes get their first counts between its turns, and no turn ever
// finds the storage lock taken by the worker.
TEST_F(DerivedDataAsWired, OldTakesAreCountedBetweenTheTurnsOfAStreamThatGoesOn) {
  const std::vector<std::string> old_takes = {"session-1700000000000", "session-1700100000000",
                                              "session-1700200000000"};
  for (size_t i = 0; i < old_takes.size(); ++i)
    add_ended_take(old_takes[i], 1'700'000'000'000 + i * 100'000'000, 150);
  const std::string live = "session-1700900000000";
  add_open_take(live, 1'700'900'000'000);
  start_derived_worker(app);

  std::atomic<bool> streaming = true;
  std::atomic<uint64_t> turns = 0, lock_taken = 0;
  std::thread capture([&] {
    constexpr int PER_TURN = 8;
    while (streaming) {
      if (std::unique_lock free(app.storage->mutex, std::try_to_lock); !free.owns_lock()) ++lock_taken;
      app.metrics->events_queued += PER_TURN;
      store(live, 1'700'900'000'000 + turns * PER_TURN * 1'000, PER_TURN);
      app.metrics->events_handled += PER_TURN;
      ++turns;
      std::this_thread::sleep_for(3ms);  // the stream's next events are on their way
    }
  });
  auto all_counted = [&] {
    return std::all_of(old_takes.begin(), old_takes.end(), [&](const std::string& take) {
      return rows_naming_take(db_path, take).contains("session_change_counts");
    });
  };
  const bool counted = eventually("every old take's first count while the stream goes on", all_counted);
  const uint64_t turns_while_counting = turns;
  streaming = false;
  capture.join();
  EXPECT_TRUE(counted);
  EXPECT_GT(turns_while_counting, 0u);
  EXPECT_EQ(lock_taken.load(), 0u) << "a storing turn found the storage lock taken";
  EXPECT_EQ(app.metrics->events_persisted.load(), old_takes.size() * 150 + turns.load() * 8)
      << "a turn's events were not all stored";
}

}  // namespace
}  // namespace tavrin::test

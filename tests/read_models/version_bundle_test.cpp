/*
 * Checks the JSON text that load_version_bundle_text builds for a list of takes: a captures entry
 * for each take that could be read, in the order asked, and one saves list over all of them. The
 * fixture stores three takes with a like snapshot, clip and save, and puts its state into a
 * Guarded storage before a read. Tests swap single functions of a BundleSteps value to make one
 * step fail, count calls or hold a read open, while the other steps keep their defaults. A take
 * that is skipped leaves a warning, not an error, so a sink on the storage logger collects the
 * text the tests search.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include "capture/events_batch.hpp"
#include "capture/library_access.hpp"
#include "projection/materialize.hpp"
#include "projection/stepped_build.hpp"
#include "projection/projection_reads.hpp"
#include "read_models/read_models_fixture.hpp"
#include "read_models/version_bundle.hpp"
#include "shell/logging.hpp"
#include "support/waits.hpp"

namespace tavrin {
namespace {

using nlohmann::json;

// Bundles over real takes, with the storage warnings captured.
class VersionBundleTest : public test::ReadModelTest {
 protected:
  void SetUp() override {
    ReadModelTest::SetUp();
    add_take(THIRD, 3000);
    sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
    // Only the bare message is written, without time or level, so the log holds just the
    // sentences.
    sink->set_pattern("%v");
    // The logger outlives the test, so TearDown has to take this sink out again.
    shell::logger(storage::STORAGE_LOG_TARGET)->sinks().push_back(sink);
    for (const char* take : {TAKE, OTHER, THIRD}) {
      // Counts as an event, so each take starts with three: snapshot, clip and save. Later tests
      // rely on that number.
      snapshot(10, R"({"tracks":[{"id":1,"name":"Bass","devices":[]}]})", take);
      event("clip_created", 20, {{"clip_name", "'Hook'"}}, take);
      event("project_saved", 30, {{"payload", lit(R"({"project_path":"/s/Song.als"})")}}, take);
    }
    // Only OTHER holds a moment, which is why the test of the six reads asks for that take.
    moment("m", "5", 1, "NULL", OTHER);
  }
  void TearDown() override {
    // The sink writes into log, a member that dies with the fixture; left in the logger, it would
    // write into a destroyed stream at the next warning.
    auto& sinks = shell::logger(storage::STORAGE_LOG_TARGET)->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  }

  std::expected<std::string, std::string> bundle_text(const std::vector<std::string>& ids,
                                                     const storage::BundleSteps& steps = storage::default_bundle_steps()) {
    // Set at each call, so a read follows the events a test has stored since the last one.
    storage.value = state;
    return storage::load_version_bundle_text(storage, ids, {}, steps);
  }

  json bundle_json(const std::vector<std::string>& ids, const storage::BundleSteps& steps) {
    auto bundle = bundle_text(ids, steps);
    EXPECT_TRUE(bundle) << bundle.error();
    // A failed bundle is reported with its error and becomes a null json, so no text is parsed
    // that isn't there.
    return bundle ? json::parse(*bundle) : json();
  }

  // Keeps order and repeats, so a test can see both. The bundle is const, so operator[] can't add
  // a missing key: captures must be present.
  static std::vector<std::string> capture_ids(const json& bundle) {
    std::vector<std::string> out;
    for (auto& capture : bundle["captures"]) out.push_back(capture["session"]["id"]);
    return out;
  }

  static constexpr const char* THIRD = "session-3000";
  Guarded<StorageState> storage;
  // Declared before sink, which writes into it, so it is destroyed after it.
  std::ostringstream log;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
};

TEST_F(VersionBundleTest, EachTakeCarriesItsSixReadsInOrder) {
  auto bundle = bundle_json({OTHER}, storage::default_bundle_steps());
  ASSERT_EQ(bundle["captures"].size(), 1u);
  const auto& capture = bundle["captures"][0];
  // A parsed json sorts its keys; the order shows only in the text.
  auto text = *bundle_text({OTHER});
  // Each search starts where the last key was found, so a key that stands only before its
  // predecessor gives npos.
  std::size_t at = 0;
  for (const char* key : {"\"session\":", "\"schema\":", "\"changes\":", "\"note_edits\":", "\"clip_events\":",
                          "\"moments\":"}) {
    auto found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_TRUE(capture["schema"]["has_snapshot"]);  // materialised on the way
  EXPECT_EQ(capture["schema"]["tracks"][0]["name"], "Bass");
  EXPECT_EQ(capture["clip_events"][0]["clip_name"], "Hook");
  EXPECT_EQ(capture["moments"][0]["id"], "m");
  EXPECT_EQ(capture["session"]["events"].size(), 3u);
  // The path comes from the payload of the project_saved event, where it is called project_path.
  EXPECT_EQ(bundle["saves"][0]["als_path"], "/s/Song.als");
}

TEST_F(VersionBundleTest, AFailingReadSkipsOnlyThatTake) {
  auto steps = storage::default_bundle_steps();
  steps.note_edits = [](const StorageState& s, std::string_view id)
      -> std::expected<std::vector<schema_projection::NoteEdit>, std::string> {
    // Only this one of OTHER's reads fails, yet the whole take is left out: no capture is returned
    // with a part missing.
    if (id == OTHER) return std::unexpected("Failed to read note edits: disk I/O error");
    return storage::get_note_edits(s, id);
  };
  auto bundle = bundle_json({TAKE, OTHER, THIRD}, steps);
  EXPECT_EQ(capture_ids(bundle), (std::vector<std::string>{TAKE, THIRD}));
  std::set<std::string> saved_by;
  // The saves are asked for every id, not only for the takes that made it into captures, so
  // OTHER's save is still there.
  for (auto& save : bundle["saves"]) saved_by.insert(save["session_id"]);
  EXPECT_EQ(saved_by, (std::set<std::string>{TAKE, OTHER, THIRD}));
  EXPECT_NE(log.str().find("bundle: skipping session-2000 -> Failed to read note edits: disk I/O error"),
            std::string::npos)
      << log.str();
}

TEST_F(VersionBundleTest, UnknownAndRepeatedIds) {
  auto bundle = bundle_json({TAKE, "nope", TAKE}, storage::default_bundle_steps());
  EXPECT_EQ(capture_ids(bundle), (std::vector<std::string>{TAKE, TAKE}));
  // A repeated id is not folded into one: it gives two equal captures, one at each place it was
  // asked.
  EXPECT_EQ(bundle["captures"][0], bundle["captures"][1]);
  EXPECT_EQ(bundle["saves"].size(), 1u);  // the query names the take twice but finds its one save
  EXPECT_NE(log.str().find("bundle: skipping nope -> Saved session not found: nope"), std::string::npos) << log.str();
}

TEST_F(VersionBundleTest, FailedMaterialisationKeepsTheLastProjection) {
  ASSERT_TRUE(bundle_text({TAKE}));  // builds the projection
  event("heartbeat", 40);            // makes it stale
  auto steps = storage::default_bundle_steps();
  // Fails without touching the storage, so the projection the first call built stays readable.
  steps.bring_up_to_date = [](Guarded<StorageState>&, std::string_view,
                              const storage::GiveWay&) -> std::expected<void, std::string> {
    return std::unexpected("Failed to record projection state: refused");
  };
  auto bundle = bundle_json({TAKE}, steps);
  // Unlike a failed read, a failed refresh doesn't drop the take. It is logged with its own
  // wording and the older schema is used.
  ASSERT_EQ(capture_ids(bundle), (std::vector<std::string>{TAKE}));
  EXPECT_EQ(bundle["captures"][0]["schema"]["tracks"][0]["name"], "Bass");
  EXPECT_NE(log.str().find("bundle: materialize failed for session-1000 -> Failed to record projection state: refused"),
            std::string::npos)
      << log.str();
}

TEST_F(VersionBundleTest, OnlyTheSavesQueryFailsTheCall) {
  auto steps = storage::default_bundle_steps();
  steps.observed_saves = [](const StorageState&, const std::vector<std::string>&)
      -> std::expected<std::vector<schema_projection::ObservedSave>, std::string> {
    // One query covers all the ids, so there is no single take to skip, and its error comes back
    // unchanged.
    return std::unexpected("Failed to read observed saves: database is locked");
  };
  auto bundle = bundle_text({TAKE}, steps);
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error(), "Failed to read observed saves: database is locked");
}

// The command materialises in bounded steps that take the lock themselves (never under a hold of
// the caller's), and reads beside the lock.
TEST_F(VersionBundleTest, CommandTextMaterialisesInStepsAndReadsBesideIt) {
  storage.value = state;
  int materialised_unlocked = 0, reads_free = 0, reads_locked = 0;
  auto steps = storage::default_bundle_steps();
  auto locked = [&] {
    bool taken = false;
    // Tried from a second thread, because try_lock gives no reliable answer to a thread that may
    // hold the mutex itself. A lock gained is released at once, and the join makes taken ready to
    // read.
    std::thread([&] {
      taken = storage.mutex.try_lock();
      if (taken) storage.mutex.unlock();
    }).join();
    return !taken;
  };
  steps.bring_up_to_date = [&](Guarded<StorageState>& guarded, std::string_view id, const storage::GiveWay& way) {
    if (!locked()) ++materialised_unlocked;
    // The real step still runs, so the reads after it find a projection.
    return storage::bring_projection_up_to_date(guarded, id, way);
  };
  steps.moments = [&](const StorageState& s, std::string_view id) {
    // Counts as free only if both hold: the mutex is not taken and the state handed in is marked
    // snapshot_reads.
    ++(locked() || !s.snapshot_reads ? reads_locked : reads_free);
    return storage::list_creative_moments(s, id);
  };
  steps.observed_saves = [&](const StorageState& s, const std::vector<std::string>& ids) {
    ++(locked() || !s.snapshot_reads ? reads_locked : reads_free);
    return storage::get_observed_saves(s, ids);
  };
  const std::vector<std::string> ids = {TAKE, "nope", OTHER, TAKE};
  auto text = storage::load_version_bundle_text(storage, ids, {}, steps);
  ASSERT_TRUE(text) << text.error();
  // One call for each id asked, the unknown and the repeated one included.
  EXPECT_EQ(materialised_unlocked, 4);
  // Moments are read for TAKE, OTHER and TAKE again, as "nope" is dropped before that step; the
  // one saves query makes the fourth.
  EXPECT_EQ(reads_free, 3 + 1);
  EXPECT_EQ(reads_locked, 0);
  const json bundle = json::parse(*text);
  EXPECT_EQ(capture_ids(bundle), (std::vector<std::string>{TAKE, OTHER, TAKE}));
  EXPECT_EQ(bundle["captures"][0], bundle["captures"][2]);
  EXPECT_EQ(*storage::load_version_bundle_text(storage, {}, {}), R"({"captures":[],"saves":[]})");
}

// The measured fault: a long bundle read held the lock the capture writer needs for every batch.
TEST_F(VersionBundleTest, ACaptureBatchCommitsWhileALongReadIsOpen) {
  // Twice the wait used inside the step, so that wait can run out first and the test can say what
  // was blocked.
  test::HangGuard guard("the read and the capture batch beside it to end", 2 * test::LONG_WAIT);
  Guarded<StorageState> storage;
  storage.value = state;
  // A future from a promise never reports deferred, so a step that didn't run can't pass for a
  // batch that was stored.
  std::future_status batch = std::future_status::deferred;
  std::thread writer;
  auto steps = storage::default_bundle_steps();
  steps.note_edits = [&](const StorageState& s, std::string_view id) {
    std::promise<bool> stored;
    auto done = stored.get_future();
    writer = std::thread([&] {
      TavrinEvent knob;
      knob.protocol = "tavrin.v2";
      knob.source = "control_surface";
      knob.event_type = "parameter_changed";
      knob.timestamp_ms = 40;
      knob.session_id = TAKE;
      stored.set_value(write_library(storage, [&](const StorageState& w) {
        return storage::save_events_batch(w, {knob}).has_value();
      }));
    });
    batch = done.wait_for(test::LONG_WAIT);  // the read stays open meanwhile
    // get() would block on a future that isn't ready.
    if (batch == std::future_status::ready) {
      EXPECT_TRUE(done.get());
    }
    return storage::get_note_edits(s, id);
  };
  auto text = storage::load_version_bundle_text(storage, {TAKE}, {}, steps);
  // Joined ahead of the ASSERT, which may return from the test: destroying a thread that is still
  // joinable ends the program.
  writer.join();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(batch, std::future_status::ready) << "the capture batch waited for the read";
  EXPECT_EQ(value("SELECT COUNT(*) FROM events WHERE event_type = 'parameter_changed'"), "1");
}

// A reply carries at most VERSION_BUNDLE_MAX_EVENTS events, counted over the takes asked (a take asked
// twice counts twice); past it nothing is read and the error names the paged read.
TEST_F(VersionBundleTest, ALongReadingIsRefusedBeforeAnythingIsRead) {
  const auto bound = storage::VERSION_BUNDLE_MAX_EVENTS;
  const auto held = std::stoull(value(std::string("SELECT event_count FROM take_figures WHERE session_id = '") + TAKE + "'"));
  // Fills TAKE up to exactly the bound: with 3 events held, the query adds bound - 3 rows,
  // numbered from 1.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(bound - held) +
       ") INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, created_at_ms) " +
       std::string("SELECT '") + TAKE + "', 'tavrin.v2', 'control_surface', 'parameter_changed', 100 + i, 'Turn', '', 1 FROM n");
  // The rows went straight into events, so this makes sure the count in take_figures followed
  // before the cases rely on it.
  ASSERT_EQ(value(std::string("SELECT event_count FROM take_figures WHERE session_id = '") + TAKE + "'"), std::to_string(bound));
  Guarded<StorageState> storage;
  storage.value = state;
  struct Case {
    std::vector<std::string> ids;
    bool read;
  };
  // Exactly the bound is still read and an unknown id adds nothing. OTHER's 3 events, or TAKE a
  // second time, go past it.
  for (const Case& c : {Case{{TAKE}, true}, Case{{TAKE, "nope"}, true}, Case{{TAKE, OTHER}, false},
                        Case{{TAKE, TAKE}, false}}) {
    int materialised = 0;
    auto steps = storage::default_bundle_steps();
    // Reports success without deriving anything; only the number of calls matters here.
    steps.bring_up_to_date = [&](Guarded<StorageState>&, std::string_view, const storage::GiveWay&) {
      ++materialised;
      return std::expected<void, std::string>{};
    };
    auto text = storage::load_version_bundle_text(storage, c.ids, {}, steps);
    EXPECT_EQ(text.has_value(), c.read) << testing::PrintToString(c.ids);
    if (c.read) continue;
    EXPECT_EQ(materialised, 0);
    // The error gives the total: bound + 3 with OTHER, twice the bound for the repeated take.
    // Indexing ids[1] needs two ids, which both refused cases have; the one-id case has left by
    // the continue.
    EXPECT_NE(text.error().find(std::to_string(bound + (c.ids[1] == TAKE ? bound : 3))), std::string::npos)
        << text.error();
    EXPECT_NE(text.error().find("load_take_page"), std::string::npos) << text.error();
  }
}

}  // namespace
}  // namespace tavrin

// Edit counts kept by the core: sittings grouped as the interface groups them, the worker keeping
// each sitting's stored count current while takes are captured (its count that of a full recount),
// and a read of a take whose projection is behind writing nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "capture/capture_fixture.hpp"
#include "capture/library_access.hpp"
#include "capture/persistence_worker.hpp"
#include "capture/take_reader.hpp"
#include "store/read_slots.hpp"
#include "projection/derived_worker.hpp"
#include "read_models/change_counts.hpp"
#include "read_models/sitting_counts.hpp"
#include "read_models/take_page.hpp"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;
using storage::Sitting;

constexpr uint64_t H = 3'600'000;

SavedSessionMetadata row(std::string id, uint64_t start, uint64_t end, std::optional<std::string> set,
                         uint64_t events = 10, std::string origin = "recorded", uint64_t creative = 5) {
  SavedSessionMetadata take;
  take.id = std::move(id);
  take.started_at_ms = start;
  take.last_updated_at_ms = end;
  take.ended_at_ms = end;
  take.als_path = std::move(set);
  take.event_count = events;
  take.creative_event_count = creative;
  take.take_origin = std::move(origin);
  return take;
}

TEST(Sittings, GroupTakesOfOneSetWithinFourHoursAsTheInterfaceDoes) {
  auto open = row("e", 20 * H, 21 * H, "/b.als");
  open.ended_at_ms.reset();
  // Newest first, as the take list answers.
  auto sittings = storage::sittings_of({
      open,
      row("d", 10 * H + 1, 11 * H, "/b.als"),              // exactly four hours after c's end: a sitting of its own
      row("c", 5 * H, 6 * H + 1, "/b.als", 7),              // after a take without a set: a sitting of its own
      row("s", 4 * H, 4 * H, "/a.als", 99, "scanned"),      // scanned: left out
      row("q", 4 * H, 4 * H, "/a.als", 99, "recorded", 0),  // nothing creative: left out
      row("n", 3 * H + H / 2, 4 * H, std::nullopt),         // no set: alone
      row("b", 2 * H, 3 * H, "/a.als", 30),                 // an hour after a's end on its set: joins it
      row("a", 0, H, "/a.als", 12),
  });
  EXPECT_EQ(sittings, (std::vector<Sitting>{
                          {"a", {"a", "b"}, "r1:a,b:42", false},
                          {"n", {"n"}, "r1:n:10", false},
                          {"c", {"c"}, "r1:c:7", false},
                          {"d", {"d"}, "r1:d:10", false},
                          {"e", {"e"}, "r1:e:10", true},
                      }));
}


// Takes captured through the capture writer, with the worker of derived data running beside it.
class KeptCounts : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    app.derived = std::make_shared<DerivedWork>();
    handles.derived = app.derived;
  }
  void TearDown() override {
    if (worker) worker->stop();
  }

  void start_worker() {
    worker = std::make_unique<storage::DerivedWorker>(app.storage, app.derived, storage::GiveWay{},
                                                      std::vector{storage::projection_part(), storage::edit_count_part()});
  }

  TavrinEvent event(const std::string& take, const std::string& type, uint64_t at) {
    TavrinEvent e;
    e.protocol = "tavrin.v2";
    e.source = "control_surface";
    e.event_type = type;
    e.timestamp_ms = at;
    e.title = type;
    e.description = type;
    e.session_id = take;
    e.project_path = set;
    e.project_name = "Counts";
    return e;
  }

  TavrinEvent move(const std::string& take, uint64_t at, const std::string& track, const std::string& control,
                   double value, double before) {
    auto e = event(take, "parameter_changed", at);
    e.track_name = track;
    e.device_name = "Operator";
    e.parameter_name = control;
    e.parameter_value = value;
    e.previous_parameter_value = before;
    return e;
  }

  void store(std::vector<TavrinEvent> batch) { capture_listener::persist_batch(batch, handles, sink); }

  // A randomized evening: bursts of moves on a few controls (some gaps exactly two minutes), undos
  // (a move back to where it was), renamed tracks, note edits, and stamps a little out of order.
  std::vector<TavrinEvent> evening(const std::string& take, uint64_t start, std::mt19937& random) {
    std::vector<TavrinEvent> out;
    const std::vector<std::string> tracks = {"Lead", "Bass"}, controls = {"Filter Freq", "Resonance"};
    uint64_t at = start;
    double value = 0.5;
    for (int burst = 0; burst < 12; ++burst) {
      const auto& track = tracks[random() % 2];
      const auto& control = controls[random() % 2];
      const int moves = 1 + static_cast<int>(random() % 6);
      for (int i = 0; i < moves; ++i) {
        const double before = value;
        value = (random() % 100) / 100.0;
        out.push_back(move(take, at, track, control, value, before));
        if (random() % 5 == 0) out.push_back(move(take, at + 500, track, control, before, value));  // undone
        at += 1'000 + random() % 20'000;
      }
      switch (random() % 4) {
        case 0: at += 120'000; break;  // exactly the burst's edge
        case 1: at += 120'001; break;
        case 2: {
          auto renamed = event(take, "track_name_changed", at);
          renamed.track_name = random() % 2 ? "Lead Synth" : "Lead";
          renamed.payload = R"({"previous_name":"Lead"})";
          out.push_back(renamed);
          at += 5'000;
          break;
        }
        default: {
          auto notes = event(take, "clip_notes_changed", at);
          notes.track_name = "Keys";
          notes.payload = R"({"clip_name":"Chords","note_count":4,"previous_note_count":3})";
          out.push_back(notes);
          at += 200'000;
        }
      }
    }
    // A few stamps arrive late, out of order.
    for (int i = 0; i < 3; ++i) {
      std::size_t a = random() % out.size(), b = random() % out.size();
      std::swap(out[a].timestamp_ms, out[b].timestamp_ms);
    }
    return out;
  }

  std::vector<Sitting> sittings() {
    auto takes = read_library(*app.storage, [](const StorageState& s) { return storage::saved_session_metadata(s, {}); });
    EXPECT_TRUE(takes) << takes.error();
    return storage::sittings_of(takes ? *takes : std::vector<SavedSessionMetadata>{});
  }

  std::optional<storage::SessionChangeCount> stored(const std::string& id) {
    auto counts = read_library(*app.storage, [](const StorageState& s) { return storage::get_session_change_counts(s); });
    EXPECT_TRUE(counts) << counts.error();
    for (auto& c : *counts)
      if (c.session_id == id) return c;
    return std::nullopt;
  }

  // The sitting's stored count once its stamp is the current one.
  std::optional<storage::SessionChangeCount> current(const Sitting& sitting, std::chrono::seconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < until) {
      if (auto count = stored(sitting.id); count && count->stamp == sitting.stamp) return count;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // The sitting's changes counted plainly from its stored events, as a producer counts them: moves
  // of one control (track, device, parameter), over all its takes, are one change while each comes
  // at most two minutes after the one before, a move a take reported twice counting once; every note
  // edit is one, unless it repeats the last kept edit of its clip within a quarter second; every
  // rename is one; heartbeats and the takes' other bookkeeping count nothing.
  uint64_t plain_recount(const std::vector<std::string>& take_ids) {
    uint64_t changes = 0;
    std::map<std::string, int64_t> burst_ends, kept_edits;
    std::set<std::string> seen_moves;
    std::string in;
    for (const auto& id : take_ids) in += (in.empty() ? "'" : ",'") + id + "'";
    for (const auto& row : rows("SELECT session_id, event_type, timestamp_ms, lower(coalesce(track_name, '')), "
                                "coalesce(device_name, ''), lower(coalesce(parameter_name, '')), "
                                "quote(previous_parameter_value), quote(parameter_value), coalesce(payload, '') "
                                "FROM events WHERE session_id IN (" + in + ") ORDER BY timestamp_ms, id")) {
      const auto& type = row[1];
      const int64_t at = std::stoll(row[2]);
      if (type == "parameter_changed") {
        if (!seen_moves.insert(row[0] + "|" + row[2] + "|" + row[3] + "|" + row[4] + "|" + row[5] + "|" + row[6] +
                               "|" + row[7]).second)
          continue;  // the same move reported twice
        const std::string control = row[3] + "|" + row[4] + "|" + row[5];
        auto end = burst_ends.find(control);
        if (end == burst_ends.end() || at > end->second + 120'000) ++changes;
        burst_ends[control] = at;
      } else if (type == "clip_notes_changed") {
        const std::string edit = row[0] + "|" + row[3] + "|" + row[8];
        auto last = kept_edits.find(edit);
        if (last != kept_edits.end() && at <= last->second + 250) continue;
        kept_edits[edit] = at;
        ++changes;
      } else if (type == "track_name_changed") {
        ++changes;
      }
    }
    return changes;
  }

  void add_take(const std::string& id, uint64_t at) {
    exec("INSERT INTO sessions (id, capture_status, started_at_ms, created_at_ms, als_path, project_path) VALUES ('" +
         id + "', 'active', " + std::to_string(at) + ", " + std::to_string(at) + ", '" + set + "', '" + set + "')");
  }

  // An open take of `moves` moves of one control a second apart: one change.
  void add_take_of_one_burst(const std::string& take, int moves) {
    add_take(take, 1'700'000'000'000);
    std::vector<TavrinEvent> burst;
    for (int i = 0; i < moves; ++i)
      burst.push_back(move(take, 1'700'000'000'000 + i * 1'000, "Lead", "Filter Freq", i / double(moves), 0));
    store(burst);
  }

  std::string set = "/home/producer/Music/Counts Project/Counts.als";
  RecordingSink sink;
  std::unique_ptr<storage::DerivedWorker> worker;
};

TEST_F(KeptCounts, TheStoredCountOfEverySittingIsAFullRecountsOnceCaptureStops) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    set = "/home/producer/Music/Counts " + std::to_string(seed) + "/Counts.als";  // a sitting of its own
    const uint64_t day = 1'700'000'000'000 + seed * 24 * H;
    const std::string first = "session-" + std::to_string(day), second = "session-" + std::to_string(day + H);
    add_take(first, day);
    add_take(second, day + H);  // an hour later on the same set: one sitting
    if (seed == 1) start_worker();  // later seeds are captured with the worker already running
    for (const auto& [take, start] : {std::pair{first, day}, std::pair{second, day + H + 1}}) {
      auto events = evening(take, start, random);
      for (std::size_t at = 0; at < events.size();) {
        const std::size_t size = std::min<std::size_t>(1 + random() % 40, events.size() - at);
        store({events.begin() + at, events.begin() + at + size});
        at += size;
      }
      if (take == first)
        exec("UPDATE sessions SET ended_at_ms = " + std::to_string(start + H / 2) + ", capture_status = 'complete' WHERE id = '" + first + "'");
    }
    app.derived->changed(first);  // its end, as the lifecycle's store of it tells
    auto all = sittings();
    auto mine = std::find_if(all.begin(), all.end(), [&](const Sitting& s) { return s.id == first; });
    ASSERT_NE(mine, all.end());
    ASSERT_EQ(mine->take_ids, (std::vector<std::string>{first, second}));
    auto kept = current(*mine, 30s);
    ASSERT_TRUE(kept) << "no current count stored for " << mine->stamp;
    const uint64_t recount = plain_recount(mine->take_ids);
    EXPECT_EQ(kept->change_count, recount) << "the stored count against a plain recount of the sitting's events";
    EXPECT_GT(recount, 0u);
    // Live idle but connected: heartbeats alone move the stamp on, never the count.
    std::vector<TavrinEvent> beats;
    for (int i = 0; i < 3; ++i) beats.push_back(event(second, "heartbeat", day + 20 * H + i));
    store(beats);
    all = sittings();
    mine = std::find_if(all.begin(), all.end(), [&](const Sitting& s) { return s.id == first; });
    ASSERT_NE(mine->stamp, kept->stamp);
    auto beaten = current(*mine, 30s);
    ASSERT_TRUE(beaten) << "no count stored for " << mine->stamp;
    EXPECT_EQ(beaten->change_count, recount);
  }
}

TEST_F(KeptCounts, NoCountIsMadeWhileAReportReadIsAwaited) {
  const std::string take = "session-1700000000000";
  add_take_of_one_burst(take, 5);
  ASSERT_TRUE(storage::projection_part().bring_up_to_date(*app.storage, take, storage::GiveWay{}));
  {
    const storage::AwaitedRead awaited;
    auto done = storage::edit_count_part().bring_up_to_date(*app.storage, take, storage::GiveWay{});
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(done->again_after) << "not looked at again once the read ends";
    EXPECT_FALSE(stored(take)) << "counted while a producer waited on a Report read";
  }
  auto done = storage::edit_count_part().bring_up_to_date(*app.storage, take, storage::GiveWay{});
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->again_after);
  ASSERT_TRUE(stored(take));
  EXPECT_EQ(stored(take)->change_count, 1u);
}

// A stream faster than the writer stores (stamps out of order make each turn re-derive actions)
// leaves a backlog in capture's stage: recounts of the growing sitting then took the processors the
// writer needed, and the count after the stop waited for the writer to catch up.
TEST_F(KeptCounts, AGrowingSittingIsNotRecountedWhileTheWriterHasEventsToStore) {
  const std::string take = "session-1700000000000";
  add_take_of_one_burst(take, 5);
  // Stored just now for as long as the test runs, however slow the machine.
  exec("UPDATE events SET created_at_ms = " + std::to_string(storage::now_ms() + 3'600'000));
  ASSERT_TRUE(storage::projection_part().bring_up_to_date(*app.storage, take, storage::GiveWay{}));
  std::atomic<bool> storing = true;
  storage::GiveWay way{.capture_storing = [&] { return storing.load(); }};
  auto done = storage::edit_count_part().bring_up_to_date(*app.storage, take, way);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->again_after) << "not looked at again once the writer catches up";
  EXPECT_FALSE(stored(take)) << "counted while the writer had events to store";
  storing = false;
  done = storage::edit_count_part().bring_up_to_date(*app.storage, take, way);
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(stored(take)) << "not counted once the writer caught up";
  EXPECT_EQ(stored(take)->change_count, 1u);

  // The worker's parts are told of that backlog by capture's own signal.
  std::atomic<int> told = -1;
  storage::DerivedPart probe{"probe", true, [&](Guarded<StorageState>&, std::string_view, const storage::GiveWay& w)
                                                -> std::expected<storage::DerivedOutcome, std::string> {
                               told = w.capture_storing && w.capture_storing() ? 1 : 0;
                               return storage::DerivedOutcome{};
                             }};
  worker = std::make_unique<storage::DerivedWorker>(app.storage, app.derived, storage::GiveWay{}, std::vector{probe},
                                                    [&] { return storing.load(); });
  for (const bool backlog : {true, false}) {
    storing = backlog;
    ASSERT_TRUE(app.derived->await(take, 30s));
    EXPECT_EQ(told.load(), backlog ? 1 : 0);
  }
}

// A count begun while a stream went on and still running when it stopped was stored stale, and only
// then was the sitting counted from what capture left: seconds later after every such stop.
TEST_F(KeptCounts, ACountOvertakenByCaptureStoppingIsCalledOffAndMadeAgainAtOnce) {
  struct Case {
    const char* what;
    const char* stored_meanwhile;  // the event type capture stores while the count reads
    bool capture_stops;
    bool called_off;
  };
  const Case cases[] = {
      {"a move, then capture stops", "parameter_changed", true, true},
      {"a move, and the stream goes on", "parameter_changed", false, false},
      {"a heartbeat, then capture stops", "heartbeat", true, false},  // the count stays right
  };
  uint64_t start = 1'700'000'000'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string take = "session-" + std::to_string(++start);
    set = std::string("/home/producer/Music/Overtaken/") + take + ".als";
    add_take_of_one_burst(take, 5);
    // Stored just now for as long as the test runs, however slow the machine.
    exec("UPDATE events SET created_at_ms = " + std::to_string(storage::now_ms() + H) + " WHERE session_id = '" + take + "'");
    ASSERT_TRUE(storage::projection_part().bring_up_to_date(*app.storage, take, storage::GiveWay{}));
    auto stamp = [&] {
      for (const auto& sitting : sittings())
        if (sitting.id == take) return sitting.stamp;
      return std::string();
    };
    const std::string counted_from = stamp();
    bool stored_more = false;
    storage::GiveWay way{.stepping = [&] {
      if (std::exchange(stored_more, true)) return;
      auto meanwhile = std::string(c.stored_meanwhile) == "heartbeat"
                           ? event(take, "heartbeat", 1'700'000'600'000)
                           : move(take, 1'700'000'600'000, "Bass", "Resonance", 0.9, 0.1);
      store({meanwhile});
      if (c.capture_stops)
        exec("UPDATE events SET created_at_ms = " + std::to_string(storage::now_ms() - 60'000) + " WHERE session_id = '" + take + "'");
    }};
    const auto part = storage::edit_count_part();
    auto done = part.bring_up_to_date(*app.storage, take, way);
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(stored_more) << "the count read nothing";
    if (!c.called_off) {
      ASSERT_TRUE(stored(take)) << "a count called off needlessly";
      EXPECT_EQ(stored(take)->stamp, counted_from);
      EXPECT_EQ(stored(take)->change_count, 1u);
      continue;
    }
    EXPECT_FALSE(stored(take)) << "a count stored stale after capture stopped";
    EXPECT_EQ(done->again_after, 0ms) << "the current count not due at once";
    done = part.bring_up_to_date(*app.storage, take, storage::GiveWay{});
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(stored(take));
    EXPECT_EQ(stored(take)->stamp, stamp());
    EXPECT_EQ(stored(take)->change_count, plain_recount({take}));
    EXPECT_EQ(stored(take)->change_count, 2u);
  }
}

TEST_F(KeptCounts, AReadOfATakeBehindWaitsForTheWorkerAndWritesNothing) {
  const std::string take = "session-1700000000000";
  add_take_of_one_burst(take, 50);
  storage::GiveWay way{.await_derived = [&](std::string_view id) { return app.derived->await(id, 200ms); }};
  auto before = dump(db_path);
  auto page = storage::load_take_page(*app.storage, take, std::nullopt, 100, {}, way);
  ASSERT_FALSE(page) << "read without a worker";
  EXPECT_NE(page.error().find("still being brought up to date"), std::string::npos) << page.error();
  EXPECT_EQ(dump(db_path), before) << "the read wrote";
  start_worker();
  way.await_derived = [&](std::string_view id) { return app.derived->await(id, 30s); };
  page = storage::load_take_page(*app.storage, take, std::nullopt, 100, {}, way);
  ASSERT_TRUE(page) << page.error();
  EXPECT_NE(page->find("\"total\":50"), std::string::npos) << page->substr(0, 400);
}

}  // namespace
}  // namespace tavrin::test

// Edit counts kept by the core: sittings grouped as the interface groups them, the worker keeping
// each sitting's stored count current while takes are captured (its count that of a full recount),
// and a read of a take whose projection is behind writing nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture/capture_fixture.hpp"
#include "capture/event_normalizer.hpp"
#include "capture/library_access.hpp"
#include "capture/persistence_worker.hpp"
#include "capture/take_reader.hpp"
#include "projection/derived_worker.hpp"
#include "read_models/change_counts.hpp"
#include "read_models/sitting_counts.hpp"
#include "read_models/take_page.hpp"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;
using storage::Sitting;
using storage::SittingFold;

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

  // A capture scenario's lines as events of `take` on this sitting's set, its first at `start`.
  std::vector<TavrinEvent> scenario(const std::string& file, const std::string& take, uint64_t start) {
    std::ifstream in(std::string(TAVRIN_FIXTURES_DIR) + "/scenarios/" + file);
    std::vector<TavrinEvent> out;
    std::optional<uint64_t> first;
    for (std::string line; std::getline(in, line);) {
      auto message = nlohmann::json::parse(line);
      if (message.contains("__sim")) continue;  // live-sim's own direction, not an event
      auto normal = capture_listener::normalize_event_json(std::move(message));
      EXPECT_TRUE(normal) << normal.error();
      auto e = TavrinEvent::deserialize(std::move(*normal));
      EXPECT_TRUE(e) << e.error();
      if (!first) first = e->timestamp_ms;
      e->timestamp_ms = start + (e->timestamp_ms - *first);
      e->session_id = take;
      e->project_path = set;
      // A save would have the set's file looked for (and waited on) at each store; Live closing
      // ends the take.
      if (e->event_type != "project_saved" && e->event_type != "bridge_stopped") out.push_back(std::move(*e));
    }
    return out;
  }

  // Moves the way a busy set sends them: several controls in one millisecond, moves reported twice
  // (sometimes under another device id), tracks named by id and renamed, gaps at the burst's edge;
  // `unknown` adds a track the layout does not hold.
  std::vector<TavrinEvent> crowd(const std::string& take, uint64_t start, std::mt19937& random, bool unknown) {
    struct Control {
      std::optional<std::string> track_id, device_id;
      std::string track, parameter;
    };
    std::vector<Control> controls = {{{}, {}, "Lead", "Filter Freq"},
                                     {"13", {}, "2-Bass", "Filter Freq"},
                                     {"13", {}, "Bass Renamed", "Filter Res"},
                                     {{}, "dev-6", "Lead", "Drive"},
                                     {"11", "dev-7", "1-Drums", "Macro 1"}};
    if (unknown) controls.push_back({"77", {}, "Pad", "Cutoff"});
    std::vector<TavrinEvent> out;
    uint64_t at = start;
    for (int i = 0; i < 120; ++i) {
      const Control& c = controls[random() % controls.size()];
      auto e = move(take, at, c.track, c.parameter, (random() % 100) / 100.0, (random() % 100) / 100.0);
      e.track_id = c.track_id;
      e.device_id = c.device_id;
      out.push_back(e);
      switch (random() % 8) {
        case 0: out.push_back(e); break;  // reported twice
        case 1:
          e.device_id = "dev-other";  // twice, under another device
          out.push_back(e);
          break;
        default: break;
      }
      switch (random() % 6) {
        case 0:
        case 1: break;  // the next in the same millisecond
        case 2: at += 120'000 + random() % 2; break;
        default: at += 1 + random() % 3'000;
      }
    }
    return out;
  }

  // The sitting's count carried forward after each stored batch, held against a whole count; the
  // batches it was carried through.
  int carry_through(SittingFold& fold, const std::vector<std::string>& take_ids, const std::vector<TavrinEvent>& events,
                    std::mt19937& random) {
    int carried = 0;
    for (std::size_t at = 0; at < events.size() && !HasFailure();) {
      const std::size_t size = std::min<std::size_t>(1 + random() % 40, events.size() - at);
      store({events.begin() + at, events.begin() + at + size});
      at += size;
      auto folded = fold.advance(*app.storage, take_ids, {});
      EXPECT_TRUE(folded) << folded.error();
      if (!folded) break;
      std::optional<uint64_t> count = *folded;
      if (count) {
        ++carried;
      } else {
        auto whole = fold.start(*app.storage, take_ids, {});
        EXPECT_TRUE(whole) << whole.error();
        if (whole) count = *whole;
      }
      auto recount = storage::count_sitting(*app.storage, take_ids, {});
      EXPECT_TRUE(recount) << recount.error();
      if (count && recount) {
        EXPECT_EQ(*count, *recount) << "after " << at << " events";
      }
    }
    return carried;
  }

  void add_take(const std::string& id, uint64_t at) {
    exec("INSERT INTO sessions (id, capture_status, started_at_ms, created_at_ms, als_path, project_path) VALUES ('" +
         id + "', 'active', " + std::to_string(at) + ", " + std::to_string(at) + ", '" + set + "', '" + set + "')");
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

TEST_F(KeptCounts, AReadOfATakeBehindWaitsForTheWorkerAndWritesNothing) {
  const std::string take = "session-1700000000000";
  add_take(take, 1'700'000'000'000);
  std::vector<TavrinEvent> moves;
  for (int i = 0; i < 50; ++i) moves.push_back(move(take, 1'700'000'000'000 + i * 1'000, "Lead", "Filter Freq", i / 50.0, 0));
  store(moves);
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

TEST_F(KeptCounts, ACountCarriedForwardIsAWholeCountAfterEveryBatch) {
  struct Case {
    const char* name;
    bool late;     // stamps out of order and moves sent again later
    bool unknown;  // moves on a track the layout lacks
    std::vector<unsigned> seeds;
  };
  for (const Case& c : {Case{"in order", false, false, {1, 2}}, Case{"late stamps", true, false, {1}},
                        Case{"a track the layout lacks", false, true, {1}}}) {
    for (unsigned seed : c.seeds) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      std::mt19937 random(seed);
      set = "/home/producer/Music/Folded " + std::string(c.name) + std::to_string(seed) + "/Folded.als";
      const uint64_t day = 1'700'000'000'000 + seed * 24 * H + (c.late ? 3 : c.unknown ? 6 : 0) * H;
      const std::vector<std::string> takes = {"session-" + std::to_string(day), "session-" + std::to_string(day + H)};
      add_take(takes[0], day);
      add_take(takes[1], day + H);
      SittingFold fold;
      int carried = 0;
      for (std::size_t t = 0; t < takes.size(); ++t) {
        const uint64_t start = day + t * H + 1;
        std::vector<TavrinEvent> events;
        for (auto part : {scenario("evening.jsonl", takes[t], start), scenario("mixdown.jsonl", takes[t], start + 60'000),
                          crowd(takes[t], start + 70'000, random, c.unknown),
                          scenario("knobs.jsonl", takes[t], start + 900'000), evening(takes[t], start + 1'000'000, random),
                          scenario("edit_counts.jsonl", takes[t], start + 3'000'000)})
          events.insert(events.end(), part.begin(), part.end());
        if (c.late) {
          for (int i = 0; i < 6; ++i) events.push_back(events[random() % events.size()]);  // sent again
        } else {
          std::stable_sort(events.begin(), events.end(),
                           [](const auto& a, const auto& b) { return a.timestamp_ms < b.timestamp_ms; });
        }
        carried += carry_through(fold, takes, events, random);
        if (t == 0)
          exec("UPDATE sessions SET ended_at_ms = " + std::to_string(start + H / 2) +
               ", capture_status = 'complete' WHERE id = '" + takes[0] + "'");
      }
      if (HasFailure()) return;
      if (!c.late && !c.unknown) {
        EXPECT_GT(carried, 10) << "the count was hardly ever carried forward";
      }
    }
  }
}

// What a fold cannot carry forward is counted whole, and the fold starts again from there.
TEST_F(KeptCounts, ACountIsCountedWholeWhenWhatItHoldsMayCountOtherwise) {
  struct Case {
    const char* name;
    std::function<void(const std::string& take, uint64_t at)> change;
  };
  const uint64_t day = 1'700'000'000'000;
  const std::vector<Case> cases = {
      {"an event removed", [&](const std::string& take, uint64_t) {
         exec("DELETE FROM events WHERE id = (SELECT MIN(id) FROM events WHERE session_id = '" + take +
              "' AND event_type = 'parameter_changed')");
       }},
      {"a move stamped before what is held", [&](const std::string& take, uint64_t at) {
         store({move(take, at - 90'000, "Lead", "Filter Freq", 0.1, 0.2)});
       }},
      {"a set snapshot", [&](const std::string& take, uint64_t at) {
         auto snapshots = scenario("mixdown.jsonl", take, at);
         std::erase_if(snapshots, [](const auto& e) { return e.event_type != "live_set_snapshot"; });
         snapshots.resize(1);
         store(snapshots);
       }},
      {"the take's projection reset", [&](const std::string& take, uint64_t at) {
         exec("INSERT INTO projection_resets (session_id, generation) VALUES ('" + take +
              "', 1) ON CONFLICT(session_id) DO UPDATE SET generation = generation + 1");
         store({move(take, at + 1'000, "Lead", "Filter Freq", 0.1, 0.2)});
       }},
      {"a move reported again under another device", [&](const std::string& take, uint64_t at) {
         auto again = move(take, at, "Lead", "Drive", 0.5, 0.4);
         again.device_id = "dev-other";
         store({again});
       }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    set = "/home/producer/Music/Whole " + std::to_string(i) + "/Whole.als";
    const uint64_t start = day + i * 24 * H;
    const std::string take = "session-" + std::to_string(start);
    add_take(take, start);
    // The last move held is the one the case may send again.
    auto events = scenario("evening.jsonl", take, start + 1);
    for (int k = 0; k < 20; ++k) events.push_back(move(take, start + 100'000 + k * 1'000, "Lead", "Filter Freq", k / 20.0, 0));
    auto last = move(take, start + 200'000, "Lead", "Drive", 0.5, 0.4);
    last.device_id = "dev-6";
    events.push_back(last);
    store(events);
    SittingFold fold;
    ASSERT_TRUE(fold.start(*app.storage, {take}, {}));
    ASSERT_TRUE(fold.holds());
    store({move(take, start + 200'000, "Bass", "Drive", 0.3, 0.2)});
    auto carried = fold.advance(*app.storage, {take}, {});
    ASSERT_TRUE(carried) << carried.error();
    ASSERT_TRUE(*carried) << "a plain batch was not carried forward";

    cases[i].change(take, start + 200'000);
    carried = fold.advance(*app.storage, {take}, {});
    ASSERT_TRUE(carried) << carried.error();
    EXPECT_FALSE(*carried) << "carried forward";
    auto whole = fold.start(*app.storage, {take}, {});
    ASSERT_TRUE(whole) << whole.error();
    auto recount = storage::count_sitting(*app.storage, {take}, {});
    ASSERT_TRUE(recount) << recount.error();
    EXPECT_EQ(*whole, *recount);
    EXPECT_TRUE(fold.holds()) << "the fold did not start again";
  }
  // A take joining the sitting.
  const std::string take = "session-" + std::to_string(day);
  SittingFold fold;
  ASSERT_TRUE(fold.start(*app.storage, {take}, {}));
  auto joined = fold.advance(*app.storage, {take, "session-" + std::to_string(day + 24 * H)}, {});
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_FALSE(*joined);
}

}  // namespace
}  // namespace tavrin::test

#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

#include "capture/take_reader.hpp"
#include "read_models/read_models_fixture.hpp"
#include "read_models/report_take.hpp"
#include "read_models/version_bundle.hpp"

namespace tavrin {
namespace {

using nlohmann::json;

class ReportTakeTest : public test::ReadModelTest {
 protected:
  void SetUp() override {
    ReadModelTest::SetUp();
    snapshot(10, R"({"tracks":[{"id":1,"name":"Bass","devices":[]}]})");
    event("parameter_changed", 20,
          {{"track_id", "'1'"}, {"track_name", "'Bass'"}, {"parameter_name", "'Drive'"}, {"parameter_value", "0.5"},
           {"payload", lit(R"({"huge":"knob state"})")}, {"action_id", "4"}, {"action_cause", "'user'"}});
    event("track_name_changed", 30, {{"track_name", "'Sub'"}, {"payload", lit(R"({"previous_name":"Bass"})")}});
    event("heartbeat", 40);
    moment("m", "5", 1);
  }

  std::expected<json, std::string> read(const std::vector<std::string>& types = {"track_name_changed"},
                                        std::optional<storage::TakeCursor> after = std::nullopt,
                                        const storage::GiveWay& way = {}) {
    storage.value = state;
    auto text = storage::load_report_take_text(storage, TAKE, types, cache, way, after);
    if (!text) return std::unexpected(text.error());
    return json::parse(*text);
  }

  Guarded<StorageState> storage;
  storage::ReportTakeCache cache{1u << 20};
};

TEST_F(ReportTakeTest, SameRecordsAsTheBundleWithEventsCutToWhatTheReportReads) {
  auto take = read();
  ASSERT_TRUE(take) << take.error();
  auto bundle_text = storage::load_version_bundle_text(storage, {TAKE}, {});
  ASSERT_TRUE(bundle_text) << bundle_text.error();
  auto bundle = json::parse(*bundle_text)["captures"][0];
  for (const char* part : {"schema", "note_edits", "clip_events", "moments"}) EXPECT_EQ((*take)[part], bundle[part]) << part;

  // Control moves: the stored values of the fields the Report reads, those that are not set left out.
  ASSERT_EQ((*take)["changes"].size(), 1u);
  const json& move = (*take)["changes"][0];
  const json& stored = bundle["changes"][0];
  for (auto& [key, value] : move.items()) EXPECT_EQ(value, stored[key]) << key;
  for (const char* key : {"id", "event_type", "track_id", "track_name", "parameter_name", "after_value", "changed_at_ms"})
    EXPECT_TRUE(move.contains(key)) << key;
  for (const char* key : {"device_name", "unit", "is_quantized", "reason", "automation_start_ms"})
    EXPECT_FALSE(move.contains(key)) << key;

  const json& full = bundle["session"];
  const json& cut = (*take)["session"];
  for (auto& [key, value] : full.items()) {
    if (key == "events") continue;
    EXPECT_EQ(cut[key], value) << key;
  }
  ASSERT_EQ(cut["events"].size(), full["events"].size());
  for (std::size_t i = 0; i < full["events"].size(); ++i) {
    const json& f = full["events"][i];
    const json& c = cut["events"][i];
    const bool read_whole = f["type"] == "track_name_changed";
    // Every key kept has the stored value; nothing the Report reads is lost.
    for (auto& [key, value] : c.items()) EXPECT_EQ(value, f[key]) << f["type"] << " " << key;
    EXPECT_TRUE(c.contains("id") && c.contains("type") && c.contains("action_id") && c.contains("timestamp_ms"));
    EXPECT_EQ(c.contains("action_cause"), !f["action_cause"].is_null()) << f["type"];
    // Events of the types the Report reads whole keep what is set; the others only their action.
    for (const char* key : {"summary", "track", "track_type", "device", "parameter", "clip_name", "sample_name",
                            "file_path", "bpm"})
      EXPECT_EQ(c.contains(key), read_whole && !f[key].is_null()) << f["type"] << " " << key;
    EXPECT_EQ(c.contains("title") && c.contains("is_heartbeat"), read_whole) << f["type"];
    EXPECT_EQ(c.contains("payload"), read_whole) << f["type"];
    EXPECT_FALSE(c.contains("description") || c.contains("parameter_value") || c.contains("session_id"));
  }
}

TEST_F(ReportTakeTest, KeptUntilTheTakesFiguresChangeWhileMomentsAreAlwaysFresh) {
  auto first = read();
  ASSERT_TRUE(first) << first.error();
  EXPECT_GT(cache.bytes(), 0u);
  // Rows changed behind the cache's back show that an unchanged take is served from memory...
  exec("UPDATE tracks SET name = 'Stale' WHERE session_id = 'session-1000'");
  moment("n", "6", 2);
  auto again = read();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["schema"], (*first)["schema"]);
  EXPECT_EQ((*again)["moments"].size(), 2u);
  // ...and that another list of payload types, or a new event, reads the take again.
  auto other_types = read({});
  ASSERT_TRUE(other_types) << other_types.error();
  EXPECT_EQ((*other_types)["schema"]["tracks"][0]["name"], "Stale");
  event("tempo_changed", 50, {{"bpm", "124"}});
  auto grown = read();
  ASSERT_TRUE(grown) << grown.error();
  EXPECT_EQ((*grown)["session"]["events"].size(), 5u);
  // Read again, not served from memory: the rows as they stand (a take that only grew by events
  // the layout does not come from has them appended, its tracks left as they are).
  EXPECT_EQ((*grown)["schema"]["tracks"][0]["name"], "Stale");
}

// What a reader holds of a growing take: a whole read with the replies after its cursor appended.
struct Held {
  json take;
  int64_t events = 0;

  std::optional<storage::TakeCursor> cursor() const {
    if (take["last"].is_null()) return std::nullopt;
    return storage::TakeCursor{take["last"]["timestamp_ms"], take["last"]["id"]};
  }
  // False when the reply cannot be appended: the reader must read the take whole.
  bool append(const json& reply) {
    const json& tail = reply["session"]["events"];
    if (events + static_cast<int64_t>(tail.size()) != reply["total"] || reply["schema"] != take["schema"]) return false;
    // The take's row as it stands now, with the counts of every event held.
    json session = reply["session"];
    for (const char* count : {"event_count", "creative_event_count", "heartbeat_count"})
      session[count] = take["session"][count].get<int64_t>() + reply["session"][count].get<int64_t>();
    session["events"] = take["session"]["events"];
    for (const json& e : tail) session["events"].push_back(e);
    take["session"] = std::move(session);
    for (const char* part : {"changes", "note_edits", "clip_events"})
      for (const json& item : reply[part]) take[part].push_back(item);
    take["last"] = reply["last"];
    take["total"] = reply["total"];
    take["moments"] = reply["moments"];
    events += static_cast<int64_t>(tail.size());
    return true;
  }
};

TEST_F(ReportTakeTest, AGrowingTakeReadAfterItsCursorHoldsWhatOneWholeReadHolds) {
  auto whole = read();
  ASSERT_TRUE(whole) << whole.error();
  Held held{*whole, static_cast<int64_t>((*whole)["session"]["events"].size())};
  EXPECT_EQ((*whole)["total"], held.events);
  EXPECT_EQ((*whole)["last"], (json{{"timestamp_ms", 40}, {"id", 4}}));

  // Nothing new: the same cursor back, and the whole text kept in memory stays whole.
  auto none = read({"track_name_changed"}, held.cursor());
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE((*none)["session"]["events"].empty());
  EXPECT_EQ((*none)["last"], (*whole)["last"]);
  EXPECT_EQ(*read(), *whole);

  // Events arrive in bursts (several in one millisecond), some heading actions or beats, and more
  // arrive while a read is under way: after its projection is built, before its rows are read.
  std::mt19937 random(7);
  int64_t now = 40;
  auto arrive = [&] {
    now += static_cast<int64_t>(random() % 3);
    switch (random() % 5) {
      case 0: event("parameter_changed", now, {{"track_id", "'1'"}, {"track_name", "'Bass'"}, {"parameter_name", "'Drive'"},
                                               {"parameter_value", std::to_string(random() % 100)}});
        break;
      case 1: event("clip_notes_changed", now, {{"track_name", "'Bass'"}, {"payload", lit(R"({"note_count":4,"previous_note_count":3})")}});
        break;
      case 2: event("clip_created", now, {{"clip_name", "'Hook'"}});
        break;
      case 3: event("heartbeat", now);
        break;
      default:  // opens a producer action of no known cause
        event("track_name_changed", now, {{"track_name", "'Sub'"}, {"action_id", "(SELECT MAX(id) + 1 FROM events)"},
                                          {"action_cause", "'unknown'"}});
    }
  };
  const storage::GiveWay busy{[&] {
    arrive();
    return false;
  }};
  for (int round = 0; round < 12; ++round) {
    for (auto n = random() % 6; n > 0; --n) arrive();
    auto reply = read({"track_name_changed"}, held.cursor(), round % 2 ? busy : storage::GiveWay{});
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(held.append(*reply)) << round;
  }
  // Caught up with what arrived during the last read, then read whole.
  ASSERT_TRUE(held.append(*read({"track_name_changed"}, held.cursor())));
  whole = read();
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_GT(held.events, 40);
  EXPECT_TRUE(held.take == *whole) << held.take.dump() << "\n" << whole->dump();
  // Counted as the take's list row counts them.
  auto row = storage::saved_session(state, TAKE);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(held.take["session"]["creative_event_count"], (*row)->creative_event_count);
  EXPECT_EQ(held.take["session"]["heartbeat_count"], (*row)->heartbeat_count);

  // An event stamped behind the cursor, or one removed, shows in the total: the reader reads whole.
  for (const char* change : {"INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, "
                             "description, created_at_ms) VALUES ('session-1000', 'tavrin.v2', 'control_surface', "
                             "'heartbeat', 35, 'T', 'D', 35)",
                             "DELETE FROM events WHERE id = 3"}) {
    arrive();
    exec(change);
    auto reply = read({"track_name_changed"}, held.cursor());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_FALSE(Held(held).append(*reply)) << change;
    auto again = read();
    held = Held{*again, static_cast<int64_t>((*again)["session"]["events"].size())};
  }
}

// The exact text the page parses, whole and after a cursor, for a take with every kind of record:
// a layout with a device's parameters, cut and whole events (text needing escapes, bytes that are not
// UTF-8, fields from the payload), control moves, note edits, clip events, beats, a producer action
// and a moment with its target.
TEST_F(ReportTakeTest, TextOfATakeWithEveryKindOfRecordIsExact) {
  snapshot(50, R"({"tracks":[{"id":1,"name":"Bass","type":"midi","devices":[{"id":5,"name":"Operator","parameters":[
    {"id":50,"name":"Gain","value":0.25,"min":0,"max":1,"display_value":"-6 dB","unit":"dB"}]}]}]})");
  event("parameter_changed", 60,
        {{"track_id", "'1'"}, {"track_name", "'Bass'"}, {"device_id", "'5'"}, {"device_name", "'Operator'"},
         {"parameter_name", "'Gain'"}, {"parameter_value", "0.75"}, {"previous_parameter_value", "0.25"},
         {"parameter_value_percent", "75"}, {"previous_parameter_value_percent", "25"},
         {"parameter_display_value", "'0 dB'"}, {"previous_parameter_display_value", "'-6 dB'"},
         {"action_id", "(SELECT MAX(id) + 1 FROM events)"}, {"action_cause", "'unknown'"}});
  event("clip_notes_changed", 60, {{"track_name", "'Bass'"}, {"clip_name", "'Hook'"},
                                   {"payload", lit(R"({"note_count":4,"previous_note_count":3})")}});
  event("clip_created", 70, {{"track_name", "'Bass'"}, {"clip_name", "CAST(X'486F6FC3' AS TEXT)"}});
  event("track_name_changed", 80,
        {{"sample_name", lit("Kick \"808\"\tA\nB \u00e9 \x01 \\")}, {"track_type", "'midi'"}, {"device_name", "'Operator'"},
         {"payload", lit(R"({"track":"Sub","previous_name":"Bass","sample":"kick.wav","path":"/s/kick.wav"})")},
         {"bpm", "121.5"}, {"action_id", "2"}, {"action_cause", "'user'"}});
  event("tempo_changed", 90, {{"bpm", "124"}, {"payload", lit(R"({"tempo":124})")}});
  event("heartbeat", 95);
  target("m", "event", "5");
  const std::vector<std::string> types = {"track_name_changed", "clip_created"};
  storage.value = state;
  auto whole = storage::load_report_take_text(storage, TAKE, types, cache, {});
  ASSERT_TRUE(whole) << whole.error();
  auto after = storage::load_report_take_text(storage, TAKE, types, cache, {}, storage::TakeCursor{60, 6});
  ASSERT_TRUE(after) << after.error();
  auto kept = storage::load_report_take_text(storage, TAKE, types, cache, {});  // from memory
  ASSERT_TRUE(kept) << kept.error();
  // The page parses these bytes; they were written once by the reader as it stood before.
  const std::string golden = std::string(TAVRIN_FIXTURES_DIR) + "/report_take/";
  EXPECT_EQ(*whole, test::read_file(golden + "whole.json"));
  EXPECT_EQ(*kept, *whole);
  EXPECT_EQ(*after, test::read_file(golden + "after.json"));
}

TEST_F(ReportTakeTest, ATakeWithNoEventsReadsEmptyWholeAndAfterACursor) {
  storage.value = state;
  for (std::optional<storage::TakeCursor> after : {std::optional<storage::TakeCursor>(), std::optional(storage::TakeCursor{5, 1})}) {
    auto text = storage::load_report_take_text(storage, OTHER, {}, cache, {}, after);
    ASSERT_TRUE(text) << text.error();
    auto take = json::parse(*text);
    EXPECT_TRUE(take["session"]["events"].empty());
    EXPECT_EQ(take["total"], 0);
    EXPECT_EQ(take["last"].is_null(), !after);
  }
}

TEST_F(ReportTakeTest, UnknownTakeFails) {
  storage.value = state;
  auto text = storage::load_report_take_text(storage, "session-404", {}, cache, {});
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().find("session-404"), std::string::npos) << text.error();
}

// What a caller holding every take's records compares: the keys looked at together must be the
// ones a take's own read gives, and none where that read would first bring the take up to date.
TEST_F(ReportTakeTest, KeysLookedAtTogetherAreThoseOfEachTakesReadWhileItsProjectionIsCurrent) {
  // Moments of both takes read together: each take keeps its own, in one order (two tied on start
  // and creation by their ids) whichever takes they were read with.
  moment("o2", "7", 3, "NULL", OTHER);
  moment("o1", "7", 3, "NULL", OTHER);
  target("o1", "track", "1");
  target("m", "clip", "9");
  storage.value = state;
  const std::vector<std::string> types = {"track_name_changed"};
  std::vector<storage::ReportTakeParts> read;
  for (const char* take : {TAKE, OTHER}) {
    auto parts = storage::load_report_take_parts(storage, take, types, {});
    ASSERT_TRUE(parts) << parts.error();
    read.push_back(std::move(*parts));
  }
  auto keys = storage::current_report_take_keys(storage, {TAKE, "session-404", OTHER}, types);
  ASSERT_TRUE(keys) << keys.error();
  ASSERT_EQ(keys->size(), 3u);
  EXPECT_FALSE((*keys)[1]);
  for (auto [at, take] : {std::pair{0, 0}, {2, 1}}) {
    ASSERT_TRUE((*keys)[at]);
    EXPECT_EQ((*keys)[at]->take, read[take].take);
    EXPECT_EQ((*keys)[at]->key, read[take].key);
    EXPECT_EQ((*keys)[at]->moments, read[take].moments);
  }
  EXPECT_NE(read[0].moments.find("\"clip\""), std::string::npos) << read[0].moments;
  EXPECT_EQ(read[0].moments.find("o1"), std::string::npos) << read[0].moments;
  EXPECT_LT(read[1].moments.find("\"o1\""), read[1].moments.find("\"o2\"")) << read[1].moments;

  // A new event leaves the take's projection behind: its key is left to a read that builds it.
  event("tempo_changed", 50, {{"bpm", "124"}});
  keys = storage::current_report_take_keys(storage, {TAKE, OTHER}, types);
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_FALSE((*keys)[0]);
  EXPECT_TRUE((*keys)[1]);
}

TEST(ReportTakeCache, DropsTheLeastRecentlyUsedBeyondItsBudget) {
  storage::ReportTakeCache cache(10);
  cache.store("a", "1", "aaaa");
  cache.store("b", "1", "bbbb");
  EXPECT_TRUE(cache.find("a", "1"));  // now the most recent
  cache.store("c", "1", "cccc");
  EXPECT_TRUE(cache.find("a", "1"));
  EXPECT_FALSE(cache.find("b", "1"));
  EXPECT_FALSE(cache.find("c", "2"));  // another key is another state of the take
  cache.store("d", "1", std::string(11, 'd'));  // larger than the whole budget: not kept
  EXPECT_FALSE(cache.find("d", "1"));
  EXPECT_EQ(cache.bytes(), 8u);
}

}  // namespace
}  // namespace tavrin

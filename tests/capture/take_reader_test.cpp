/*
 * Checks that takes stored in a library database read back as records and JSON of a fixed shape.
 * The database tests fill the fixture's library through add_take, add_event and raw SQL, then read
 * it by three routes: saved_session_metadata for list rows, load_session for a whole take, and
 * read_session_rows for one event at a time. The last two must agree, in results and in errors
 * alike, so one serves as the yardstick for the other. The SavedRecords tests need no database:
 * they build records by hand and check key order and the names derived from ids.
 */
#include "capture/take_reader.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/take_fixture.hpp"

namespace tavrin::storage {
namespace {

using test::LibraryTest;
using ojson = nlohmann::ordered_json;

// Order can be checked because ordered_json keeps the order of insertion; plain nlohmann::json
// would hand the keys back sorted and hide a misplaced one.
std::vector<std::string> keys(const ojson& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The keys that come before "events" in a saved session; a key added to that record has to be
// added here at the same position.
const std::vector<std::string> METADATA_KEYS = {
    "id", "name", "project_id", "capture_name", "capture_status", "project_name", "project_path", "als_path",
    "take_origin", "display_name", "started_at_ms", "ended_at_ms", "last_updated_at_ms", "event_count",
    "creative_event_count", "heartbeat_count"};

class TakeReaderTest : public LibraryTest {
 protected:
  // A snapshot (its payload left out), moves with fields only in their payloads, a beat whose
  // payload is no JSON, producer actions; out of time order as stored.
  void add_four_events() {
    // Ids follow the order of insertion: the snapshot is 1, the move at time 20 is 2, the
    // heartbeat is 3 and the move at time 5 is 4. Payloads are passed as SQL literals, hence the
    // single quotes inside the C++ strings.
    add_take("s", 1);
    add_event("s", "live_set_snapshot", 10, R"('{"tracks":[]}')");
    add_event("s", "parameter_changed", 20,
              R"('{"track":"Bass","device_id":"  ","deviceId":"d7","value":"0.5","before_value":0.25,"is_playing":1,
                  "is_quantized":2,"tempo":120,"observed_arrangement_position":"  ","arrangement_start_beats":4}')");
    add_event("s", "heartbeat", 20, "'not json'");
    add_event("s", "parameter_changed", 5, R"('{"track":"Ignored","playing":true}')");
    // Only row 4 heads a producer action: its action_id is its own id and its cause is 'unknown'.
    // Row 2 has that cause but points at action 4, and row 1 heads its own action with the cause
    // 'set_load', so neither adds to the creative count, which comes out as 1.
    exec("UPDATE events SET track_name = '', action_id = id, action_cause = 'unknown' WHERE timestamp_ms = 5;"
         "UPDATE events SET action_id = 4, action_cause = 'unknown' WHERE timestamp_ms = 20 AND event_type = 'parameter_changed';"
         "UPDATE events SET action_id = id, action_cause = 'set_load' WHERE event_type = 'live_set_snapshot';");
  }
};

TEST(SavedRecords, EveryRecordWritesAllKeysInOrder) {
  SavedSession session;
  session.meta.id = "session-1";
  session.events.push_back(SavedSessionEvent{.id = "7", .type = "heartbeat"});
  auto written = to_json(session);
  auto expected = METADATA_KEYS;
  expected.push_back("events");
  EXPECT_EQ(keys(written), expected);
  EXPECT_TRUE(written["ended_at_ms"].is_null());
  EXPECT_EQ(keys(written["events"][0]),
            (std::vector<std::string>{
                "id", "type", "timestamp_ms", "summary", "title", "description", "source", "payload", "session_id",
                "track", "track_type", "device_id", "device", "device_chain", "parameter", "parameter_value",
                "previous_parameter_value", "parameter_value_percent", "previous_parameter_value_percent",
                "parameter_display_value", "previous_parameter_display_value", "parameter_is_quantized", "clip_name",
                "sample_name", "file_path", "bpm", "playing", "observed_arrangement_position",
                "observed_arrangement_beats", "arrangement_start_beats", "arrangement_end_beats", "is_heartbeat",
                "action_id", "action_cause"}));

  SavedProject project{.id = "p", .display_name = "Song"};
  auto never_scanned = to_json(project);
  EXPECT_EQ(keys(never_scanned),
            (std::vector<std::string>{"id", "display_name", "ableton_name", "ableton_path", "archived_at_ms",
                                      "created_at_ms", "updated_at_ms", "last_updated_at_ms", "capture_count",
                                      "active_capture_count", "captures", "folder_metadata"}));
  EXPECT_EQ(never_scanned["captures"], ojson::array());
  EXPECT_TRUE(never_scanned["folder_metadata"].is_null());
  // One set field is enough to turn the null into an object, and that object has its full set of
  // keys again.
  project.folder_metadata = ProjectFolderMetadata{.file_count = 3};
  EXPECT_EQ(keys(to_json(project)["folder_metadata"]),
            (std::vector<std::string>{"created_at_ms", "modified_at_ms", "latest_file_modified_at_ms", "file_count",
                                      "total_size_bytes", "als_file_count", "audio_file_count", "scanned_at_ms"}));
  // Bytes that are not UTF-8 (a file name from disk) are replaced, not fatal.
  project.display_name = "Bad\xff";
  EXPECT_NE(to_json_text(project).find("Bad\xEF\xBF\xBD"), std::string::npos);
}

TEST(SavedRecords, NamesOfTakesWithoutACaptureName) {
  struct Case {
    const char* id;
    int64_t started;
    const char* name;
  };
  // The prefix "session-" is cut off, and the rest becomes "Session 500" only when it equals the
  // start time; with a start of 600 the same id gives just "500". The bare prefix leaves an empty
  // name, and an id without the whole prefix, such as "sessio", comes back unchanged.
  for (auto [id, started, name] : {Case{"session-500", 500, "Session 500"}, Case{"session-500", 600, "500"},
                                   Case{"take-a-b", 1, "take-a-b"}, Case{"session-", 1, ""},
                                   Case{"sessio", 1, "sessio"}})
    EXPECT_EQ(session_name(id, started), name) << id;
}

TEST_F(TakeReaderTest, ListRowsFallBackCountAndOrderByRecency) {
  exec("INSERT INTO projects (id, display_name, ableton_name, ableton_path, created_at_ms, updated_at_ms) VALUES "
       "('p', 'Song', 'Song Set', '/m/Song Project', 1, 1)");
  add_take("session-100", 100, "NULL", ", project_id, capture_name", ", 'p', '   '");
  // Runs while session-100 is the only take, so no other row loses its status; placed after the
  // next add_take it would clear that one too.
  exec("UPDATE sessions SET capture_status = NULL");
  add_take("session-200", 200, "300", ", capture_name, project_name", ", ' Named ', 'Own Set'");
  add_take("old", -5, "NULL");
  add_event("session-100", "heartbeat", 150);
  add_event("session-100", "parameter_changed", 160);
  // The creation time 900 is later than the event's own time 160, and it is what
  // last_updated_at_ms must report. It also settles the order: 900 puts session-100 ahead of
  // session-200, which ended at 300, while 160 would put it behind.
  exec("UPDATE events SET action_id = id, action_cause = 'unknown', created_at_ms = 900 WHERE event_type = 'parameter_changed'");

  auto rows = saved_session_metadata(state, std::nullopt);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  const auto& a = (*rows)[0];
  EXPECT_EQ(a.id, "session-100");
  EXPECT_EQ(a.name, "Session 100");  // a blank capture name is not a name
  EXPECT_EQ(a.capture_status, "active");
  EXPECT_EQ(a.take_origin, "recorded");
  // With no project name on the take itself, the name comes from the project's ableton_name, not
  // from its display_name "Song".
  EXPECT_EQ(a.project_name, "Song Set");
  EXPECT_EQ(a.project_path, "/m/Song Project");
  EXPECT_EQ(a.last_updated_at_ms, 900u);
  EXPECT_EQ(a.event_count, 2u);
  EXPECT_EQ(a.creative_event_count, 1u);
  EXPECT_EQ(a.heartbeat_count, 1u);

  const auto& b = (*rows)[1];
  EXPECT_EQ(b.name, " Named ");
  EXPECT_EQ(b.capture_status, "complete");
  EXPECT_EQ(b.project_name, "Own Set");
  EXPECT_EQ(b.last_updated_at_ms, 300u);  // no events: its end
  EXPECT_EQ(b.event_count + b.creative_event_count + b.heartbeat_count, 0u);

  const auto& c = (*rows)[2];
  EXPECT_EQ(c.started_at_ms, 0u);  // a negative stored time reads as 0, never wrapped
  EXPECT_FALSE(c.project_name);

  // Asking for an unknown id here is a success with no rows, unlike load_session, which reports an
  // error for it.
  auto one = saved_session_metadata(state, std::string("nope"));
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->empty());
}

TEST_F(TakeReaderTest, UnknownTakeIsNotFound) {
  EXPECT_EQ(load_session(state, "nope").error(), "Saved session not found: nope");
}

TEST_F(TakeReaderTest, EventsComeOldestFirstWithPayloadFallbacks) {
  add_four_events();

  auto session = load_session(state, "s");
  ASSERT_TRUE(session) << session.error();
  auto json = to_json(*session);
  // Time decides first and id breaks the tie, so the rows come as 4 (time 5), 1 (time 10), then 2
  // and 3 (both time 20).
  ASSERT_EQ(json["events"].size(), 4u);
  EXPECT_EQ(json["event_count"], 4);
  EXPECT_EQ(json["creative_event_count"], 1);
  EXPECT_EQ(json["heartbeat_count"], 1);

  const auto& first = json["events"][0];  // time 5
  EXPECT_EQ(first["id"], "4");
  EXPECT_EQ(first["track"], "");  // an empty column is a value: the payload is not consulted
  EXPECT_EQ(first["playing"], true);
  EXPECT_EQ(first["action_id"], 4);
  EXPECT_EQ(first["summary"], first["title"]);

  const auto& snapshot = json["events"][1];
  EXPECT_EQ(snapshot["type"], "live_set_snapshot");
  EXPECT_TRUE(snapshot["payload"].is_null());

  const auto& change = json["events"][2];  // time 20, id 2 before id 3
  EXPECT_EQ(change["id"], "2");
  EXPECT_EQ(change["track"], "Bass");
  // A blank "device_id" in the payload counts as absent, so the other spelling, "deviceId",
  // supplies the value. The blank arrangement position below has no second spelling to fall back
  // on and ends as null.
  EXPECT_EQ(change["device_id"], "d7");
  EXPECT_TRUE(change["parameter_value"].is_null());  // a string is never parsed as a number
  EXPECT_EQ(change["previous_parameter_value"], 0.25);
  // The payload holds numbers for these two flags: 1 reads as true, and 2 reads as false.
  EXPECT_EQ(change["playing"], true);
  EXPECT_EQ(change["parameter_is_quantized"], false);
  EXPECT_EQ(change["bpm"], 120.0);
  EXPECT_TRUE(change["observed_arrangement_position"].is_null());
  EXPECT_EQ(change["arrangement_start_beats"], 4.0);
  EXPECT_FALSE(change["is_heartbeat"]);

  EXPECT_EQ(json["events"][3]["is_heartbeat"], true);
  EXPECT_EQ(json["events"][3]["payload"], "not json");
}

// Rows read by their heads give what the whole read gives: each head, each event looked up whole
// (in any order of asking, a snapshot's payload left out as there) and the counts; a row missing a
// required text fails both reads alike, naming its first missing column.
TEST_F(TakeReaderTest, RowsReadByTheirHeadsGiveWhatTheWholeReadGives) {
  add_four_events();
  auto whole = load_session(state, "s");
  ASSERT_TRUE(whole) << whole.error();

  SavedSession looked;
  // Rows are matched by position: looked.events grows by one in each call, so its size is the
  // index of the current row. A failed ASSERT leaves only the lambda, not the test; the index then
  // lags behind, and the rows that follow are compared with the wrong events.
  auto rows = read_session_rows(state, "s", [&](const EventRow& row) {
    const auto& e = whole->events.at(looked.events.size());
    EXPECT_EQ(std::to_string(row.id()), e.id);
    EXPECT_EQ(row.type(), e.type);
    EXPECT_EQ(row.timestamp_ms(), e.timestamp_ms);
    EXPECT_EQ(row.action_id(), e.action_id);
    EXPECT_EQ(row.action_cause(), e.action_cause);
    EXPECT_EQ(row.heads_producer_action(), e.action_id == row.id() && e.action_cause == "unknown");
    // Asked twice of one row, and of rows after others that were not asked.
    if (looked.events.size() == 1) {
      EXPECT_TRUE(row.event().has_value());
    }
    auto read = row.event();
    ASSERT_TRUE(read) << read.error();
    looked.events.push_back(std::move(*read));
  });
  ASSERT_TRUE(rows) << rows.error();
  looked.meta = *rows;
  EXPECT_EQ(to_json(looked), to_json(*whole));

  // A library whose events table lacks the constraints; each NULL added before the last ones.
  exec("CREATE TABLE loose AS SELECT * FROM events; DROP TABLE events; ALTER TABLE loose RENAME TO events");
  // The NULLs pile up from pass to pass, and each pass adds one with a lower column number: after
  // the second, columns 5 and 4 are both NULL and the error has to name 4. In ascending order
  // column 1 would be named each time, and the check would fail from the second pass on.
  const std::vector<std::pair<std::string, int>> missing = {
      {"description", 5}, {"title", 4}, {"event_type", 2}, {"source", 1}};
  for (const auto& [column, number] : missing) {
    exec("UPDATE events SET " + column + " = NULL WHERE timestamp_ms = 20");
    auto by_heads = read_session_rows(state, "s", [](const EventRow&) {});
    auto loaded = load_session(state, "s");
    ASSERT_FALSE(by_heads) << column;
    ASSERT_FALSE(loaded) << column;
    EXPECT_EQ(by_heads.error(), loaded.error());
    EXPECT_NE(by_heads.error().find(fmt::format("column {} holds NULL", number)), std::string::npos) << by_heads.error();
  }
}

}  // namespace
}  // namespace tavrin::storage

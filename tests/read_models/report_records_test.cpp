#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "read_models/read_models_fixture.hpp"
#include "read_models/record_diff.hpp"
#include "read_models/report/capture_records.hpp"
#include "read_models/report/memory_events.hpp"
#include "read_models/report/report.hpp"
#include "support/report_model_json.hpp"
#include "read_models/report_records.hpp"
#include "read_models/report_take.hpp"
#include "support/capture_record_text.hpp"
#include "support/library_fixture.hpp"
#include "support/running_core.hpp"
#include "support/test_support.hpp"
#include "support/waits.hpp"

namespace tavrin {
namespace {

using test::records_differ;

// The SQL of every statement run on the connections opened while one lives (the whole process's:
// the reads open their own).
class StatementsRun {
 public:
  StatementsRun() {
    std::lock_guard hold(lock_);
    run_.clear();
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&on_open));
  }
  ~StatementsRun() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&on_open)); }
  std::size_t reading(std::string_view from) const {
    std::lock_guard hold(lock_);
    return std::count_if(run_.begin(), run_.end(), [&](const std::string& sql) { return sql.find(from) != std::string::npos; });
  }

 private:
  static int on_open(sqlite3* db, char**, const void*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_statement, nullptr);
    return SQLITE_OK;
  }
  static int on_statement(unsigned, void*, void* statement, void*) {
    std::lock_guard hold(lock_);
    if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement))) run_.emplace_back(sql);
    return 0;
  }
  static inline std::mutex lock_;
  static inline std::vector<std::string> run_;
};

std::string report_of(const report::CaptureRecord& record) {
  auto report = report::build_report({std::make_shared<const report::CaptureRecord>(record)});
  return report ? report::report_json(*report) : "no report: " + report.error();
}

class ReportRecordsTest : public test::ReadModelTest {
 protected:
  void SetUp() override {
    ReadModelTest::SetUp();
    storage.value = state;
  }

  // The records read straight from the rows, and those the reply text gives, of the same take
  // (after a cursor: what was stored after it).
  std::pair<report::CaptureRecord, report::CaptureRecord> both(const std::vector<std::string>& types,
                                                               const std::string& take = TAKE,
                                                               std::optional<storage::TakeCursor> after = {}) {
    auto direct = storage::read_capture_record(storage, take, types, {}, after);
    EXPECT_TRUE(direct) << direct.error();
    storage::ReportTakeCache cache{1u << 26};
    auto text = storage::load_report_take_text(storage, take, types, cache, {}, after);
    EXPECT_TRUE(text) << text.error();
    auto parsed = report::parse_capture_record(*text);
    EXPECT_TRUE(parsed) << parsed.error();
    return {std::move(direct->record), std::move(*parsed)};
  }

  // Every kind of record: a layout with a device's controls and a meter, cut and whole events (text
  // needing escapes, bytes that are not UTF-8, fields from the payload, a beat, producer actions),
  // control moves, note edits with their notes, clip events placed in the arrangement, moments.
  void every_kind_of_record() {
    snapshot(10, R"({"tracks":[{"id":1,"name":"Bass","has_midi_input":true,"devices":[{"id":5,"name":"Operator","class_name":"Operator","type":1,"parameters":[
      {"id":50,"name":"Gain","value":0.25,"min":0,"max":1,"display_value":"-6 dB","unit":"dB"}]}]},
      {"id":2,"name":"Drums","type":"audio","devices":[]}],"signature_numerator":7,"signature_denominator":8})");
    event("parameter_changed", 60,
          {{"track_id", "'1'"}, {"track_name", "'Bass'"}, {"device_id", "'5'"}, {"device_name", "'Operator'"},
           {"parameter_name", "'Gain'"}, {"parameter_value", "0.75"}, {"previous_parameter_value", "0.25"},
           {"parameter_value_percent", "75"}, {"previous_parameter_value_percent", "25"},
           {"parameter_display_value", "'0 dB'"}, {"previous_parameter_display_value", "'-6 dB'"},
           {"parameter_is_quantized", "1"}, {"action_id", "(SELECT MAX(id) + 1 FROM events)"},
           {"action_cause", "'unknown'"}});
    event("clip_notes_changed", 60,
          {{"track_name", "'Bass'"}, {"clip_name", "'Hook'"},
           {"payload", lit(R"({"note_count":2,"previous_note_count":1,"pitch_min":60,"pitch_max":67.0,
             "midi_notes":[{"note_id":3,"pitch":60,"start_time":0.1,"duration":1,"velocity":100.5,"mute":false},
                           [4,67,0.25,0.5,90,true,1,0,64]],"summary":"Notes \u00e9dited"})")}});
    event("clip_created", 70,
          {{"track_name", "'Bass'"}, {"clip_name", "CAST(X'486F6FC3' AS TEXT)"},
           {"payload", lit(R"({"arrangement_start_beats":8,"arrangement_end_beats":16.5,
             "observed_arrangement_position":"3.1.1"})")}});
    event("track_name_changed", 80,
          {{"sample_name", lit("Kick \"808\"\tA\nB \u00e9 \x01 \\")}, {"track_type", "'midi'"},
           {"device_name", "'Operator'"},
           {"payload", lit(R"({"track":"Sub","previous_name":"Bass","sample":"kick.wav","path":"/s/kick.wav"})")},
           {"bpm", "121.5"}, {"action_id", "2"}, {"action_cause", "'user'"}});
    event("tempo_changed", 90, {{"bpm", "124"}, {"payload", lit(R"({"tempo":124})")}});
    event("heartbeat", 95);
    moment("m", "5", 1);
    moment("n", "NULL", 2, R"('["a"]')");
    target("m", "event", "5");
    target("m", "track", "1");
  }

  Guarded<StorageState> storage;
};

TEST_F(ReportRecordsTest, RecordsFromTheRowsAreTheRecordsTheReplyTextGives) {
  every_kind_of_record();
  // Events read whole for no type, some, and every type the take holds (the heartbeat among them).
  const std::vector<std::vector<std::string>> payload_types = {
      {},
      {"track_name_changed", "clip_created"},
      {"parameter_changed", "clip_notes_changed", "clip_created", "track_name_changed", "tempo_changed", "heartbeat",
       "live_set_snapshot"}};
  for (const auto& types : payload_types) {
    auto [direct, parsed] = both(types);
    EXPECT_EQ(records_differ(direct, parsed), "") << fmt::format("{}", fmt::join(types, ","));
    EXPECT_EQ(report_of(direct), report_of(parsed));
  }
  // A take with no events at all has its row, an empty layout and nothing else.
  auto [direct, parsed] = both({}, OTHER);
  EXPECT_EQ(records_differ(direct, parsed), "");
  EXPECT_TRUE(direct.session.events.empty());
}

// What the report's JSON would not show: the text of the notes (only compared), what a cut event
// leaves missing, a move's fields the reply leaves out, bytes that are not UTF-8 and the layout.
TEST_F(ReportRecordsTest, CutEventsReplacedBytesAndNotesReadAsTheReplyCarriesThem) {
  every_kind_of_record();
  auto read = storage::read_capture_record(storage, TAKE, {"clip_created"}, {});
  ASSERT_TRUE(read) << read.error();
  const report::CaptureRecord& r = read->record;

  ASSERT_EQ(r.note_edits.size(), 1u);
  EXPECT_EQ(r.note_edits[0].midi_notes_json,
            R"([{"note_id":3,"pitch":60,"start_time":0.1,"duration":1,"velocity":100.5,"mute":false,"probability":null,)"
            R"("velocity_deviation":null,"release_velocity":null},{"note_id":4,"pitch":67,"start_time":0.25,"duration":0.5,)"
            R"("velocity":90,"mute":true,"probability":1,"velocity_deviation":0,"release_velocity":64}])");

  const auto& events = r.session.events;
  ASSERT_EQ(events.size(), 7u);
  const auto& beat = events[6];  // cut: no title, and not a beat as far as the records say
  EXPECT_EQ(beat.type, "heartbeat");
  EXPECT_FALSE(beat.has_content());
  EXPECT_FALSE(beat.content().title);
  EXPECT_FALSE(beat.is_heartbeat);
  EXPECT_TRUE(beat.has_action_field);
  EXPECT_FALSE(beat.action_id);
  EXPECT_EQ(r.session.heartbeat_count, 1);
  EXPECT_EQ(r.session.creative_event_count, 1);
  const auto& clip = events[3];  // whole
  EXPECT_EQ(clip.type, "clip_created");
  EXPECT_EQ(clip.content().clip_name, "Hoo\xEF\xBF\xBD");
  EXPECT_EQ(clip.content().title, "T");
  EXPECT_EQ(events[4].action_id, 2);
  EXPECT_EQ(events[4].action_cause, "user");  // cut, its action still said
  ASSERT_EQ(r.clip_events.size(), 1u);
  EXPECT_EQ(r.clip_events[0].arrangement_end_beats, 16.5);

  ASSERT_EQ(r.changes.size(), 1u);
  EXPECT_FALSE(r.changes[0].extras().is_quantized);
  EXPECT_FALSE(r.changes[0].extras().als_track_id);

  ASSERT_TRUE(r.schema);
  ASSERT_EQ(r.schema->tracks.size(), 2u);
  EXPECT_EQ(r.schema->tracks[0].type, "midi");
  ASSERT_EQ(r.schema->tracks[0].devices.size(), 1u);
  EXPECT_EQ(r.schema->tracks[0].devices[0].name, "Operator");
  EXPECT_EQ(r.schema->tracks[0].devices[0].class_name, "Operator");
  EXPECT_EQ(r.schema->tracks[0].devices[0].role, "instrument");
  EXPECT_EQ(r.schema->signature_numerator, 7);
  ASSERT_EQ(r.moments.size(), 2u);
  EXPECT_EQ(r.moments[0].id, "n");  // no start: placed by its creation
  EXPECT_FALSE(r.moments[0].timeline_start_ms);
  EXPECT_EQ(r.moments[1].targets.size(), 2u);
}

// A take of random events, bursts in one millisecond included: every record kind, read whole for a
// random choice of types, as the reply text gives it and as the report built over it says.
TEST_F(ReportRecordsTest, ARandomTakeReadsTheSameBothWays) {
  std::mt19937 random(11);
  snapshot(1, R"({"tracks":[{"id":1,"name":"Bass","devices":[{"id":5,"name":"Operator"}]},{"id":2,"name":"Keys"}]})");
  const std::vector<std::string> types = {"parameter_changed", "clip_notes_changed", "clip_created",
                                          "track_name_changed", "tempo_changed", "heartbeat", "clip_fired"};
  int64_t now = 10;
  for (int n = 0; n < 400; ++n) {
    now += static_cast<int64_t>(random() % 400);
    const std::string track = random() % 2 ? "'1'" : "'2'";
    const std::string action = random() % 3 ? "NULL" : "(SELECT MAX(id) + 1 FROM events)";
    const std::string cause = random() % 2 ? "'unknown'" : "'user'";
    const std::string value = fmt::format("{}", (random() % 1000) / 7.0);
    switch (random() % 7) {
      case 0: event("parameter_changed", now, {{"track_id", track}, {"parameter_name", "'Drive'"},
                                               {"device_name", "'Operator'"}, {"parameter_value", value},
                                               {"action_id", action}, {"action_cause", cause}});
        break;
      case 1: event("clip_notes_changed", now, {{"track_id", track}, {"payload", lit(fmt::format(
                R"({{"note_count":{},"midi_notes":[[{},{},{},0.5,100,false,1,0,64]]}})", random() % 9, n, 60 + random() % 12,
                value))}});
        break;
      case 2: event("clip_created", now, {{"track_id", track}, {"clip_name", "'Hook'"},
                                          {"payload", lit(fmt::format(R"({{"arrangement_start_beats":{}}})", value))}});
        break;
      case 3: event("track_name_changed", now, {{"track_id", track}, {"track_name", "'Sub'"}, {"action_id", action},
                                                {"action_cause", cause}, {"payload", lit(R"({"previous_name":"Bass"})")}});
        break;
      case 4: event("tempo_changed", now, {{"bpm", value}});
        break;
      case 5: event("heartbeat", now);
        break;
      default: event("clip_fired", now, {{"clip_name", "'Verse'"}, {"action_id", action}});
    }
    if (n % 97 == 0) moment(fmt::format("m{}", n), std::to_string(now), n);
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> chosen;
    for (const auto& type : types)
      if (random() % 2) chosen.push_back(type);
    auto [direct, parsed] = both(chosen);
    EXPECT_EQ(records_differ(direct, parsed), "") << round;
    EXPECT_EQ(test::texts_outside_pools(direct), "") << round;
    EXPECT_EQ(test::texts_outside_pools(parsed), "") << round;
    EXPECT_EQ(report_of(direct), report_of(parsed)) << round;
  }
}

// A long take is read in parts of its time at once and joined: read as one text read gives it where
// the parts meet (bursts of events in one millisecond on each boundary, their ids out of time order),
// with its records, its counts and its last event, which a later read after it starts from.
TEST_F(ReportRecordsTest, ALongTakeReadInPartsReadsAsOneRead) {
  snapshot(1000, R"({"tracks":[{"id":1,"name":"Bass","devices":[{"id":5,"name":"Operator","parameters":[
    {"id":50,"name":"Drive","value":0.5,"min":0,"max":1}]}]}]})");
  // 24,000 events over 1000..5000 ms in steps of 4 ms, about 24 in each millisecond stamped, the ids
  // of one millisecond far apart; the parts meet at 2000, 3000 and 4000 ms.
  exec(R"(WITH RECURSIVE i(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM i WHERE n < 24000),
    e(n, at, type) AS (SELECT n, 1000 + 4 * ((n * 7919) % 1001),
      CASE WHEN n % 500 = 0 THEN 'clip_notes_changed' WHEN n % 250 = 7 THEN 'clip_created'
           WHEN n % 100 = 3 THEN 'heartbeat' WHEN n % 50 = 1 THEN 'track_name_changed'
           ELSE 'parameter_changed' END FROM i)
    INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, created_at_ms,
                        track_id, track_name, device_name, parameter_name, parameter_value, clip_name, action_id,
                        action_cause, payload)
    SELECT 'session-1000', 'tavrin.v2', 'control_surface', type, at, 'T', 'D', at, '1', 'Bass', 'Operator',
           CASE WHEN type = 'parameter_changed' THEN 'Drive' END, (n % 100) / 100.0, 'Hook',
           CASE WHEN type = 'track_name_changed' THEN n + 1 END, 'unknown',
           CASE type WHEN 'clip_notes_changed' THEN '{"note_count":1,"midi_notes":[[1,60,0,1,100,false,1,0,64]]}'
                     WHEN 'clip_created' THEN '{"arrangement_start_beats":' || (n % 64) || '}' END
    FROM e)");
  for (const auto& types : {report::payload_types(), std::vector<std::string>{}}) {
    auto [direct, parsed] = both(types);
    EXPECT_EQ(records_differ(direct, parsed), "") << types.size();
    EXPECT_EQ(test::texts_outside_pools(direct), "") << types.size();  // each part's texts kept
    EXPECT_EQ(direct.session.events.size(), 24001u);
    EXPECT_GT(direct.changes.size(), 20000u);
    EXPECT_EQ(direct.note_edits.size(), 48u);
    EXPECT_EQ(direct.clip_events.size(), 96u);
  }

  auto whole = storage::read_capture_record(storage, TAKE, {}, {});
  ASSERT_TRUE(whole) << whole.error();
  auto connection = db();
  const auto last = test::value(connection, "SELECT timestamp_ms || ' ' || id FROM events WHERE session_id = 'session-1000' "
                                            "ORDER BY timestamp_ms DESC, id DESC LIMIT 1");
  ASSERT_TRUE(whole->last);
  EXPECT_EQ(fmt::format("{} {}", whole->last->timestamp_ms, whole->last->id), last);
  EXPECT_EQ(whole->total, 24001u);
  // Grown by a move in the last event's millisecond and one after it: read after the last event
  // held, only those two, as the text read after it gives them.
  event("parameter_changed", whole->last->timestamp_ms,
        {{"track_id", "'1'"}, {"device_name", "'Operator'"}, {"parameter_name", "'Drive'"}, {"parameter_value", "1"}});
  event("parameter_changed", whole->last->timestamp_ms + 1,
        {{"track_id", "'1'"}, {"device_name", "'Operator'"}, {"parameter_name", "'Drive'"}, {"parameter_value", "0"}});
  auto [added, parsed] = both({}, TAKE, whole->last);
  EXPECT_EQ(records_differ(added, parsed), "");
  EXPECT_EQ(test::texts_outside_pools(added), "");
  EXPECT_EQ(added.session.events.size(), 2u);
  EXPECT_EQ(added.changes.size(), 2u);
}

// The key tells an unchanged take without reading it: the reply text's cache keeps its text under
// the same key, moments change only their fingerprint, a new event the key itself.
TEST_F(ReportRecordsTest, KeyIsTheCachesAndChangesWithTheTakeOrItsMoments) {
  every_kind_of_record();
  const std::vector<std::string> types = {"track_name_changed"};
  const auto key_of = [&](const std::vector<std::string>& asked) {
    auto read = storage::read_capture_record(storage, TAKE, asked, {});
    EXPECT_TRUE(read) << read.error();
    return read ? read->key : storage::ReportTakeKey{};
  };
  const storage::ReportTakeKey key = key_of(types);
  EXPECT_NE(key.records, "");
  storage::ReportTakeCache cache{1u << 24};
  ASSERT_TRUE(storage::load_report_take_text(storage, TAKE, types, cache, {}));
  EXPECT_TRUE(cache.find(fmt::format("{}\n{}", state.db_path->string(), TAKE), key.records));
  EXPECT_EQ(key_of(types), key);

  EXPECT_NE(key_of({}).records, key.records);
  moment("later", "7", 3);
  const storage::ReportTakeKey with_moment = key_of(types);
  EXPECT_EQ(with_moment.records, key.records);
  EXPECT_NE(with_moment.moments, key.moments);
  event("heartbeat", 100);
  EXPECT_NE(key_of(types).records, key.records);
}

// Events stored while the take is read (after its build, before its rows) come with the next read,
// as they do in the reply text: the records hold the events the projection was built from.
TEST_F(ReportRecordsTest, EventsStoredDuringTheReadWaitForTheNext) {
  every_kind_of_record();
  int arrived = 0;
  const storage::GiveWay busy{[&] {
    event("clip_created", 200 + arrived++, {{"clip_name", "'Late'"}});
    return false;
  }};
  auto read = storage::read_capture_record(storage, TAKE, {"clip_created"}, busy);
  ASSERT_TRUE(read) << read.error();
  ASSERT_GT(arrived, 0);
  const auto& take = read->record.session;
  EXPECT_EQ(take.event_count, static_cast<double>(take.events.size()));
  for (const auto& e : take.events) EXPECT_NE(e.content().clip_name, "Late");
  for (const auto& c : read->record.clip_events) EXPECT_NE(c.clip_name, "Late");
}

// Rows as capture writes them: an evening in Live played by live-sim into the headless core, read
// both ways with the payload types the page asks for and with none.
TEST(ReportRecordsLive, ACapturedEveningReadsTheSameBothWays) {
  test::TempDir home;
  const auto library = home / "data" / "com.vantor.tavrin-studio" / "tavrin-studio.sqlite";
  {
    test::RunningCore core(home.path());
    auto sim = test::run_process({TAVRIN_LIVE_SIM_PATH, std::string(TAVRIN_FIXTURES_DIR) + "/scenarios/evening.jsonl",
                                  "--port", std::to_string(core.port)});
    ASSERT_EQ(sim.exit_code, 0) << sim.out << sim.err;
    ASSERT_TRUE(test::eventually("the evening's last line (bridge_stopped) stored", [&] {
      auto db = test::open_db(library);
      (void)db.exec("PRAGMA busy_timeout = 5000");
      return test::value(db, "SELECT COUNT(*) FROM events WHERE event_type = 'bridge_stopped'") == "1";
    }));
  }
  Guarded<StorageState> storage;
  storage.value.configure(library);
  auto db = test::open_db(library);
  const auto takes = test::rows(db, "SELECT id FROM sessions ORDER BY id");
  ASSERT_FALSE(takes.empty());
  std::size_t moves = 0, note_edits = 0;
  for (const auto& row : takes) {
    for (const auto& types : {report::payload_types(), std::vector<std::string>{}}) {
      auto direct = storage::read_capture_record(storage, row[0], types, {});
      ASSERT_TRUE(direct) << direct.error();
      storage::ReportTakeCache cache{1u << 24};
      auto text = storage::load_report_take_text(storage, row[0], types, cache, {});
      ASSERT_TRUE(text) << text.error();
      auto parsed = report::parse_capture_record(*text);
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(records_differ(direct->record, *parsed), "") << row[0] << " " << types.size();
      EXPECT_EQ(report_of(direct->record), report_of(*parsed)) << row[0];
      moves += direct->record.changes.size();
      note_edits += direct->record.note_edits.size();
    }
  }
  EXPECT_GT(moves, 0u);
  EXPECT_GT(note_edits, 0u);
}

// A stored move the reader cannot take (a missing id, bytes where text belongs, in a field the
// Report keeps or one it leaves out, a time that is not whole) fails the records' read with the
// sentence the reply text's read fails with.
TEST_F(ReportRecordsTest, AnUnreadableMoveFailsAsTheReplyTextDoes) {
  every_kind_of_record();
  ASSERT_TRUE(storage::read_capture_record(storage, TAKE, {}, {}));  // the projection built
  const std::vector<std::pair<std::string, std::string>> cells = {
      {"id", "NULL"}, {"track_name", "X'00'"}, {"reason", "X'00'"}, {"changed_at_ms", "60.5"}};
  for (const auto& [column, value] : cells) {
    auto connection = db();
    const std::string was = test::value(connection, "SELECT quote(" + column + ") FROM parameter_changes");
    exec("UPDATE parameter_changes SET " + column + " = " + value);
    auto read = storage::read_capture_record(storage, TAKE, {}, {});
    storage::ReportTakeCache cache{1u << 20};
    auto text = storage::load_report_take_text(storage, TAKE, {}, cache, {});
    ASSERT_FALSE(read) << column;
    ASSERT_FALSE(text) << column;
    EXPECT_EQ(read.error(), text.error());
    EXPECT_NE(read.error().find("Invalid column type"), std::string::npos) << read.error();
    exec("UPDATE parameter_changes SET " + column + " = " + was);
  }
  EXPECT_TRUE(storage::read_capture_record(storage, TAKE, {}, {}));
}

// The layout is read as the records keep it: tracks and devices, never the devices' controls.
TEST_F(ReportRecordsTest, TheLayoutIsReadWithoutTheDevicesControls) {
  every_kind_of_record();
  ASSERT_TRUE(storage::read_capture_record(storage, TAKE, {}, {}));  // the projection built
  StatementsRun run;
  auto read = storage::read_capture_record(storage, TAKE, {}, {});
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->record.schema);
  EXPECT_EQ(read->record.schema->tracks.size(), 2u);
  EXPECT_GT(run.reading("FROM devices"), 0u);
  EXPECT_EQ(run.reading("FROM parameters "), 0u);
}

// A layout cell the records keep that cannot be read fails the read with the reply text's sentence.
TEST_F(ReportRecordsTest, AnUnreadableLayoutFailsAsTheReplyTextDoes) {
  every_kind_of_record();
  ASSERT_TRUE(storage::read_capture_record(storage, TAKE, {}, {}));  // the projection built
  const std::vector<std::pair<std::string, std::string>> cells = {
      {"devices", "name"}, {"devices", "role"}, {"tracks", "number"}, {"tracks", "type"}};
  for (const auto& [table, column] : cells) {
    SCOPED_TRACE(table + "." + column);
    const std::string row = "(SELECT MIN(rowid) FROM " + table + ")";
    auto connection = db();
    const std::string was = test::value(connection, "SELECT quote(" + column + ") FROM " + table + " WHERE rowid = " + row);
    exec("UPDATE " + table + " SET " + column + " = X'00' WHERE rowid = " + row);
    auto read = storage::read_capture_record(storage, TAKE, {}, {});
    storage::ReportTakeCache cache{1u << 20};
    auto text = storage::load_report_take_text(storage, TAKE, {}, cache, {});
    ASSERT_FALSE(read);
    ASSERT_FALSE(text);
    EXPECT_EQ(read.error(), text.error());
    exec("UPDATE " + table + " SET " + column + " = " + was + " WHERE rowid = " + row);
  }
  EXPECT_TRUE(storage::read_capture_record(storage, TAKE, {}, {}));
}

TEST_F(ReportRecordsTest, UnknownTakeFailsAsTheReplyTextDoes) {
  storage::ReportTakeCache cache{1u << 20};
  auto text = storage::load_report_take_text(storage, "session-404", {}, cache, {});
  ASSERT_FALSE(text);
  auto read = storage::read_capture_record(storage, "session-404", {}, {});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), text.error());
}

}  // namespace
}  // namespace tavrin

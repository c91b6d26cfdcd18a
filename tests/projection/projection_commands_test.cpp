/*
 * Runs the command-line program as a separate process on a library in a temporary directory and
 * compares what it prints with expected text or JSON. The tests write take and event rows straight
 * into the SQLite file through short connections of their own, invoke commands by name with a JSON
 * argument, and read single values back where the output can't show an effect. This covers
 * arguments, database, projection, printed text and exit code together. A first command has to
 * create the library before any SQL can run on it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

using nlohmann::json;

// The four commands through the real runner on a library whose take rows are written directly.
class ProjectionCommands : public ::testing::Test {
 protected:
  // env has to be filled before the first invoke, since it is what points the program at the
  // temporary home.
  void SetUp() override {
    env = {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.path().string()};
    invoke("get_note_edits", R"({"sessionId":"none"})");  // creates the library
    db_path = home / "data" / "com.vantor.tavrin-studio" / "tavrin-studio.sqlite";
  }

  test::ProcessResult invoke(const std::string& name, const std::string& args) {
    return test::run_process({TAVRIN_CLI_PATH, "invoke", name, args}, env);
  }

  // ASSERT_TRUE returns from this helper and not from the calling test, so after a failed
  // statement the test counts as failed but its body runs on.
  void sql(const std::string& text) {
    auto db = test::open_db(db_path);
    auto done = db.exec(text);
    ASSERT_TRUE(done) << done.error();
  }

  std::string value(const std::string& text) {
    auto db = test::open_db(db_path);
    return test::value(db, text);
  }

  test::TempDir home;
  std::vector<std::string> env;
  std::filesystem::path db_path;
};

// Each tuple appended to this must give 14 values in this column order. The row id isn't among
// them, so SQLite assigns it in insert order, and ids expected below, such as note-edit-4, shift
// if an event is added or removed earlier in the test.
constexpr const char* EVENTS_PREFIX =
    "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, created_at_ms, "
    "track_id, device_id, device_name, parameter_name, parameter_value, payload) VALUES ";

TEST_F(ProjectionCommands, MaterialiseThenReadBack) {
  sql("INSERT INTO sessions (id, capture_status, started_at_ms, created_at_ms) VALUES ('session-1000', 'active', 1000, 1000)");
  // In the new library these become events 1 to 4: the snapshot, two moves of Gain at the same
  // time 1010, and the note edit.
  sql(std::string(EVENTS_PREFIX) +
      "('session-1000', 'p', 's', 'live_set_snapshot', 1001, 'T', 'D', 1, NULL, NULL, NULL, NULL, NULL, "
      "'{\"signature_numerator\":4,\"signature_denominator\":4,\"tracks\":[{\"id\":7,\"name\":\"Bass\",\"devices\":"
      "[{\"id\":11,\"name\":\"EQ\",\"parameters\":[{\"id\":1,\"name\":\"Gain\",\"value\":0.1}]}]}]}'),"
      "('session-1000', 'p', 's', 'parameter_changed', 1010, 'T', 'D', 1, '7', '11', 'EQ', 'Gain', 0.5, NULL),"
      "('session-1000', 'p', 's', 'parameter_changed', 1010, 'T', 'D', 1, '7', '11', 'EQ', 'Gain', 0.6, NULL),"
      "('session-1000', 'p', 's', 'clip_notes_changed', 1020, 'T', 'D', 1, NULL, NULL, NULL, NULL, NULL, "
      "'{\"change_kind\":\"notes_added\",\"midi_notes\":[{\"pitch\":60,\"start_time\":0,\"duration\":1}]}')");
  // Enough events of other kinds that the change ids cross a digit boundary (pc::9, pc::10).
  for (int i = 0; i < 4; ++i)
    sql(std::string(EVENTS_PREFIX) + "('session-1000', 'p', 's', 'heartbeat', 1030, 'T', 'D', 1, NULL, NULL, NULL, "
                                     "NULL, NULL, NULL)");
  // The heartbeats took ids 5 to 8, so these moves are events 9 and 10. Both are at 1040, which
  // leaves the event id to decide their order.
  sql(std::string(EVENTS_PREFIX) +
      "('session-1000', 'p', 's', 'parameter_changed', 1040, 'T', 'D', 1, '7', '11', 'EQ', 'Gain', 0.7, NULL),"
      "('session-1000', 'p', 's', 'parameter_changed', 1040, 'T', 'D', 1, '7', '11', 'EQ', 'Gain', 0.8, NULL)");

  auto built = invoke("materialize_session_schema", R"({"sessionId":"session-1000"})");
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  EXPECT_EQ(built.out, "null\n");
  // The marker 1 shows whether the next call rewrites the state row: with no new event it must
  // stay.
  sql("UPDATE schema_projection_state SET built_at_ms = 1");
  ASSERT_EQ(invoke("materialize_session_schema", R"({"sessionId":"session-1000"})").exit_code, 0);
  EXPECT_EQ(value("SELECT built_at_ms FROM schema_projection_state"), "1");

  auto schema = invoke("get_project_schema", R"({"sessionId":"session-1000"})");
  ASSERT_EQ(schema.exit_code, 0) << schema.out;
  auto s = json::parse(schema.out);
  EXPECT_TRUE(s["has_snapshot"]);
  EXPECT_EQ(s["signature_numerator"], 4);
  EXPECT_EQ(s["tracks"][0]["devices"][0]["parameters"][0]["id"], "session-1000::t::7::d::11::p::1");

  auto changes = json::parse(invoke("get_parameter_changes", R"({"sessionId":"session-1000"})").out);
  ASSERT_EQ(changes.size(), 4u);
  // As text, pc::10 would sort before pc::9, so the order has to come from the number.
  EXPECT_EQ(changes[2]["id"], "pc::9");
  EXPECT_EQ(changes[3]["id"], "pc::10");
  // Event 9 set Gain to 0.7 just before event 10 set it to 0.8, so a wrong order would spoil this
  // value too.
  EXPECT_EQ(changes[3]["before_value"], 0.7);
  // The event carries track 7, device 11 and the name Gain but no parameter id; the 1 at the end
  // comes from the snapshot.
  EXPECT_EQ(changes[0]["parameter_id"], "session-1000::t::7::d::11::p::1");

  auto notes = json::parse(invoke("get_note_edits", R"({"sessionId":"session-1000"})").out);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["id"], "note-edit-4");

  // One more event makes the next call rebuild.
  sql(std::string(EVENTS_PREFIX) + "('session-1000', 'p', 's', 'heartbeat', 1050, 'T', 'D', 1, NULL, NULL, NULL, "
                                   "NULL, NULL, NULL)");
  ASSERT_EQ(invoke("materialize_session_schema", R"({"sessionId":"session-1000"})").exit_code, 0);
  EXPECT_NE(value("SELECT built_at_ms FROM schema_projection_state"), "1");

  auto never = json::parse(invoke("get_project_schema", R"({"sessionId":"session-2000"})").out);
  EXPECT_FALSE(never["has_snapshot"]);
  EXPECT_EQ(never["tracks"], json::array());
  EXPECT_EQ(never["name"], "2000");  // no stored start time: the bare number
  EXPECT_EQ(invoke("get_note_edits", R"({"sessionId":"session-2000"})").out, "[]\n");
}

TEST_F(ProjectionCommands, FailuresAreCodedOnce) {
  // SQLite keeps text that it can't turn into a number, so 'later' is stored as it stands and the
  // failure comes when the row is read.
  sql("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('session-1', 1, 1);"
      "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, created_at_ms) "
      "VALUES ('session-1', 'p', 's', 'clip_notes_changed', 'later', 'T', 'D', 0)");
  auto notes = invoke("get_note_edits", R"({"sessionId":"session-1"})");
  EXPECT_EQ(notes.exit_code, 1);
  EXPECT_TRUE(notes.out.starts_with("[NOTE_EDITS_READ] Reading MIDI note edits: Failed to read note edit row: "))
      << notes.out;

  // The trigger makes the insert of the state row fail with a known message. The whole output is
  // compared, so a second code or an extra wrapper around the inner error would show.
  sql("CREATE TRIGGER derived.refuse BEFORE INSERT ON schema_projection_state BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto built = invoke("materialize_session_schema", R"({"sessionId":"session-1"})");
  EXPECT_EQ(built.out, "[SCHEMA_BUILD] Building the session record: Failed to record projection state: refused\n");

  sql("INSERT INTO parameter_changes (id, session_id, changed_at_ms) VALUES ('pc::1', 'session-1', 'x')");
  EXPECT_TRUE(invoke("get_parameter_changes", R"({"sessionId":"session-1"})")
                  .out.starts_with("[PARAMETER_CHANGES_READ] Reading parameter changes: Failed to collect "
                                   "parameter_changes: Invalid column type Text"));
  sql("INSERT INTO tracks (id, session_id, number, type) VALUES ('t', 'session-1', NULL, 'midi')");
  EXPECT_TRUE(invoke("get_project_schema", R"({"sessionId":"session-1"})")
                  .out.starts_with("[SCHEMA_READ] Reading the session record: Failed to collect tracks: "));
  EXPECT_EQ(invoke("get_project_schema", "{}").exit_code, 1);
}

}  // namespace
}  // namespace tavrin

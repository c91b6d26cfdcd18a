/*
 * Checks the three reads behind the projection commands by calling the storage functions
 * in-process on rows placed directly in the tables, without running the build first. That allows
 * rows a build might not produce, such as broken JSON, negative counts or a parent that doesn't
 * exist, and shows how the reads clean, order or drop them. Results are mostly turned into JSON
 * text and parsed again, so null values and absent keys can be told apart. The last test breaks
 * one table or row at a time to pin the error text of each stage.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "projection/projection_fixture.hpp"
#include "capture/event_range.hpp"
#include "projection/projection_reads.hpp"
#include "projection/time_parts.hpp"

namespace tavrin {
namespace {

using nlohmann::json;

class ReadModels : public test::ProjectionTest {
 protected:
  // Extra columns and values are pasted into the statement, so both must begin with a comma and
  // match in number. Devices made here have chain_index 0 throughout.
  void device(const std::string& id, const std::string& track, const std::string& extra_columns = "",
              const std::string& extra_values = "") {
    exec("INSERT INTO devices (id, session_id, track_id, role, chain_index" + extra_columns + ") VALUES ('" + id +
         "', 'session-1000', '" + track + "', 'instrument', 0" + extra_values + ")");
  }
  // parent and value_items are pasted in as SQL: pass NULL bare and text in its own quotes, as in
  // "'p1'". The id doubles as the name.
  void param(const std::string& id, const std::string& device, const std::string& parent, int chain,
             const std::string& value_items = "NULL") {
    exec("INSERT INTO parameters (id, session_id, device_id, parent_parameter_id, name, chain_index, value_items) "
         "VALUES ('" + id + "', 'session-1000', '" + device + "', " + parent + ", '" + id + "', " +
         std::to_string(chain) + ", " + value_items + ")");
  }
  // SQLite's substr counts from 1, so position 5 is the first character after "pc::": 'pc::10'
  // gives 10 as the source event id. An id with a prefix of another length would store a wrong
  // number.
  void change(const std::string& id, int64_t at, const std::string& extra_columns = "",
              const std::string& extra_values = "") {
    exec("INSERT INTO parameter_changes (id, session_id, event_type, changed_at_ms, source_event_id" +
         extra_columns + ") VALUES ('" + id + "', 'session-1000', 'parameter_changed', " + std::to_string(at) +
         ", CAST(substr('" + id + "', 5) AS INTEGER)" + extra_values + ")");
  }
};

TEST_F(ReadModels, ProjectSchemaFromStoredRows) {
  // The tracks go in as 2, 1, 3 so that the expected order 1, 2, 3 can't be mere insert order.
  // 'Midi' with a capital matches no stored type name and reads back as audio.
  exec("INSERT INTO tracks (id, session_id, name, number, type, chain_index) VALUES "
       "('t2', 'session-1000', 'two', 2, 'midi', 0), ('t1', 'session-1000', 'one', 1, 'Midi', 0), "
       "('t3', 'session-1000', 'three', 3, 'group', 1)");
  // d1 has rack text that doesn't parse, d2 has valid JSON without drum_pads, and d3 has both
  // lists. The first two must read as a null rack without failing the whole schema.
  device("d1", "t2", ", rack_json, host_parameter_count", ", 'not json', -5");
  device("d2", "t2", ", rack_json", ", '{\"chains\":[]}'");
  device("d3", "t3", ", rack_json, als_id", R"(, '{"chains":[],"drum_pads":[{"note":36}]}', 'als:1/2')");
  // p1 holds a proper list, p2 an empty one and c1 an object where a list belongs, which reads as
  // an empty list. The parent of lost isn't stored, so it appears neither at the top level nor as
  // a child, and d1 ends up with two parameters.
  param("p1", "d1", "NULL", 0, "'[\"lo\",\"hi\"]'");
  param("p2", "d1", "NULL", 1, "'[]'");
  param("c1", "d1", "'p1'", 0, "'{}'");
  param("lost", "d1", "'nobody'", 2);
  // The meter and has_snapshot come from the events table, not from the rows above, so these two
  // events are needed although nothing is built from them here.
  snapshot(10, R"({"signature_numerator": 6, "signature_denominator": 8})");
  event("time_signature_changed", 11);

  auto schema = storage::get_project_schema(state, TAKE);
  ASSERT_TRUE(schema) << schema.error();
  auto out = json::parse(schema_projection::to_json_text(*schema));
  EXPECT_EQ(out["name"], "Session 1000");
  EXPECT_TRUE(out["has_snapshot"]);
  EXPECT_EQ(out["signature_numerator"], 6);
  EXPECT_EQ(out["signature_denominator"], 8);
  EXPECT_TRUE(out["meter_changed"]);
  ASSERT_EQ(out["tracks"].size(), 3u);
  EXPECT_EQ(out["tracks"][0]["number"], 1);
  EXPECT_EQ(out["tracks"][0]["type"], "audio");
  EXPECT_EQ(out["tracks"][1]["number"], 2);
  EXPECT_EQ(out["tracks"][2]["number"], 3);
  const auto& devices = out["tracks"][1]["devices"];
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1]["id"], "d2");
  EXPECT_EQ(devices[1]["rack"], nullptr);  // no "drum_pads"
  // The stored -5 is raised to 0, as a count can't be negative.
  EXPECT_EQ(devices[0]["host_parameter_count"], 0);
  EXPECT_EQ(devices[0]["rack"], nullptr);  // not JSON
  EXPECT_EQ(devices[0]["role"], "instrument");
  const auto& params = devices[0]["parameters"];
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0]["value_items"], json::array({"lo", "hi"}));
  EXPECT_EQ(params[0]["children"][0]["id"], "c1");
  EXPECT_EQ(params[0]["children"][0]["value_items"], json::array());
  EXPECT_EQ(params[1]["value_items"], json::array());
  EXPECT_EQ(out["tracks"][2]["devices"][0]["rack"]["drum_pads"][0]["note"], 36);
  EXPECT_EQ(out["tracks"][2]["devices"][0]["als_id"], "als:1/2");
}

// A take without a snapshot and an id with no row at all are both successful reads. An id without
// the session- prefix, such as take-a-b, serves as the name unchanged.
TEST_F(ReadModels, UnmaterialisedAndUnknownTakesStillHaveANamedSchema) {
  auto schema = storage::get_project_schema(state, TAKE);
  ASSERT_TRUE(schema) << schema.error();
  EXPECT_FALSE(schema->has_snapshot);
  EXPECT_TRUE(schema->tracks.empty());
  EXPECT_EQ(schema->name, "Session 1000");
  EXPECT_EQ(schema->signature_numerator, std::nullopt);
  EXPECT_FALSE(schema->meter_changed);
  auto ghost = storage::get_project_schema(state, "take-a-b");
  ASSERT_TRUE(ghost) << ghost.error();
  EXPECT_EQ(ghost->name, "take-a-b");
}

TEST_F(ReadModels, ParameterChangesInNumericEventOrder) {
  // Rows go in out of order: 10 and 9 share time 5, and 2 comes later at time 7. Time decides
  // first and the event number second, giving 9, 10, 2.
  change("pc::10", 5);
  change("pc::9", 5, ", automation_start_ms, is_quantized", ", -5, 2");
  change("pc::2", 7, ", als_track_id, automation_start_ms", ", 'als:1', 40");
  auto changes = storage::get_parameter_changes(state, TAKE);
  ASSERT_TRUE(changes) << changes.error();
  auto out = json::parse(schema_projection::to_json_text(*changes));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["id"], "pc::9");
  EXPECT_EQ(out[1]["id"], "pc::10");
  // A negative automation start means none and becomes null, while the non-zero 2 in is_quantized
  // becomes true.
  EXPECT_EQ(out[0]["automation_start_ms"], nullptr);
  EXPECT_EQ(out[0]["is_quantized"], true);
  // The als keys are left out when nothing is stored, whereas parameter_id stays in the object as
  // null. Readers of the JSON can rely on that difference.
  EXPECT_FALSE(out[0].contains("als_track_id"));
  EXPECT_TRUE(out[0]["parameter_id"].is_null());
  EXPECT_EQ(out[2]["als_track_id"], "als:1");
  EXPECT_FALSE(out[2].contains("als_device_id"));
  EXPECT_EQ(out[2]["automation_start_ms"], 40);
  EXPECT_TRUE(storage::get_parameter_changes(state, "other")->empty());
}

// A long take's moves are hundreds of thousands of wide rows: sorting them cost more than reading them.
TEST_F(ReadModels, EveryReadOfATakesMovesWalksItsIndexInOrderWithoutSorting) {
  // Parts with one open end are tried as well, because each combination of bounds can change the
  // SQL text and with it the plan SQLite picks.
  const storage::TimePart both{100, 200}, from{100, std::nullopt}, to{std::nullopt, 200};
  const storage::EventRange page{100, 3, 200, 9, 50};
  const std::pair<const storage::EventRange*, const storage::TimePart*> reads[] = {
      {nullptr, nullptr}, {nullptr, &both}, {nullptr, &from}, {nullptr, &to}, {&page, nullptr}};
  for (const auto& [range, part] : reads) {
    std::string plan;
    // EXPLAIN QUERY PLAN describes the query without running it, so no change rows are needed. Its
    // last column holds the readable text of each step.
    for (const auto& row : rows("EXPLAIN QUERY PLAN " + storage::parameter_changes_sql(range, part))) plan += row.back() + "\n";
    // The match stops after session_id=? so that plans with further time bounds also pass. TEMP
    // B-TREE is how SQLite reports a separate sorting step, which must not appear.
    EXPECT_NE(plan.find("USING INDEX idx_parameter_changes_session_time (session_id=?"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  }
}

TEST_F(ReadModels, NoteEditsInEventOrder) {
  // These become events 1 to 5. Events 2 and 3 have no usable payload and are skipped; 4 and 5 are
  // identical but both stay, as each is its own event. Time 10 comes before 20, so the result is
  // 4, 5, 1.
  const std::string payload = lit(R"({"clip_name": "A", "note_count": 3})");
  event("clip_notes_changed", 20, {{"payload", payload}, {"track_name", "'Keys'"}});
  event("clip_notes_changed", 10, {{"payload", "NULL"}});
  event("clip_notes_changed", 10, {{"payload", "'nope'"}});
  event("clip_notes_changed", 10, {{"payload", payload}});
  event("clip_notes_changed", 10, {{"payload", payload}});
  auto edits = storage::get_note_edits(state, TAKE);
  ASSERT_TRUE(edits) << edits.error();
  ASSERT_EQ(edits->size(), 3u);
  EXPECT_EQ((*edits)[0].id, "note-edit-4");
  EXPECT_EQ((*edits)[1].id, "note-edit-5");
  EXPECT_EQ((*edits)[2].track_name, "Keys");
  EXPECT_EQ((*edits)[2].note_count, 3);
  EXPECT_TRUE(storage::get_note_edits(state, "other")->empty());
}

// Each stage of each read names itself when the database fails there.
TEST(ReadModelStages, EachFailureNamesItsStage) {
  struct Case {
    const char* name;
    const char* setup;
    int read;  // 0 schema, 1 changes, 2 note edits
    const char* expected_prefix;
  };
  // The bad rows name devices and tracks that aren't stored, yet they still cause errors, so each
  // table is read for the whole take and not by walking down from its tracks. Text such as 'x'
  // stays text in a number column because SQLite can't convert it.
  const std::vector<Case> cases = {
      {"parameters prepare", "DROP TABLE parameters", 0, "Failed to prepare parameters query: no such table"},
      {"parameters row", "INSERT INTO parameters (id, session_id, device_id, value) VALUES ('p', 'session-1000', 'd', 'x')",
       0, "Failed to collect parameters: Invalid column type Text"},
      {"devices prepare", "DROP TABLE devices", 0, "Failed to prepare devices query: no such table"},
      {"devices row", "INSERT INTO devices (id, session_id, track_id, role, chain_index, enabled) VALUES "
                      "('d', 'session-1000', 't', 'x', 0, 'on')",
       0, "Failed to read device: Invalid column type Text"},
      {"tracks prepare", "DROP TABLE tracks", 0, "Failed to prepare tracks query: no such table"},
      {"tracks row", "INSERT INTO tracks (id, session_id, number, type) VALUES ('t', 'session-1000', NULL, 'midi')", 0,
       "Failed to collect tracks: Invalid column type Null"},
      {"changes prepare", "DROP TABLE parameter_changes", 1, "Failed to prepare parameter_changes query: no such table"},
      {"changes row", "INSERT INTO parameter_changes (id, session_id, changed_at_ms) VALUES ('pc::1', 'session-1000', 'x')",
       1, "Failed to collect parameter_changes: Invalid column type Text"},
      {"notes row", "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, "
                    "created_at_ms) VALUES ('session-1000', 'p', 's', 'clip_notes_changed', 'soon', 'T', 'D', 0)",
       2, "Failed to read note edit row: Invalid column type Text"},
  };
  for (const auto& c : cases) {
    // Each case gets a new library, since a dropped table or bad row would carry over into the
    // next one.
    test::TempDir dir;
    auto path = dir / "tavrin-studio.sqlite";
    ASSERT_TRUE(storage::initialize_database(path));
    {
      // The inner block ends the setup connection's life before the read opens the library.
      auto db = test::open_db(path);
      ASSERT_TRUE(db.exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('session-1000', 1000, 1000)"));
      auto done = db.exec(c.setup);
      ASSERT_TRUE(done) << c.name << ": " << done.error();
    }
    StorageState state;
    state.configure(path);
    // A read that succeeds yields an empty string, which fails the prefix check below with the
    // case name instead of asking a good result for its error. It is generic because the three
    // reads return different types.
    auto error_of = [](const auto& result) { return result ? std::string() : result.error(); };
    std::string error;
    if (c.read == 0) error = error_of(storage::get_project_schema(state, "session-1000"));
    if (c.read == 1) error = error_of(storage::get_parameter_changes(state, "session-1000"));
    if (c.read == 2) error = error_of(storage::get_note_edits(state, "session-1000"));
    EXPECT_TRUE(error.starts_with(c.expected_prefix)) << c.name << ": " << error;
  }
  StorageState unconfigured;
  EXPECT_EQ(storage::get_note_edits(unconfigured, "x").error(), NOT_CONFIGURED);
}

}  // namespace
}  // namespace tavrin

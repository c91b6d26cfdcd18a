/*
 * Starts the program's database setup on libraries that need work, then reads back what it left.
 * The input is either an old library built from an SQL script, or a new one whose recorded action
 * rule version was changed or removed. Rows are prepared through a connection, initialize_database
 * runs on the path, and the result is compared with literal rows. A connection from open_db
 * reaches the tables of both the library file and its derived file, so checks meant for one file
 * say main or use open_file. The upgrade tests cover columns, kept values and backfills; the rule
 * tests cover rederived actions and what a failed rebuild leaves.
 */
#include "store/migrations.hpp"

#include <gtest/gtest.h>

#include "store/storage_state.hpp"
#include "support/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin::storage {
namespace {

using test::column_names;
using test::open_db;
using test::rows;
using test::value;
using Rows = std::vector<std::vector<std::string>>;
using Columns = std::vector<std::string>;

// Builds the old library by running the fixture script in a fresh file. The connection is local
// and closes on return, so the helper holds no lock when the start under test opens the file.
std::filesystem::path old_library(const test::TempDir& dir) {
  auto path = dir / DATABASE_FILE_NAME;
  auto db = open_db(path);
  auto loaded = db.exec(test::read_file(std::filesystem::path(TAVRIN_FIXTURES_DIR) / "old_library.sql"));
  // gtest's ASSERT macros need a function that returns void and this one returns a path, so a
  // failing script is reported by throwing; gtest turns the exception into a failure of the
  // calling test.
  if (!loaded) throw std::runtime_error(loaded.error());
  return path;
}

// The column lists pin the shape of an upgraded library and the row checks after them pin its
// content. A column added to a table of the library file goes at the end of its list here, but in
// schema_test.cpp it goes wherever a new library declares it.
TEST(OldLibrary, UpgradesColumnsInPlaceKeepingEveryValue) {
  test::TempDir dir;
  auto path = old_library(dir);
  auto result = initialize_database(path);
  ASSERT_TRUE(result) << result.error();
  auto db = open_db(path);

  // The main prefix keeps derived tables, which this connection also sees, out of the count. A new
  // library file has 21 tables too, so a derived table left behind by the move would make this 22.
  // The NOT LIKE drops SQLite's internal tables.
  EXPECT_EQ(value(db, "SELECT COUNT(*) FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
            "21");
  // WAL mode is stored in the database file, so a connection opened after the start still reports
  // it.
  EXPECT_EQ(value(db, "PRAGMA journal_mode"), "wal");
  // Every take with events has its newest event id kept.
  EXPECT_EQ(value(db, "SELECT group_concat(session_id || '=' || event_id, ' ') FROM "
                      "(SELECT * FROM take_newest_events ORDER BY session_id)"),
            value(db, "SELECT group_concat(session_id || '=' || newest, ' ') FROM (SELECT session_id, MAX(id) AS newest "
                      "FROM events WHERE session_id IN (SELECT id FROM sessions) GROUP BY session_id ORDER BY session_id)"));
  // Over no rows both group_concat calls give NULL and would compare equal; this proves there were
  // events to compare.
  EXPECT_NE(value(db, "SELECT COUNT(*) FROM take_newest_events"), "0");

  // Old columns stay where they were; added ones follow in the order of their steps. Derived
  // tables moved to the derived file, in a new library's order, with every value.
  EXPECT_EQ(column_names(db, "sessions"),
            (Columns{"id", "project_name", "project_path", "display_name", "started_at_ms", "ended_at_ms",
                     "created_at_ms", "project_id", "capture_name", "capture_status", "als_path", "take_origin"}));
  // Column positions differ between upgraded and new libraries: track_id is 16th here, after
  // created_at_ms, and 11th in a new library. Statements on such tables must name their columns,
  // since one that relies on position would mix up fields in one of the two.
  EXPECT_EQ(column_names(db, "events"),
            (Columns{"id", "session_id", "protocol", "source", "event_type", "timestamp_ms", "title", "description",
                     "payload", "track_name", "device_name", "parameter_name", "parameter_value",
                     "previous_parameter_value", "created_at_ms", "track_id", "device_id", "track_type",
                     "device_chain", "parameter_value_percent", "previous_parameter_value_percent",
                     "parameter_display_value", "previous_parameter_display_value", "parameter_is_quantized",
                     "clip_name", "sample_name", "file_path", "bpm", "playing", "value_unreadable", "action_id",
                     "action_cause"}));
  EXPECT_EQ(column_names(db, "tracks"), (Columns{"id", "session_id", "ableton_id", "name", "number", "type", "color",
                                                 "group_id", "chain_index", "als_id"}));
  EXPECT_EQ(column_names(db, "devices"),
            (Columns{"id", "session_id", "track_id", "ableton_id", "name", "role", "vendor", "plugin_format",
                     "preset_name", "class_name", "chain_index", "enabled", "initial_enabled", "host_parameter_count",
                     "rack_json", "als_id"}));
  EXPECT_EQ(column_names(db, "parameters"),
            (Columns{"id", "session_id", "device_id", "parent_parameter_id", "name", "value", "display_value",
                     "initial_value", "initial_display_value", "default_value", "unit", "min", "max",
                     "normalized_value", "is_quantized", "value_items", "automation_state", "parameter_state",
                     "is_enabled", "chain_index"}));
  EXPECT_EQ(column_names(db, "parameter_changes"),
            (Columns{"id", "session_id", "event_type", "parameter_id", "track_name", "track_id", "device_id",
                     "device_name", "parameter_name", "before_value", "after_value", "before_value_percent",
                     "after_value_percent", "unit", "before_display_value", "after_display_value", "is_quantized",
                     "reason", "automation_start_ms", "automation_start_position", "automation_end_position",
                     "observed_arrangement_position", "observed_arrangement_beats", "changed_at_ms",
                     "source_event_id", "als_track_id", "als_device_id"}));
  EXPECT_EQ(column_names(db, "organizer_projects"),
            (Columns{"id", "name", "artist", "release_date", "notes", "release_type", "cover_path", "created_at_ms",
                     "updated_at_ms", "origin", "source_producer", "share_id", "origin_manifest_json",
                     "share_show_time"}));
  // include_in_export comes after final_bounce_id here, but straight after comment in a new
  // library.
  EXPECT_EQ(column_names(db, "organizer_tracks"),
            (Columns{"id", "project_id", "position", "title", "comment", "als_id", "als_path", "als_name",
                     "final_bounce_id", "include_in_export", "source_track_id", "share_alternate_bounce_id"}));
  EXPECT_EQ(column_names(db, "organizer_bounces"),
            (Columns{"id", "track_id", "position", "file_name", "source_path", "file_size_bytes", "duration_sec",
                     "sample_rate", "channel_count", "integrated_lufs", "dynamic_range_lu", "peak_db", "peak_kind",
                     "analysis_version", "volume", "peaks", "waveform_path", "waveform_points",
                     "waveform_cache_version", "added_at_ms", "max_momentary_lufs", "max_momentary_time_sec",
                     "max_short_term_lufs", "max_short_term_time_sec", "sample_peak_db", "clipped_sample_count",
                     "dc_offset_db", "stereo_correlation", "stereo_balance_db", "bit_depth", "leading_silence_sec",
                     "trailing_silence_sec", "source_bounce_id", "owns_audio_file"}));
  EXPECT_EQ(column_names(db, "share_links"),
            (Columns{"project_id", "share_id", "url", "version", "published_at_ms", "fingerprint"}));

  // Existing rows keep their values and get each added column's default.
  EXPECT_EQ(rows(db, "SELECT name, enabled, quote(class_name), initial_enabled, host_parameter_count, quote(als_id) FROM devices"),
            (Rows{{"Filter", "0", "NULL", "1", "0", "NULL"}}));
  // quote() writes SQL NULL as the bare word NULL and puts text in quotes, so a missing value
  // cannot be mistaken for an empty or literal string.
  EXPECT_EQ(rows(db, "SELECT name, quote(als_id) FROM tracks"), (Rows{{"Bass", "NULL"}}));
  EXPECT_EQ(rows(db, "SELECT name, value, quote(display_value), quote(is_enabled) FROM parameters"),
            (Rows{{"Cutoff", "0.5", "NULL", "NULL"}}));
  EXPECT_EQ(rows(db, "SELECT before_value, after_value, event_type, quote(als_track_id) FROM parameter_changes"),
            (Rows{{"0.1", "0.2", "parameter_changed", "NULL"}}));
  EXPECT_EQ(rows(db, "SELECT name, release_type, origin, quote(share_id), share_show_time FROM organizer_projects"),
            (Rows{{"First EP", "ep", "native", "NULL", "0"}}));
  EXPECT_EQ(rows(db, "SELECT title, final_bounce_id, include_in_export, quote(source_track_id) FROM organizer_tracks"),
            (Rows{{"Intro", "b1", "1", "NULL"}}));
  // Measurements added since the old library was written come out as NULL, not 0, which keeps "not
  // measured" apart from a measured zero. The old -9.5 and 0.75 must come through unrounded.
  EXPECT_EQ(rows(db, "SELECT file_name, volume, integrated_lufs, quote(max_momentary_lufs), quote(bit_depth), "
                     "quote(trailing_silence_sec), quote(source_bounce_id), owns_audio_file FROM organizer_bounces"),
            (Rows{{"intro.wav", "0.75", "-9.5", "NULL", "NULL", "NULL", "NULL", "0"}}));
  EXPECT_EQ(rows(db, "SELECT text, time_sec FROM organizer_comments"), (Rows{{"Kick too loud", "3.5"}}));
}

TEST(OldLibrary, BackfillsAnchorsUnreadableValuesActionsAndProjects) {
  test::TempDir dir;
  auto path = old_library(dir);
  // Read before the start, so that a project stamped during it can be no older than this.
  auto before_ms = static_cast<int64_t>(now_ms());
  ASSERT_TRUE(initialize_database(path));
  auto db = open_db(path);

  // Takes of the same set share one project: s1 and s2 both get the project made for s1, while s3
  // joins project-old, which has its path. s4 gets a project but no als_path, as its project knows
  // only a folder. s5 shows that the .ALS ending counts in capitals as well, and s7 stays without
  // a project.
  EXPECT_EQ(rows(db, "SELECT id, quote(project_id), quote(als_path), take_origin, quote(capture_status) FROM sessions ORDER BY id"),
            (Rows{
                {"s1", "'project-1000-s1'", "'/Music/Song Project/Song.als'", "recorded", "NULL"},
                {"s2", "'project-1000-s1'", "'/Music/Song Project/Song.als'", "recorded", "NULL"},
                {"s3", "'project-old'", "'/Music/Night Drive Project/Night Drive.als'", "recorded", "NULL"},
                {"s4", "'project-3000-s4'", "NULL", "recorded", "NULL"},
                {"s5", "'project-4000-s5'", "'/Music/Beat.ALS'", "recorded", "NULL"},
                {"s6", "'project-4500-s6'", "NULL", "recorded", "NULL"},
                {"s7", "NULL", "NULL", "recorded", "NULL"},
                {"s8", "'project-old'", "NULL", "recorded", "NULL"},
            }));
  // project-4000-s5 is left out because its times come from the clock. project-1000-s1 spans its
  // takes, created at 1000 and updated at 2000. project-archived keeps 700 as its update time, so
  // the match with s5's path did not touch it.
  EXPECT_EQ(rows(db, "SELECT id, display_name, quote(ableton_name), quote(ableton_path), quote(archived_at_ms), "
                     "created_at_ms, updated_at_ms FROM projects WHERE id != 'project-4000-s5' ORDER BY id"),
            (Rows{
                {"project-1000-s1", "Song", "'Song'", "'/Music/Song Project/Song.als'", "NULL", "1000", "2000"},
                {"project-3000-s4", "Sketch", "NULL", "'/Music/Song Project/'", "NULL", "3000", "3000"},
                {"project-4500-s6", "Untitled Ableton Set", "NULL", "NULL", "NULL", "4500", "4500"},
                {"project-archived", "Old Beat", "'Beat'", "'/Music/Beat.ALS'", "700", "600", "700"},
                {"project-old", "Night Drive", "'Night Drive'", "'/Music/Night Drive Project/Night Drive.als'", "NULL",
                 "500", "6000"},
            }));
  // A take whose path matches only an archived project, stamped 0: a new project made now.
  auto beat = rows(db, "SELECT display_name, quote(ableton_name), ableton_path, created_at_ms, updated_at_ms FROM projects "
                       "WHERE id = 'project-4000-s5'");
  // Stops the test here if the row is missing, since the lines below index beat[0].
  ASSERT_EQ(beat.size(), 1u);
  EXPECT_EQ(beat[0][0], "Beat");
  EXPECT_EQ(beat[0][1], "NULL");
  EXPECT_EQ(beat[0][2], "/Music/Beat.ALS");
  EXPECT_GE(std::stoll(beat[0][3]), before_ms);
  // Both times must come from one clock reading; two readings could differ by a millisecond.
  EXPECT_EQ(beat[0][3], beat[0][4]);

  // An action's id is the id of its first event, so events 3, 4 and 6 carry 3, and 10 carries 8
  // although 9 lies between them. The cause depends on the distance to the last bridge_started:
  // event 12, at 4,999 ms, is a set_load, while event 3, at 6 s, is unknown. Events that change
  // nothing have neither id nor cause.
  EXPECT_EQ(rows(db, "SELECT id, value_unreadable, quote(action_id), quote(action_cause) FROM events ORDER BY id"),
            (Rows{
                {"1", "0", "NULL", "NULL"},          // bridge_started
                {"2", "1", "NULL", "NULL"},          // "object at 0x": unreadable, no action
                {"3", "0", "3", "'unknown'"},        // 6 s after the bridge start
                {"4", "0", "3", "'unknown'"},        // 150 ms later: same burst
                {"5", "0", "NULL", "NULL"},          // heartbeat
                {"6", "0", "3", "'unknown'"},        // 250 ms later: the knob continues its action
                {"7", "0", "7", "'unknown'"},        // 5,001 ms later: a new action
                {"8", "0", "8", "'unknown'"},        // tempo: its own action
                {"9", "0", "NULL", "NULL"},          // changed nothing
                {"10", "0", "8", "'unknown'"},       // tempo 3 s later continues
                {"11", "0", "NULL", "NULL"},         // bridge_started
                {"12", "0", "12", "'set_load'"},     // 4,999 ms after the bridge start
                {"13", "0", "12", "'set_load'"},     // joins within the burst gap
                {"14", "0", "14", "'unknown'"},      // a set-load action never continues by control
                {"15", "0", "NULL", "NULL"},         // no take
            }));
  // A change count stored before the backfill would not reflect the actions just derived, so none
  // may remain.
  EXPECT_EQ(value(db, "SELECT COUNT(*) FROM session_change_counts"), "0");
  // Recording version 2 is what spares the next start from deriving the actions again.
  EXPECT_EQ(rows(db, "SELECT id, rule_version FROM action_rule_state"), (Rows{{"1", "2"}}));
}

// The take's index on its own was kept beside the one in time order that serves every read of a take.
TEST(OldLibrary, TakesMovesIndexedOnceInTimeOrder) {
  test::TempDir dir;
  auto path = old_library(dir);
  {
    auto db = open_db(path);
    // Puts the single-column index into the old library, so that the upgrade has one to drop. The
    // block closes the connection before the start runs.
    ASSERT_TRUE(db.exec("CREATE INDEX idx_parameter_changes_session ON parameter_changes(session_id);"));
  }
  ASSERT_TRUE(initialize_database(path));
  // The derived file is opened by itself, since the moved table and its indexes live there.
  auto db = test::open_file(derived_file_path(path));
  // Indexes that SQLite makes for primary keys and UNIQUE have a NULL sql, so the filter leaves
  // those created by name.
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'parameter_changes' "
                     "AND sql IS NOT NULL ORDER BY name"),
            (Rows{{"idx_parameter_changes_changed_at"}, {"idx_parameter_changes_session_time"}}));
  // With session_id first, this index also answers a lookup by take alone, which makes the
  // single-column one redundant. source_event_id and then id settle the order of changes with the
  // same changed_at_ms.
  EXPECT_EQ(value(db, "SELECT group_concat(name, ',') FROM pragma_index_info('idx_parameter_changes_session_time')"),
            "session_id,changed_at_ms,source_event_id,id");
}

TEST(OldLibrary, SecondStartChangesNothing) {
  test::TempDir dir;
  auto path = old_library(dir);
  ASSERT_TRUE(initialize_database(path));
  // Taken after the upgrade, so it already holds the backfilled rows. A backfill that ran twice
  // could show here, for instance as a newer creation time on the project stamped with the
  // present.
  auto before = test::dump(path);
  ASSERT_TRUE(initialize_database(path));
  EXPECT_EQ(test::dump(path), before);
}

// The stored version must equal 2. A higher one, 3, leads to a rebuild just as 1 does, and so does
// a missing row.
TEST(ActionRuleCheck, OtherOrMissingVersionsRederiveEveryTake) {
  for (const char* setup : {"UPDATE action_rule_state SET rule_version = 1;",
                            "UPDATE action_rule_state SET rule_version = 3;", "DELETE FROM action_rule_state;"}) {
    SCOPED_TRACE(setup);
    test::TempDir dir;
    auto path = dir / DATABASE_FILE_NAME;
    ASSERT_TRUE(initialize_database(path));
    {
      auto db = open_db(path);
      // Both events start with a stale action, 99, and the take has stored results in two tables,
      // so anything the rebuild skips stays visible.
      ASSERT_TRUE(db.exec(
          "INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('s1', 1, 1);"
          "INSERT INTO events (id, session_id, protocol, source, event_type, timestamp_ms, title, description, "
          "created_at_ms, track_name, parameter_name, parameter_value, previous_parameter_value, action_id, action_cause) VALUES "
          "(1, 's1', 'p', 's', 'volume_changed', 1000, 't', 'd', 1, 'A', 'Volume', 1, 0, 99, 'stale'),"
          "(2, 's1', 'p', 's', 'heartbeat', 1100, 't', 'd', 1, NULL, NULL, NULL, NULL, 99, 'stale');"
          "INSERT INTO session_change_counts VALUES ('s1', 'x', 4, 1);"
          "INSERT INTO report_view_parts VALUES ('s1', 'x', '{}', 1);"));
      // Runs after the rows are in place, so the next start finds them together with the wrong
      // version.
      ASSERT_TRUE(db.exec(setup));
    }
    ASSERT_TRUE(initialize_database(path));
    auto db = open_db(path);
    // The volume change starts an action of its own and takes its own id, 1; with no bridge start
    // before it, the cause is unknown. The heartbeat comes only 100 ms later, but changes nothing,
    // so its stale 99 must become NULL instead of joining.
    EXPECT_EQ(rows(db, "SELECT quote(action_id), quote(action_cause) FROM events ORDER BY id"),
              (Rows{{"1", "'unknown'"}, {"NULL", "NULL"}}));
    // Results computed from the old actions go along with them.
    EXPECT_EQ(value(db, "SELECT COUNT(*) FROM session_change_counts"), "0");
    EXPECT_EQ(value(db, "SELECT COUNT(*) FROM report_view_parts"), "0");
    // In the DELETE case this also shows that the row with id 1 was put back.
    EXPECT_EQ(value(db, "SELECT rule_version FROM action_rule_state WHERE id = 1"), "2");
  }
}

TEST(ActionRuleCheck, FailedRebuildLeavesEveryTakeAndTheVersionAsTheyWere) {
  test::TempDir dir;
  auto path = dir / DATABASE_FILE_NAME;
  ASSERT_TRUE(initialize_database(path));
  {
    auto db = open_db(path);
    // Two takes are needed: the first must be rewritten successfully before the second fails, or
    // there would be nothing to roll back. The trigger fires on updates that set action_id, so the
    // inserts here pass.
    ASSERT_TRUE(db.exec(
        "INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('a', 1, 1), ('b', 2, 2);"
        "INSERT INTO events (id, session_id, protocol, source, event_type, timestamp_ms, title, description, created_at_ms) VALUES "
        "(1, 'a', 'p', 's', 'track_created', 1000, 't', 'd', 1), (2, 'b', 'p', 's', 'track_created', 1000, 't', 'd', 1);"
        "INSERT INTO session_change_counts VALUES ('a', 'x', 4, 1);"
        "UPDATE action_rule_state SET rule_version = 1;"
        // The second take's write fails, after the first take's row was already updated.
        "CREATE TRIGGER fail_b BEFORE UPDATE OF action_id ON events WHEN NEW.id = 2 BEGIN SELECT RAISE(ABORT, 'disk gone'); END;"));
  }
  auto result = initialize_database(path);
  ASSERT_FALSE(result);
  // The trigger's own message comes back unchanged as the error.
  EXPECT_EQ(result.error(), "disk gone");
  auto db = open_db(path);
  // Event 1 had been updated before the failure; a count of 0 shows the takes share one
  // transaction.
  EXPECT_EQ(value(db, "SELECT COUNT(*) FROM events WHERE action_id IS NOT NULL"), "0");
  EXPECT_EQ(value(db, "SELECT COUNT(*) FROM session_change_counts"), "1");
  // The old version has to survive as well. Were 2 recorded here, the next start would take the
  // actions for current and leave them underived.
  EXPECT_EQ(value(db, "SELECT rule_version FROM action_rule_state"), "1");

  // Once the fault is gone the next start finishes the job.
  ASSERT_TRUE(db.exec("DROP TRIGGER fail_b;"));
  ASSERT_TRUE(initialize_database(path));
  // Each event is now in an action, one in each take.
  EXPECT_EQ(value(db, "SELECT COUNT(*) FROM events WHERE action_id IS NOT NULL"), "2");
  EXPECT_EQ(value(db, "SELECT rule_version FROM action_rule_state"), "2");
}

}  // namespace
}  // namespace tavrin::storage

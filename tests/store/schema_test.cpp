/*
 * Pins the exact layout of a new library and its derived file, and how initialize_database behaves
 * when it is repeated, fails or meets a lock. The expected tables, columns and indexes stand in
 * lists in creation order, which expect_new_library compares with both files, whether the library
 * was made by a direct call or by the command line program. The later tests write rows first and
 * then check that a start leaves them alone, that it waits for another writer, or that keys and
 * cascades act as declared. A schema change has to be matched in these lists at the same position.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>

#include "store/storage_state.hpp"
#include "support/library_fixture.hpp"
#include "support/test_support.hpp"
#include "support/waits.hpp"

namespace tavrin::storage {
namespace {

using test::column_names;
using test::open_db;
using test::value;
using Columns = std::vector<std::string>;

// Every table of a new library, in creation order, with its columns in order.
const std::vector<std::pair<std::string, Columns>> NEW_LIBRARY = {
    {"projects", {"id", "display_name", "ableton_name", "ableton_path", "archived_at_ms", "created_at_ms", "updated_at_ms"}},
    {"planner_tasks", {"id", "title", "due_date", "due_time", "task_type", "project_id", "notes", "completed",
                       "created_at_ms", "updated_at_ms"}},
    {"project_folder_metadata", {"project_id", "created_at_ms", "modified_at_ms", "latest_file_modified_at_ms",
                                 "file_count", "total_size_bytes", "als_file_count", "audio_file_count", "scanned_at_ms"}},
    {"sessions", {"id", "project_id", "capture_name", "capture_status", "project_name", "project_path", "display_name",
                  "started_at_ms", "ended_at_ms", "created_at_ms", "als_path", "take_origin"}},
    {"events", {"id", "session_id", "protocol", "source", "event_type", "timestamp_ms", "title", "description",
                "payload", "track_name", "track_id", "device_id", "track_type", "device_name", "device_chain",
                "parameter_name", "parameter_value", "previous_parameter_value", "parameter_value_percent",
                "previous_parameter_value_percent", "parameter_display_value", "previous_parameter_display_value",
                "parameter_is_quantized", "clip_name", "sample_name", "file_path", "bpm", "playing", "created_at_ms",
                "value_unreadable", "action_id", "action_cause"}},
    {"event_curation", {"session_id", "event_id", "hidden", "title_override", "description_override", "updated_at_ms"}},
    {"session_notes", {"id", "session_id", "linked_event_id", "text", "session_timecode", "created_at_ms"}},
    {"report_reflections", {"id", "scope_key", "scope_label", "context", "text", "capture_ids", "evidence_ids",
                            "created_at_ms"}},
    {"als_identity_links", {"session_id", "kind", "live_ptr", "als_key", "linked_at_ms"}},
    {"projection_resets", {"session_id", "generation"}},
    {"organize_history", {"run_id", "project_index", "kind", "target_id", "old_project_id", "old_path",
                          "old_project_path", "new_path"}},
    {"producer_notes", {"id", "title", "body", "project_id", "created_at_ms", "updated_at_ms"}},
    {"library_facts", {"key", "value"}},
    {"action_rule_state", {"id", "rule_version"}},
    {"take_figures", {"session_id", "event_count", "creative_event_count", "heartbeat_count", "last_created_at_ms"}},
    {"take_newest_events", {"session_id", "event_id"}},
    {"organizer_projects", {"id", "name", "artist", "release_date", "notes", "release_type", "cover_path",
                            "created_at_ms", "updated_at_ms", "origin", "source_producer", "share_id",
                            "origin_manifest_json", "share_show_time"}},
    {"organizer_tracks", {"id", "project_id", "position", "title", "comment", "include_in_export", "als_id", "als_path",
                          "als_name", "final_bounce_id", "source_track_id", "share_alternate_bounce_id"}},
    {"organizer_bounces", {"id", "track_id", "position", "file_name", "source_path", "file_size_bytes", "duration_sec",
                           "sample_rate", "channel_count", "integrated_lufs", "dynamic_range_lu", "max_momentary_lufs",
                           "max_momentary_time_sec", "max_short_term_lufs", "max_short_term_time_sec", "peak_db",
                           "sample_peak_db", "clipped_sample_count", "dc_offset_db", "stereo_correlation",
                           "stereo_balance_db", "bit_depth", "leading_silence_sec", "trailing_silence_sec", "peak_kind",
                           "analysis_version", "volume", "peaks", "waveform_path", "waveform_points",
                           "waveform_cache_version", "added_at_ms", "source_bounce_id", "owns_audio_file"}},
    {"organizer_comments", {"id", "bounce_id", "time_sec", "text", "created_at_ms"}},
    {"share_links", {"project_id", "share_id", "url", "version", "published_at_ms", "fingerprint"}},
};

// Every table of a new library's derived file, likewise.
const std::vector<std::pair<std::string, Columns>> NEW_DERIVED_FILE = {
    {"schema_projection_state", {"session_id", "event_count", "max_event_id", "built_at_ms", "track_count",
                                 "reset_generation"}},
    {"tracks", {"id", "session_id", "ableton_id", "name", "number", "type", "color", "group_id", "chain_index", "als_id"}},
    {"devices", {"id", "session_id", "track_id", "ableton_id", "name", "role", "vendor", "plugin_format", "preset_name",
                 "class_name", "chain_index", "enabled", "initial_enabled", "host_parameter_count", "rack_json", "als_id"}},
    {"parameters", {"id", "session_id", "device_id", "parent_parameter_id", "name", "value", "display_value",
                    "initial_value", "initial_display_value", "default_value", "unit", "min", "max", "normalized_value",
                    "is_quantized", "value_items", "automation_state", "parameter_state", "is_enabled", "chain_index"}},
    {"parameter_changes", {"id", "session_id", "event_type", "parameter_id", "track_name", "track_id", "device_id",
                           "device_name", "parameter_name", "before_value", "after_value", "before_value_percent",
                           "after_value_percent", "unit", "before_display_value", "after_display_value", "is_quantized",
                           "reason", "automation_start_ms", "automation_start_position", "automation_end_position",
                           "observed_arrangement_position", "observed_arrangement_beats", "changed_at_ms",
                           "source_event_id", "als_track_id", "als_device_id"}},
    {"creative_moments", {"id", "session_id", "title", "type", "timeline_start_ms", "timeline_end_ms", "note", "tags",
                          "confidence", "created_at_ms", "updated_at_ms"}},
    {"creative_moment_targets", {"moment_id", "target_type", "target_id"}},
    {"session_change_counts", {"session_id", "stamp", "change_count", "computed_at_ms"}},
    {"report_view_parts", {"session_id", "stamp", "part", "computed_at_ms"}},
    {"report_search_parts", {"session_id", "stamp", "part", "computed_at_ms"}},
    {"changelog_sittings", {"session_id", "stamp", "total", "captures", "schema", "computed_at_ms"}},
    {"changelog_decisions", {"session_id", "place", "at_ms", "decision"}},
    {"changelog_evidence", {"session_id", "place", "decision_id", "items"}},
};

// Listed in creation order, not by table: the sessions index and three of the events indexes come
// after idx_organize_history_run. An index created elsewhere in the sequence fails the comparison
// even if its definition is right.
const char* const NEW_LIBRARY_INDEXES[] = {
    "idx_projects_archived", "idx_projects_ableton_path", "idx_projects_ableton_name", "idx_planner_tasks_due",
    "idx_planner_tasks_project", "idx_events_session_id", "idx_events_timestamp_ms", "idx_session_notes_session",
    "idx_report_reflections_scope", "idx_organize_history_run", "idx_sessions_project", "idx_events_session_counts", "idx_events_session_time", "idx_events_session_actions",
    "idx_organizer_tracks_project", "idx_organizer_bounces_track", "idx_organizer_comments_bounce",
};

// Kept apart from the library's list because each database file has its own sqlite_master.
const char* const NEW_DERIVED_FILE_INDEXES[] = {
    "idx_tracks_session",        "idx_devices_session",
    "idx_devices_track",         "idx_parameters_session",
    "idx_parameters_device",     "idx_parameter_changes_session_time",
    "idx_parameter_changes_changed_at", "idx_creative_moments_session", "idx_changelog_decisions_place",
    "idx_changelog_evidence_decision",
};

// Returns index names in the order their rows were added to sqlite_master, which for a new file is
// creation order.
std::vector<std::string> indexes_of(sqlite::Connection& db) {
  std::vector<std::string> indexes;
  // Automatic indexes behind primary keys and UNIQUE have no SQL text, so this filter keeps them
  // out of the expected lists.
  for (auto& row : test::rows(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid"))
    indexes.push_back(row[0]);
  return indexes;
}

// The checks a fresh library must pass, whoever created it.
void expect_new_library(const std::filesystem::path& path) {
  // Each file is opened by itself, so the lists read below hold the tables of one file and a table
  // created in the wrong one is noticed.
  auto derived = test::open_file(derived_file_path(path));
  std::vector<std::string> derived_tables;
  for (const auto& [table, columns] : NEW_DERIVED_FILE) {
    derived_tables.push_back(table);
    EXPECT_EQ(column_names(derived, table), columns) << table;
  }
  // The loop above proves that the expected tables have the right columns; comparing the whole
  // list also catches an extra table or a changed order.
  EXPECT_EQ(test::table_names(derived), derived_tables);
  EXPECT_EQ(indexes_of(derived),
            std::vector<std::string>(std::begin(NEW_DERIVED_FILE_INDEXES), std::end(NEW_DERIVED_FILE_INDEXES)));
  // The journal mode belongs to each database file, so the derived file needs its own check
  // besides the library's.
  EXPECT_EQ(value(derived, "PRAGMA journal_mode"), "wal");

  auto db = test::open_file(path);
  std::vector<std::string> expected_tables;
  for (const auto& [table, columns] : NEW_LIBRARY) {
    expected_tables.push_back(table);
    EXPECT_EQ(column_names(db, table), columns) << table;
  }
  EXPECT_EQ(test::table_names(db), expected_tables);
  // The upgrade test in migrations_test.cpp expects the same number, which ties old and new
  // libraries to one set of tables.
  EXPECT_EQ(value(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), "21");
  EXPECT_EQ(indexes_of(db), std::vector<std::string>(std::begin(NEW_LIBRARY_INDEXES), std::end(NEW_LIBRARY_INDEXES)));
  EXPECT_EQ(value(db, "PRAGMA journal_mode"), "wal");
  // A new library records the current rule version at once, in the row with id 1, so its next
  // start has no actions to rederive.
  EXPECT_EQ(value(db, "SELECT id || '|' || rule_version FROM action_rule_state"), "1|2");
  // No views; the only triggers keep the per-take figures.
  EXPECT_EQ(value(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type IN ('view', "
                      "'trigger') ORDER BY name)"),
            "take_figures_action,take_figures_delete,take_figures_insert,take_figures_move,take_figures_take_removed,"
            "take_newest_delete,take_newest_insert,take_newest_move");
}

TEST(InitializeDatabase, NewLibraryHasEveryTableColumnAndIndexInOrder) {
  test::TempDir dir;
  auto path = dir / DATABASE_FILE_NAME;
  ASSERT_TRUE(initialize_database(path));
  // Here the library comes from a direct call; the command line test below runs the same checks on
  // one created by a separate process.
  expect_new_library(path);
}

TEST(InitializeDatabase, SecondStartChangesNothing) {
  test::TempDir dir;
  auto path = dir / DATABASE_FILE_NAME;
  ASSERT_TRUE(initialize_database(path));
  {
    // Some rows everywhere that a start could touch.
    auto db = open_db(path);
    // The rows are chosen to show a start that does too much. s1 has a project path but no
    // als_path, the payload holds the "object at 0x" text that the upgrade marks as unreadable,
    // and the stored change count would vanish if actions were rederived. With the rule version
    // still 2, all of this must stay as inserted.
    ASSERT_TRUE(db.exec(
        "INSERT INTO projects VALUES ('p1', 'Song', 'Song', '/Music/Song.als', NULL, 10, 20);"
        "INSERT INTO sessions (id, project_id, project_path, started_at_ms, created_at_ms) VALUES ('s1', 'p1', '/Music/Song.als', 100, 100);"
        "INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('s2', 200, 200);"
        "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
        "track_name, device_name, parameter_name, parameter_value, previous_parameter_value, created_at_ms, action_id, action_cause) "
        "VALUES ('s1', 'p', 's', 'parameter_changed', 1000, 't', 'd', 'object at 0x1', 'T', 'D', 'P', 1, 0, 1000, 1, 'unknown');"
        "INSERT INTO session_change_counts VALUES ('s1', 'stamp', 3, 5);"
        "INSERT INTO organizer_projects (id, created_at_ms, updated_at_ms) VALUES ('r1', 1, 1);"));
  }
  // Taken once the block has closed its connection, so the rows above are part of the state being
  // compared.
  auto before = test::dump(path);
  ASSERT_TRUE(initialize_database(path));
  EXPECT_EQ(test::dump(path), before);
}

TEST(InitializeDatabase, CliCreatesTheLibraryAndAnswersUnknownCommands) {
  test::TempDir dir;
  // XDG_DATA_HOME points the program at the temporary folder, which keeps the test away from the
  // library of whoever runs it.
  auto result = test::run_process({TAVRIN_CLI_PATH, "invoke", "nope", "{}"}, {"XDG_DATA_HOME=" + dir.path().string()});
  // The command is refused, yet the checks below find a complete library: setup does not depend on
  // the command being known.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "Command nope not found\n");
  // The program makes this folder under the data home itself, whereas initialize_database alone
  // fails when the folder is missing, as the next test shows.
  auto path = dir / "com.vantor.tavrin-studio" / DATABASE_FILE_NAME;
  ASSERT_TRUE(std::filesystem::exists(path));
  expect_new_library(path);

  // The second run finds an existing library, so this is the repeated start again, now across
  // processes.
  auto before = test::dump(path);
  result = test::run_process({TAVRIN_CLI_PATH, "invoke", "nope", "{}"}, {"XDG_DATA_HOME=" + dir.path().string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(test::dump(path), before);
}

TEST(InitializeDatabase, FailsWithTheDatabaseErrorWhenTheFolderIsMissing) {
  test::TempDir dir;
  // Only the temporary folder exists. SQLite creates a missing database file but not a missing
  // folder, so opening fails.
  auto path = dir / "missing" / DATABASE_FILE_NAME;
  auto result = initialize_database(path);
  ASSERT_FALSE(result);
  // This is SQLite's own message, passed on without a prefix.
  EXPECT_EQ(result.error(), "unable to open database file");
  // A failed start must not leave the folder behind either.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Installed as the default file system while it lives, it counts the sleeps of connections
// opened meanwhile: a connection sleeps only between tries for another connection's lock.
struct SleepCounter {
  // Static because xSleep is a plain function pointer and its lambda can capture nothing; atomic
  // because the sleeps happen on the thread that runs the start while the test's thread reads the
  // count.
  static inline std::atomic<int> sleeps{0};
  // The default file system from before, needed by the callback to do the real sleep and by the
  // destructor to restore it.
  static inline sqlite3_vfs* base = nullptr;
  // SQLite keeps a pointer to this struct, not a copy, so it must outlive the connections opened
  // while it is registered.
  sqlite3_vfs counting{};
  SleepCounter() {
    base = sqlite3_vfs_find(nullptr);
    // Copying the struct takes over the base's functions, so files are opened, locked and written
    // as before and just xSleep is replaced.
    counting = *base;
    // Connections can ask for a file system by name, so the copy needs one that differs from the
    // base's.
    counting.zName = "tavrin-test-sleep-counter";
    counting.xSleep = [](sqlite3_vfs*, int microseconds) {
      ++sleeps;
      // The base gets its own pointer and really sleeps; returning at once would make the waiting
      // connection use up its retries without giving the lock time to go.
      return base->xSleep(base, microseconds);
    };
    // The count is static and would otherwise carry over from an earlier instance.
    sleeps = 0;
    // The 1 makes it the default, which connections opened from now on use. Those already open
    // keep the file system they were opened with.
    sqlite3_vfs_register(&counting, 1);
  }
  ~SleepCounter() {
    sqlite3_vfs_unregister(&counting);
    // Registering the base again with 1 makes it the default explicitly, instead of leaving the
    // choice among the remaining ones to SQLite.
    sqlite3_vfs_register(base, 1);
  }
};

TEST(InitializeDatabase, WaitsForAnotherWriterInsteadOfFailing) {
  test::TempDir dir;
  auto path = dir / DATABASE_FILE_NAME;
  ASSERT_TRUE(initialize_database(path));
  {
    // An old rule version makes the start write: it must wait for the other copy's write lock.
    auto db = open_db(path);
    // With the current version the start would have nothing to write, and so no reason to wait.
    ASSERT_TRUE(db.exec("UPDATE action_rule_state SET rule_version = 1;"));
  }
  auto writer = open_db(path);
  // BEGIN IMMEDIATE takes the write lock at once, and without a COMMIT the lock stays held while
  // the start runs.
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE; INSERT INTO library_facts VALUES ('k', 'v');"));
  // Created after the writer, so the writer's sleeps are not counted, and before the start, whose
  // connections must use it. The future is declared later and is therefore destroyed first; its
  // destructor waits for the start to end, so the counter is still registered even if an assertion
  // leaves the test early.
  SleepCounter counter;
  auto started = std::async(std::launch::async, [&] { return initialize_database(path); });
  // The lock is let go only once the start is waiting for it.
  auto until = std::chrono::steady_clock::now() + test::LONG_WAIT;
  // The wait_for call is both the 1 ms pause between looks and a way out: if the start ends
  // without sleeping, because it failed or never met the lock, the loop stops at once instead of
  // running to the time limit.
  while (SleepCounter::sleeps == 0 && std::chrono::steady_clock::now() < until &&
         started.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout) {
  }
  // EXPECT lets the test go on to the COMMIT, so the start gets the lock in the failing case too.
  EXPECT_GT(SleepCounter::sleeps.load(), 0) << "the start never waited for the lock";
  ASSERT_TRUE(writer.exec("COMMIT;"));
  // The result is read after the COMMIT; asking for it earlier would block this thread while it
  // still held the lock the start needs.
  auto result = started.get();
  EXPECT_TRUE(result) << result.error();
  // Version 2 proves that the start did its write after the wait and did not merely return without
  // an error.
  EXPECT_EQ(value(writer, "SELECT rule_version FROM action_rule_state"), "2");
}

TEST(LibraryConstraints, KeysChecksAndCascadesHold) {
  test::TempDir dir;
  auto path = dir / DATABASE_FILE_NAME;
  ASSERT_TRUE(initialize_database(path));
  // SQLite enforces foreign keys per connection, so the refusals and cascades below depend on
  // open_db's connection having them on.
  auto db = open_db(path);
  // Parents go in before the rows that name them. Two inserts show where there is no rule: the
  // note names a project that does not exist, and the same history row goes in twice.
  ASSERT_TRUE(db.exec(
      "INSERT INTO projects VALUES ('p1', 'Song', NULL, NULL, NULL, 1, 1);"
      "INSERT INTO projects VALUES ('p2', 'Other', NULL, NULL, NULL, 1, 1);"
      "INSERT INTO planner_tasks (id, title, due_date, task_type, project_id, created_at_ms, updated_at_ms) "
      "VALUES ('t1', 'Mix', '2024-01-01', 'mix', 'p2', 1, 1);"
      "INSERT INTO project_folder_metadata VALUES ('p2', 1, 1, 1, 3, 100, 1, 1, 5);"
      "INSERT INTO sessions (id, project_id, started_at_ms, created_at_ms) VALUES ('s1', 'p1', 1, 1);"
      "INSERT INTO als_identity_links VALUES ('s1', 'track', '0x1', 'als:1', 1);"
      "INSERT INTO session_change_counts VALUES ('s1', 'x', 1, 1);"
      "INSERT INTO report_view_parts VALUES ('s1', 'x', '{}', 1);"
      "INSERT INTO tracks (id, session_id, type) VALUES ('tr1', 's1', 'midi');"
      "INSERT INTO producer_notes VALUES ('n1', 'Idea', 'body', 'no-such-project', 1, 1);"
      "INSERT INTO organize_history VALUES ('run', 0, 'created', 'p1', NULL, NULL, NULL, NULL);"
      "INSERT INTO organize_history VALUES ('run', 0, 'created', 'p1', NULL, NULL, NULL, NULL);"));

  // The version table accepts no second row beside id 1, so there cannot be two answers to which
  // version applies.
  EXPECT_FALSE(db.exec("INSERT INTO action_rule_state (id, rule_version) VALUES (2, 2);"));
  // A referenced project cannot go while rows still name it.
  EXPECT_FALSE(db.exec("DELETE FROM projects WHERE id = 'p1';"));
  // A take's derived rows, in a file of their own, hold no key to it (the worker removes them).
  ASSERT_TRUE(db.exec("DELETE FROM sessions WHERE id = 's1';"));
  EXPECT_EQ(value(db, "SELECT COUNT(*) FROM als_identity_links"), "0");
  EXPECT_EQ(value(db, "SELECT COUNT(*) FROM session_change_counts"), "1");
  EXPECT_EQ(value(db, "SELECT COUNT(*) FROM tracks"), "1");
  // p2 can go although rows name it, unlike p1, because its references say what happens: the
  // planner task stays and loses its project, and the folder metadata is deleted with it.
  ASSERT_TRUE(db.exec("DELETE FROM projects WHERE id = 'p2';"));
  EXPECT_EQ(value(db, "SELECT quote(project_id) FROM planner_tasks"), "NULL");
  EXPECT_EQ(value(db, "SELECT COUNT(*) FROM project_folder_metadata"), "0");
  // The note's project never existed, and the note is still there after the deletes: its
  // project_id is plain text, not a key.
  EXPECT_EQ(value(db, "SELECT COUNT(*) FROM producer_notes"), "1");
  // Both identical rows are still there, so a run may record the same step more than once.
  EXPECT_EQ(value(db, "SELECT COUNT(*) FROM organize_history"), "2");

  // Row ids of events are never reused.
  ASSERT_TRUE(db.exec(
      "INSERT INTO events (protocol, source, event_type, timestamp_ms, title, description, created_at_ms) VALUES ('p','s','x',1,'t','d',1);"
      "INSERT INTO events (protocol, source, event_type, timestamp_ms, title, description, created_at_ms) VALUES ('p','s','x',2,'t','d',1);"
      "DELETE FROM events WHERE id = 2;"
      "INSERT INTO events (protocol, source, event_type, timestamp_ms, title, description, created_at_ms) VALUES ('p','s','x',3,'t','d',1);"));
  // Events 1 and 2 are inserted and 2 is deleted; the next one gets 3. Without this rule SQLite
  // would give out 2 again, and an id kept elsewhere, such as an action id or a change's
  // source_event_id, could then point to a different event.
  EXPECT_EQ(value(db, "SELECT MAX(id) FROM events"), "3");

  // Deleting a release takes its tracks, mixes, comments and share link with it.
  ASSERT_TRUE(db.exec(
      "INSERT INTO organizer_projects (id, created_at_ms, updated_at_ms) VALUES ('r1', 1, 1);"
      "INSERT INTO organizer_tracks (id, project_id, position) VALUES ('k1', 'r1', 0);"
      "INSERT INTO organizer_bounces (id, track_id, position, added_at_ms) VALUES ('b1', 'k1', 0, 1);"
      "INSERT INTO organizer_comments (id, bounce_id, created_at_ms) VALUES ('c1', 'b1', 1);"
      "INSERT INTO share_links (project_id, share_id, url) VALUES ('r1', 'sh', 'https://example.invalid/s');"
      "DELETE FROM organizer_projects WHERE id = 'r1';"));
  // The delete names just the release r1, yet the comment c1 goes too, through track k1 and mix
  // b1, so the cascade has to hold at each level.
  for (const char* table : {"organizer_tracks", "organizer_bounces", "organizer_comments", "share_links"})
    EXPECT_EQ(value(db, std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
}

}  // namespace
}  // namespace tavrin::storage

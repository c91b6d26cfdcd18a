/*
 * Brings a library and its derived-data file to the current tables and columns, whether they are
 * new or old. The derived file goes first, on a connection of its own; the library is then opened
 * with that file attached as `derived`, and its steps run on that one connection: base tables, the
 * move of derived rows out of the library, then columns and what depends on them. A step hands
 * back an error text, and the first failure ends the run. No transaction spans the steps, so work
 * done before a failure stays and the next run starts again from the top.
 */
#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "capture/take_figures.hpp"
#include "releases/organizer_schema.hpp"
#include "store/migrations.hpp"
#include "store/storage_state.hpp"

namespace tavrin::storage {
namespace {

// Everything a library needs, in creation order. Columns that later versions added are not
// here: the column steps add them, in a new library as in an old one, so both end the same.
constexpr std::string_view SCHEMA_TEXT = R"sql(
PRAGMA foreign_keys = ON;
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  ableton_name TEXT,
  ableton_path TEXT,
  archived_at_ms INTEGER,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_projects_archived ON projects(archived_at_ms);
CREATE INDEX IF NOT EXISTS idx_projects_ableton_path ON projects(ableton_path);
CREATE INDEX IF NOT EXISTS idx_projects_ableton_name ON projects(ableton_name);
CREATE TABLE IF NOT EXISTS planner_tasks (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  due_date TEXT NOT NULL,
  due_time TEXT,
  task_type TEXT NOT NULL,
  project_id TEXT REFERENCES projects(id) ON DELETE SET NULL,
  notes TEXT,
  completed INTEGER NOT NULL DEFAULT 0,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_planner_tasks_due ON planner_tasks(completed, due_date, due_time);
CREATE INDEX IF NOT EXISTS idx_planner_tasks_project ON planner_tasks(project_id);
CREATE TABLE IF NOT EXISTS project_folder_metadata (
  project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
  created_at_ms INTEGER,
  modified_at_ms INTEGER,
  latest_file_modified_at_ms INTEGER,
  file_count INTEGER NOT NULL,
  total_size_bytes INTEGER NOT NULL,
  als_file_count INTEGER NOT NULL,
  audio_file_count INTEGER NOT NULL,
  scanned_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  project_id TEXT REFERENCES projects(id),
  capture_name TEXT,
  capture_status TEXT,
  project_name TEXT,
  project_path TEXT,
  display_name TEXT,
  started_at_ms INTEGER NOT NULL,
  ended_at_ms INTEGER,
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT REFERENCES sessions(id),
  protocol TEXT NOT NULL,
  source TEXT NOT NULL,
  event_type TEXT NOT NULL,
  timestamp_ms INTEGER NOT NULL,
  title TEXT NOT NULL,
  description TEXT NOT NULL,
  payload TEXT,
  track_name TEXT,
  track_id TEXT,
  device_id TEXT,
  track_type TEXT,
  device_name TEXT,
  device_chain TEXT,
  parameter_name TEXT,
  parameter_value REAL,
  previous_parameter_value REAL,
  parameter_value_percent REAL,
  previous_parameter_value_percent REAL,
  parameter_display_value TEXT,
  previous_parameter_display_value TEXT,
  parameter_is_quantized INTEGER,
  clip_name TEXT,
  sample_name TEXT,
  file_path TEXT,
  bpm REAL,
  playing INTEGER,
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_events_session_id ON events(session_id);
CREATE INDEX IF NOT EXISTS idx_events_timestamp_ms ON events(timestamp_ms);
CREATE TABLE IF NOT EXISTS event_curation (
  session_id TEXT NOT NULL,
  event_id TEXT NOT NULL,
  hidden INTEGER NOT NULL DEFAULT 0,
  title_override TEXT,
  description_override TEXT,
  updated_at_ms INTEGER NOT NULL,
  PRIMARY KEY (session_id, event_id)
);
CREATE TABLE IF NOT EXISTS session_notes (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  linked_event_id TEXT,
  text TEXT NOT NULL,
  session_timecode TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_session_notes_session ON session_notes(session_id);
CREATE TABLE IF NOT EXISTS report_reflections (
  id TEXT PRIMARY KEY,
  scope_key TEXT NOT NULL,
  scope_label TEXT NOT NULL,
  context TEXT NOT NULL,
  text TEXT NOT NULL,
  capture_ids TEXT NOT NULL,
  evidence_ids TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_report_reflections_scope ON report_reflections(scope_key);
CREATE TABLE IF NOT EXISTS als_identity_links (
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  live_ptr TEXT NOT NULL,
  als_key TEXT NOT NULL,
  linked_at_ms INTEGER NOT NULL,
  PRIMARY KEY (session_id, kind, live_ptr)
);
)sql";

// What the derived-data worker makes from a take's events, in a file of its own beside the
// library (derived_file_path). Its rows name their take without a foreign key: a key cannot
// reach into another file, and the worker removes the rows of a removed take.
constexpr std::string_view DERIVED_SCHEMA = R"sql(
PRAGMA foreign_keys = ON;
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS schema_projection_state (
  session_id TEXT PRIMARY KEY,
  event_count INTEGER NOT NULL,
  max_event_id INTEGER NOT NULL,
  built_at_ms INTEGER NOT NULL,
  track_count INTEGER
);
CREATE TABLE IF NOT EXISTS tracks (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  ableton_id TEXT,
  name TEXT,
  number INTEGER,
  type TEXT NOT NULL,
  color TEXT,
  group_id TEXT,
  chain_index INTEGER
);
CREATE INDEX IF NOT EXISTS idx_tracks_session ON tracks(session_id);
CREATE TABLE IF NOT EXISTS devices (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  track_id TEXT NOT NULL,
  ableton_id TEXT,
  name TEXT,
  role TEXT NOT NULL,
  vendor TEXT,
  plugin_format TEXT,
  preset_name TEXT,
  class_name TEXT,
  chain_index INTEGER NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  initial_enabled INTEGER NOT NULL DEFAULT 1,
  host_parameter_count INTEGER NOT NULL DEFAULT 0,
  rack_json TEXT
);
CREATE INDEX IF NOT EXISTS idx_devices_session ON devices(session_id);
CREATE INDEX IF NOT EXISTS idx_devices_track ON devices(track_id);
CREATE TABLE IF NOT EXISTS parameters (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  parent_parameter_id TEXT,
  name TEXT,
  value REAL,
  display_value TEXT,
  initial_value REAL,
  initial_display_value TEXT,
  default_value REAL,
  unit TEXT,
  min REAL,
  max REAL,
  normalized_value REAL,
  is_quantized INTEGER,
  value_items TEXT,
  automation_state INTEGER,
  parameter_state INTEGER,
  is_enabled INTEGER,
  chain_index INTEGER
);
CREATE INDEX IF NOT EXISTS idx_parameters_session ON parameters(session_id);
CREATE INDEX IF NOT EXISTS idx_parameters_device ON parameters(device_id);
CREATE TABLE IF NOT EXISTS parameter_changes (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  event_type TEXT NOT NULL DEFAULT 'parameter_changed',
  parameter_id TEXT,
  track_name TEXT,
  track_id TEXT,
  device_id TEXT,
  device_name TEXT,
  parameter_name TEXT,
  before_value REAL,
  after_value REAL,
  before_value_percent REAL,
  after_value_percent REAL,
  unit TEXT,
  before_display_value TEXT,
  after_display_value TEXT,
  is_quantized INTEGER,
  reason TEXT,
  automation_start_ms INTEGER,
  automation_start_position TEXT,
  automation_end_position TEXT,
  observed_arrangement_position TEXT,
  observed_arrangement_beats REAL,
  changed_at_ms INTEGER NOT NULL,
  source_event_id INTEGER
);
-- A take's moves in the order every reader asks for them, so no read sorts them.
CREATE INDEX IF NOT EXISTS idx_parameter_changes_session_time
  ON parameter_changes(session_id, changed_at_ms, source_event_id, id);
CREATE INDEX IF NOT EXISTS idx_parameter_changes_changed_at ON parameter_changes(changed_at_ms);
CREATE TABLE IF NOT EXISTS creative_moments (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  title TEXT NOT NULL,
  type TEXT NOT NULL,
  timeline_start_ms INTEGER,
  timeline_end_ms INTEGER,
  note TEXT,
  tags TEXT,
  confidence TEXT NOT NULL DEFAULT 'rough',
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_creative_moments_session ON creative_moments(session_id);
CREATE TABLE IF NOT EXISTS creative_moment_targets (
  moment_id TEXT NOT NULL REFERENCES creative_moments(id),
  target_type TEXT NOT NULL,
  target_id TEXT NOT NULL,
  PRIMARY KEY (moment_id, target_type, target_id)
);
CREATE TABLE IF NOT EXISTS session_change_counts (
  session_id TEXT PRIMARY KEY,
  stamp TEXT NOT NULL,
  change_count INTEGER NOT NULL,
  computed_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS report_view_parts (
  session_id TEXT PRIMARY KEY,
  stamp TEXT NOT NULL,
  part TEXT NOT NULL,
  computed_at_ms INTEGER NOT NULL
);
-- What the Log's text filter matches in a closed take, by period (report_view.hpp's search_part),
-- stamped as its view part is.
CREATE TABLE IF NOT EXISTS report_search_parts (
  session_id TEXT PRIMARY KEY,
  stamp TEXT NOT NULL,
  part TEXT NOT NULL,
  computed_at_ms INTEGER NOT NULL
);
-- A closed take's Changelog sitting as its reply carries it: the head (stamped current once every
-- decision is written; empty while they are) and each decision's text in order.
CREATE TABLE IF NOT EXISTS changelog_sittings (
  session_id TEXT PRIMARY KEY,
  stamp TEXT NOT NULL,
  total INTEGER NOT NULL,
  captures TEXT NOT NULL,
  schema TEXT NOT NULL,
  computed_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS changelog_decisions (
  session_id TEXT NOT NULL,
  place INTEGER NOT NULL,
  at_ms REAL NOT NULL,
  decision TEXT NOT NULL
);
-- With each time: the first page's every decision's time is read from the index alone.
CREATE UNIQUE INDEX IF NOT EXISTS idx_changelog_decisions_place ON changelog_decisions(session_id, place, at_ms);
-- Each decision's card as its evidence reply carries it, written with the decision under the same head.
CREATE TABLE IF NOT EXISTS changelog_evidence (
  session_id TEXT NOT NULL,
  place INTEGER NOT NULL,
  decision_id TEXT NOT NULL,
  items TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_changelog_evidence_decision ON changelog_evidence(session_id, decision_id, place);
)sql";

// The derived file's tables, those that name another (moment targets) before it: libraries made
// before the file existed kept them in the library itself, and they move from there.
constexpr std::string_view DERIVED_TABLES[] = {"creative_moment_targets", "creative_moments",  "parameter_changes",
                                               "parameters",              "devices",           "tracks",
                                               "schema_projection_state", "session_change_counts",
                                               "report_view_parts"};

// A take's projection made again from the start: commands that change what it is made from
// (its links to the saved set, events moved in) raise the take's generation here, in the
// library, and the worker builds again any projection made at another.
constexpr std::string_view PROJECTION_RESETS_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS projection_resets (
  session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
  generation INTEGER NOT NULL
);
)sql";

// The ids are plain text without foreign keys, so a history row neither blocks the removal of a
// project nor goes with it; a reader must expect an id that names nothing any more. No column is
// unique: one project of a run can have several rows, and the index finds a run's rows in
// `project_index` order.
constexpr std::string_view ORGANIZE_HISTORY_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS organize_history (
  run_id TEXT NOT NULL,
  project_index INTEGER NOT NULL,
  kind TEXT NOT NULL,
  target_id TEXT,
  old_project_id TEXT,
  old_path TEXT,
  old_project_path TEXT,
  new_path TEXT
);
CREATE INDEX IF NOT EXISTS idx_organize_history_run ON organize_history(run_id, project_index);
)sql";

// Unlike `planner_tasks`, a note's `project_id` has no foreign key: when the project is deleted
// the note stays and keeps the old id, where a task's would be set to null. `library_facts` holds
// one value per key, so writing a key a second time has to replace or update its row; a plain
// insert fails.
constexpr std::string_view NOTES_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS producer_notes (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  project_id TEXT,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS library_facts (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// Comes after the session column step: an old library may only get project_id there.
constexpr std::string_view SESSION_INDEX_SCHEMA =
    "CREATE INDEX IF NOT EXISTS idx_sessions_project ON sessions(project_id);";

using Step = std::expected<void, std::string>;

// Runs on the derived file's own connection, where its tables are the main ones. The tables come
// first because the column steps need them to exist. CREATE TABLE IF NOT EXISTS leaves an existing
// table just as it is, so a column added only to DERIVED_SCHEMA reaches new files but not old
// ones; an old file needs a column step for it as well. `reset_generation`, for one, is not in the
// text at all, so even a new file gets it from the last step.
Step derived_steps(sqlite::Connection& connection) {
  if (auto done = connection.exec(DERIVED_SCHEMA); !done) return done;
  if (auto done = migrate_parameter_change_columns(connection); !done) return done;
  if (auto done = migrate_device_state_columns(connection); !done) return done;
  if (auto done = migrate_track_columns(connection); !done) return done;
  if (auto done = migrate_parameter_state_columns(connection); !done) return done;
  return migrate_projection_state_columns(connection);
}


// Rows of derived tables an older library kept in itself go to the derived file (attached as
// `derived`), in the columns both have, and the library's tables go.
Step move_derived_tables(sqlite::Connection& connection) {
  // The names are gathered in full before anything is dropped, and the query goes out of scope
  // with its block: SQLite can refuse DROP TABLE while a statement on the same connection is still
  // reading.
  std::vector<std::string> present;
  {
    auto query = connection.prepare("SELECT name FROM main.sqlite_master WHERE type = 'table'");
    if (!query) return std::unexpected(query.error());
    while (true) {
      auto row = query->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      present.push_back(query->text(0));
    }
  }
  // One transaction covers the copies and drops of all the tables. An error at the third table
  // returns before the commit, so the drops of the first two are not committed either, and the
  // library still has its rows for the next start.
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  bool moved = false;
  for (const auto table : DERIVED_TABLES) {
    // A new library has none of these tables, as SCHEMA_TEXT does not create them, and a moved one
    // has lost them, so from then on every name is skipped here. A name added to DERIVED_TABLES
    // needs its table in DERIVED_SCHEMA too, since the copy goes into it.
    if (std::find(present.begin(), present.end(), table) == present.end()) continue;
    moved = true;
    auto from = sqlite::table_column_names(connection, table, "main");
    auto to = sqlite::table_column_names(connection, table, "derived");
    if (!from) return std::unexpected(from.error());
    if (!to) return std::unexpected(to.error());
    // Either side may have columns the other lacks. One that only the derived table has takes its
    // default, or null, in the moved rows; one that only the library has is lost with the drop
    // below. For an old `tracks` without `group_id`, the list holds the other shared columns and
    // `group_id` ends up null.
    std::vector<std::string> both;
    for (const auto& column : *from)
      if (to->contains(column)) both.push_back(column);
    const auto columns = fmt::format("{}", fmt::join(both, ", "));
    // The same column list serves the insert and the select, so the values line up even where the
    // two tables order their columns differently. With the columns "id, name", `tracks` gives:
    // INSERT OR IGNORE INTO derived.tracks (id, name) SELECT id, name FROM main.tracks; DROP TABLE
    // main.tracks. Both files have a table of that name, so the prefixes are needed. OR IGNORE
    // keeps the row the derived file already has when an id is in both.
    if (auto done = connection.exec(fmt::format("INSERT OR IGNORE INTO derived.{0} ({1}) SELECT {1} FROM main.{0}; "
                                                "DROP TABLE main.{0};",
                                                table, columns));
        !done)
      return done;
  }
  // Nothing was written in this case, so the transaction is left without a commit.
  if (!moved) return {};
  return transaction->commit();
}

// The order matters: a step that uses `sessions.project_id` belongs below
// `migrate_session_columns`, because an old library may not have the column before it. That holds
// for SESSION_INDEX_SCHEMA, which would fail on the unknown column. A new step must also be
// harmless when repeated, as all of them run at every start.
Step run_steps(sqlite::Connection& connection) {
  if (auto done = connection.exec(SCHEMA_TEXT); !done) return done;
  if (auto done = connection.exec(PROJECTION_RESETS_SCHEMA); !done) return done;
  // Before the column steps, because SQLite looks up a table name without a prefix in the main
  // file before the attached ones. While an old library still has its own `parameter_changes`,
  // that name means the old table; once it is dropped, the same name reaches the derived file.
  if (auto done = move_derived_tables(connection); !done) return done;
  if (auto done = migrate_session_columns(connection); !done) return done;
  if (auto done = connection.exec(ORGANIZE_HISTORY_SCHEMA); !done) return done;
  if (auto done = connection.exec(NOTES_SCHEMA); !done) return done;
  if (auto done = connection.exec(SESSION_INDEX_SCHEMA); !done) return done;
  if (auto done = migrate_event_columns(connection); !done) return done;
  if (auto done = migrate_action_columns(connection); !done) return done;
  if (auto done = ensure_take_figures(connection); !done) return done;
  if (auto done = backfill_projects(connection); !done) return done;
  return releases::initialize_schema(connection);
}

}  // namespace

// Success means that every step of both files went through. After a failure the files may be
// partly upgraded: if the project backfill fails, the new tables, the columns and the moved rows
// are already in place. Calling it again is the way on, as the finished steps then find nothing
// left to do.
std::expected<void, std::string> initialize_database(const std::filesystem::path& path) {
  {
    // The derived file has to be complete before the library is opened: the move copies only
    // columns that exist on both sides and then drops the source, so a column still missing here
    // would lose its old values. The block closes this connection before the same file is attached
    // below, so the two do not compete for its locks.
    auto derived = sqlite::Connection::open(derived_file_path(path).string());
    if (!derived) return std::unexpected(derived.error());
    if (auto done = derived_steps(*derived); !done) return done;
  }
  auto connection = sqlite::Connection::open(path.string());
  if (!connection) return std::unexpected(connection.error());
  // Written through: the action-rule step clears stale counts and parts there.
  auto attach = connection->prepare("ATTACH DATABASE ?1 AS derived");
  if (!attach) return std::unexpected(attach.error());
  // Bound as a value, not pasted into the statement, so a quote in the folder's name cannot break
  // the SQL.
  attach->bind(1, derived_file_path(path).string());
  if (auto done = attach->run(); !done) return done;
  // The attachment belongs to this connection and ends with it when the function returns; another
  // connection that wants both files has to attach the derived one itself.
  return run_steps(*connection);
}

}  // namespace tavrin::storage

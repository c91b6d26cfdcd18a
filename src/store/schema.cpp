#include <string_view>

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
CREATE TABLE IF NOT EXISTS schema_projection_state (
  session_id TEXT PRIMARY KEY REFERENCES sessions(id),
  event_count INTEGER NOT NULL,
  max_event_id INTEGER NOT NULL,
  built_at_ms INTEGER NOT NULL,
  track_count INTEGER
);
CREATE TABLE IF NOT EXISTS tracks (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id),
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
  session_id TEXT NOT NULL REFERENCES sessions(id),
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
  session_id TEXT NOT NULL REFERENCES sessions(id),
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
  session_id TEXT NOT NULL REFERENCES sessions(id),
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
  session_id TEXT NOT NULL REFERENCES sessions(id),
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
CREATE TABLE IF NOT EXISTS als_identity_links (
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  live_ptr TEXT NOT NULL,
  als_key TEXT NOT NULL,
  linked_at_ms INTEGER NOT NULL,
  PRIMARY KEY (session_id, kind, live_ptr)
);
CREATE TABLE IF NOT EXISTS session_change_counts (
  session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
  stamp TEXT NOT NULL,
  change_count INTEGER NOT NULL,
  computed_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS report_view_parts (
  session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
  stamp TEXT NOT NULL,
  part TEXT NOT NULL,
  computed_at_ms INTEGER NOT NULL
);
)sql";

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

Step run_steps(sqlite::Connection& connection) {
  if (auto done = connection.exec(SCHEMA_TEXT); !done) return done;
  if (auto done = migrate_session_columns(connection); !done) return done;
  if (auto done = connection.exec(ORGANIZE_HISTORY_SCHEMA); !done) return done;
  if (auto done = connection.exec(NOTES_SCHEMA); !done) return done;
  if (auto done = connection.exec(SESSION_INDEX_SCHEMA); !done) return done;
  if (auto done = migrate_event_columns(connection); !done) return done;
  if (auto done = migrate_action_columns(connection); !done) return done;
  if (auto done = ensure_take_figures(connection); !done) return done;
  if (auto done = migrate_parameter_change_columns(connection); !done) return done;
  if (auto done = migrate_device_state_columns(connection); !done) return done;
  if (auto done = migrate_track_columns(connection); !done) return done;
  if (auto done = migrate_parameter_state_columns(connection); !done) return done;
  if (auto done = migrate_projection_state_columns(connection); !done) return done;
  if (auto done = backfill_projects(connection); !done) return done;
  return releases::initialize_schema(connection);
}

}  // namespace

std::expected<void, std::string> initialize_database(const std::filesystem::path& path) {
  auto connection = sqlite::Connection::open(path.string());
  if (!connection) return std::unexpected(connection.error());
  return run_steps(*connection);
}

}  // namespace tavrin::storage

/*
 * Brings the tables of an older library up to the present columns and fills in what older rows
 * lack. Each migration compares a table's columns with the wanted ones and adds those missing, so
 * it can run again on a library already migrated; the first error ends it and goes to the caller.
 * Some filling in happens only in the run that adds the column, while actions are rebuilt whenever
 * the stored rule version differs. backfill_projects reads and sets session columns that
 * migrate_session_columns adds, so it has to come after it.
 */
#include "store/migrations.hpp"

#include <fmt/format.h>

#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "capture/action_store.hpp"
#include "core/unicode_text.hpp"
#include "store/project_keys.hpp"
#include "store/storage_state.hpp"

namespace tavrin::storage {
namespace {

// The type is pasted into the ALTER TABLE statement after the name, so it may carry constraints
// and a default as well.
struct Column {
  std::string_view name;
  std::string_view type;
};

// SQLite accepts an added NOT NULL column only with a non-null default, and existing rows then
// read that default: older takes count as 'recorded'. The same holds for the other column lists
// here.
constexpr Column SESSION_COLUMNS[] = {
    {"project_id", "TEXT"},   {"capture_name", "TEXT"}, {"capture_status", "TEXT"},
    {"project_name", "TEXT"}, {"project_path", "TEXT"}, {"display_name", "TEXT"},
    {"als_path", "TEXT"},     {"take_origin", "TEXT NOT NULL DEFAULT 'recorded'"},
};

constexpr Column EVENT_COLUMNS[] = {
    {"track_name", "TEXT"},
    {"track_id", "TEXT"},
    {"device_id", "TEXT"},
    {"track_type", "TEXT"},
    {"device_name", "TEXT"},
    {"device_chain", "TEXT"},
    {"parameter_name", "TEXT"},
    {"parameter_value", "REAL"},
    {"previous_parameter_value", "REAL"},
    {"parameter_value_percent", "REAL"},
    {"previous_parameter_value_percent", "REAL"},
    {"parameter_display_value", "TEXT"},
    {"previous_parameter_display_value", "TEXT"},
    {"parameter_is_quantized", "INTEGER"},
    {"clip_name", "TEXT"},
    {"sample_name", "TEXT"},
    {"file_path", "TEXT"},
    {"bpm", "REAL"},
    {"playing", "INTEGER"},
};

constexpr Column PARAMETER_CHANGE_COLUMNS[] = {
    {"before_value_percent", "REAL"},
    {"after_value_percent", "REAL"},
    {"before_display_value", "TEXT"},
    {"after_display_value", "TEXT"},
    {"is_quantized", "INTEGER"},
    {"track_id", "TEXT"},
    {"device_id", "TEXT"},
    {"event_type", "TEXT NOT NULL DEFAULT 'parameter_changed'"},
    {"automation_start_ms", "INTEGER"},
    {"automation_start_position", "TEXT"},
    {"automation_end_position", "TEXT"},
    {"observed_arrangement_position", "TEXT"},
    {"observed_arrangement_beats", "REAL"},
    {"als_track_id", "TEXT"},
    {"als_device_id", "TEXT"},
};

constexpr Column DEVICE_COLUMNS[] = {
    {"class_name", "TEXT"},
    {"initial_enabled", "INTEGER NOT NULL DEFAULT 1"},
    {"host_parameter_count", "INTEGER NOT NULL DEFAULT 0"},
    {"rack_json", "TEXT"},
    {"als_id", "TEXT"},
};

constexpr Column PARAMETER_COLUMNS[] = {
    {"display_value", "TEXT"},  {"initial_value", "REAL"},    {"initial_display_value", "TEXT"},
    {"default_value", "REAL"},  {"is_quantized", "INTEGER"},  {"value_items", "TEXT"},
    {"automation_state", "INTEGER"}, {"parameter_state", "INTEGER"}, {"is_enabled", "INTEGER"},
};

constexpr Column PROJECTION_STATE_COLUMNS[] = {{"track_count", "INTEGER"}, {"reset_generation", "INTEGER NOT NULL DEFAULT 0"}};

// Table names below are fixed by this file; nothing from outside reaches these statements.
using sqlite::table_column_names;

// Leaves `existing` as it was before the additions, so callers can still ask it afterwards whether
// a column is new in this run. Columns added before a failure are skipped next time if they were
// kept.
MigrationResult add_missing(sqlite::Connection& connection, std::string_view table,
                            const std::set<std::string>& existing, std::span<const Column> columns) {
  for (const auto& column : columns) {
    if (existing.contains(std::string(column.name))) continue;
    auto added = connection.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {};", table, column.name, column.type));
    if (!added) return added;
  }
  return {};
}

MigrationResult migrate_columns(sqlite::Connection& connection, std::string_view table,
                                std::span<const Column> columns) {
  auto existing = table_column_names(connection, table);
  if (!existing) return std::unexpected(existing.error());
  return add_missing(connection, table, *existing, columns);
}

// Trimmed; empty or exactly "0" counts as absent.
std::optional<std::string> clean(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = unicode_text::trim(*text);
  if (trimmed.empty() || trimmed == "0") return std::nullopt;
  return std::string(trimmed);
}

// The first column of the first row, or none when nothing matches; an error is kept apart from "no
// match".
std::expected<std::optional<std::string>, std::string> first_id(sqlite::Connection& connection,
                                                                std::string_view sql, std::string_view key) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, key);
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(statement->text(0));
}

struct Candidate {
  std::string id;
  std::optional<std::string> project_name;
  std::optional<std::string> project_path;
  std::optional<std::string> display_name;
  int64_t started_at_ms;
  int64_t created_at_ms;
};

// Finds or creates the project of one take and links the take to it. The search goes by path first
// and then by one name, leaves out archived projects and prefers the one updated last. Since the
// new project is written before the next take is looked up, later takes with the same path or name
// join it.
MigrationResult attach_to_project(sqlite::Connection& connection, const Candidate& take) {
  auto name = clean(take.project_name);
  auto path = clean(take.project_path);
  auto label = clean(take.display_name);

  std::optional<std::string> project_id;
  if (path) {
    auto found = first_id(connection,
                          "SELECT id FROM projects WHERE ableton_path = ?1 AND archived_at_ms IS NULL "
                          "ORDER BY updated_at_ms DESC LIMIT 1",
                          *path);
    if (!found) return std::unexpected(found.error());
    project_id = *found;
  }
  if (!project_id) {
    // Only one name is tried: the display name serves as the key only when there is no project
    // name, not when the project name finds nothing.
    const auto& lookup = name ? name : label;
    if (lookup) {
      auto found = first_id(connection,
                            "SELECT id FROM projects WHERE archived_at_ms IS NULL AND "
                            "(ableton_name = ?1 OR display_name = ?1) ORDER BY updated_at_ms DESC LIMIT 1",
                            *lookup);
      if (!found) return std::unexpected(found.error());
      project_id = *found;
    }
  }

  if (project_id) {
    // Fills in only what the project lacks: a name or path it already has wins over the take's.
    // MAX keeps an old take from moving the project's update time back.
    auto update = connection.prepare_cached(
        "UPDATE projects SET ableton_name = COALESCE(ableton_name, ?1), ableton_path = COALESCE(ableton_path, ?2), "
        "updated_at_ms = MAX(updated_at_ms, ?3) WHERE id = ?4");
    if (!update) return std::unexpected(update.error());
    update->bind(1, name).bind(2, path).bind(3, take.created_at_ms).bind(4, *project_id);
    if (auto done = update->run(); !done) return done;
  } else {
    // Built from the take itself, so the same take yields the same id each time: take "a1" started
    // at 1000 gives "project-1000-a1". With INSERT OR IGNORE a project already under that id stays
    // as it is, and the take is linked to it.
    project_id = fmt::format("project-{}-{}", take.started_at_ms, take.id);
    std::string display_name;
    // The display name comes first here, although the lookup above prefers the project name. The
    // path is asked only when both are absent, and the fixed title is the last resort.
    if (label)
      display_name = *label;
    else if (name)
      display_name = *name;
    else if (auto from_path = path ? project_name_from_path(*path) : std::nullopt)
      display_name = *from_path;
    else
      display_name = UNTITLED_PROJECT_NAME;
    // A creation time of 0 or less counts as unknown and is replaced by the present time.
    int64_t stamp = take.created_at_ms > 0 ? take.created_at_ms : static_cast<int64_t>(now_ms());
    auto insert = connection.prepare_cached(
        "INSERT OR IGNORE INTO projects (id, display_name, ableton_name, ableton_path, archived_at_ms, "
        "created_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6)");
    if (!insert) return std::unexpected(insert.error());
    insert->bind(1, *project_id).bind(2, display_name).bind(3, name).bind(4, path).bind(5, stamp).bind(6, stamp);
    if (auto done = insert->run(); !done) return done;
  }

  // The NULL test keeps a project that the take already has.
  auto attach = connection.prepare_cached("UPDATE sessions SET project_id = ?1 WHERE id = ?2 AND project_id IS NULL");
  if (!attach) return std::unexpected(attach.error());
  attach->bind(1, *project_id).bind(2, take.id);
  return attach->run();
}

}  // namespace

MigrationResult migrate_session_columns(sqlite::Connection& connection) {
  auto existing = table_column_names(connection, "sessions");
  if (!existing) return std::unexpected(existing.error());
  if (auto done = add_missing(connection, "sessions", *existing, SESSION_COLUMNS); !done) return done;
  // `existing` dates from before the additions, so this asks whether the column was there already.
  // The fill below thus runs only when als_path is new, and later runs leave anchors alone, empty
  // ones included.
  if (existing->contains("als_path")) return {};
  // Takes recorded before anchors existed: a set path is the anchor.
  return connection.exec(
      "UPDATE sessions SET als_path = project_path WHERE als_path IS NULL AND project_path IS NOT NULL "
      "AND project_path LIKE '%.als';");
}

MigrationResult migrate_event_columns(sqlite::Connection& connection) {
  auto existing = table_column_names(connection, "events");
  if (!existing) return std::unexpected(existing.error());
  if (auto done = add_missing(connection, "events", *existing, EVENT_COLUMNS); !done) return done;
  // Kept out of EVENT_COLUMNS because its arrival calls for a pass over the stored payloads. Rows
  // start at 0, and those whose payload contains the marker are set to 1.
  if (!existing->contains("value_unreadable")) {
    auto added = connection.exec("ALTER TABLE events ADD COLUMN value_unreadable INTEGER NOT NULL DEFAULT 0;");
    if (!added) return added;
    // A case-sensitive test, as for newly stored events (LIKE would also mark "Object at 0x").
    auto marked = connection.exec(fmt::format("UPDATE events SET value_unreadable = 1 WHERE {};",
                                              fmt::format("instr(payload, '{}') > 0", UNREADABLE_VALUE_MARKER)));
    if (!marked) return marked;
  }
  // Comes last because the index includes value_unreadable, which an older table has only after
  // the step above.
  return connection.exec(
      "CREATE INDEX IF NOT EXISTS idx_events_session_counts ON events(session_id, event_type, value_unreadable);");
}

// Adds the action columns, then regroups the stored events if they were grouped under another rule
// version. Clearing the cached results assumes that session_change_counts and report_view_parts
// exist; a missing table ends the migration with an error.
MigrationResult migrate_action_columns(sqlite::Connection& connection) {
  auto existing = table_column_names(connection, "events");
  if (!existing) return std::unexpected(existing.error());
  if (!existing->contains("action_id")) {
    if (auto done = connection.exec("ALTER TABLE events ADD COLUMN action_id INTEGER;"); !done) return done;
  }
  if (!existing->contains("action_cause")) {
    if (auto done = connection.exec("ALTER TABLE events ADD COLUMN action_cause TEXT;"); !done) return done;
  }
  auto created = connection.exec(
      "CREATE INDEX IF NOT EXISTS idx_events_session_time ON events(session_id, timestamp_ms);"
      "CREATE INDEX IF NOT EXISTS idx_events_session_actions ON events(session_id, event_type, action_id, "
      "action_cause);"
      "CREATE TABLE IF NOT EXISTS action_rule_state (id INTEGER PRIMARY KEY CHECK (id = 1), "
      "rule_version INTEGER NOT NULL);");
  if (!created) return created;

  auto version = connection.prepare("SELECT rule_version FROM action_rule_state WHERE id = 1");
  if (!version) return std::unexpected(version.error());
  auto row = version->step();
  if (!row) return std::unexpected(row.error());
  // Any difference counts, so a higher stored version leads to a rebuild just as a lower or absent
  // one does.
  if (*row && !version->is_null(0) && version->int64(0) == ACTION_RULE_VERSION) return {};
  // Lets go of the version query, so that it is not still open on its row while the rebuild
  // writes.
  version = sqlite::Statement();

  if (auto done = rebuild_all_actions(connection); !done) return done;
  // Cached change counts follow the actions; once those change every count is stale.
  if (auto done = connection.exec("DELETE FROM session_change_counts"); !done) return done;
  // So do the Report's view parts (the actions choose which records it reads).
  if (auto done = connection.exec("DELETE FROM report_view_parts"); !done) return done;
  // The version is stored last: if the rebuild or a deletion fails, the old one remains and the
  // next run starts the rebuild again. Id 1 is the only one the table allows, so the row is
  // replaced and not added to.
  auto store = connection.prepare("INSERT OR REPLACE INTO action_rule_state (id, rule_version) VALUES (1, ?1)");
  if (!store) return std::unexpected(store.error());
  store->bind(1, ACTION_RULE_VERSION);
  return store->run();
}

MigrationResult migrate_parameter_change_columns(sqlite::Connection& connection) {
  if (auto done = migrate_columns(connection, "parameter_changes", PARAMETER_CHANGE_COLUMNS); !done) return done;
  // The take's index in time order took its place: the two kept would cost the writer twice.
  return connection.exec("DROP INDEX IF EXISTS idx_parameter_changes_session;");
}

MigrationResult migrate_device_state_columns(sqlite::Connection& connection) {
  return migrate_columns(connection, "devices", DEVICE_COLUMNS);
}

MigrationResult migrate_track_columns(sqlite::Connection& connection) {
  auto existing = table_column_names(connection, "tracks");
  if (!existing) return std::unexpected(existing.error());
  if (existing->contains("als_id")) return {};
  return connection.exec("ALTER TABLE tracks ADD COLUMN als_id TEXT;");
}

MigrationResult migrate_parameter_state_columns(sqlite::Connection& connection) {
  return migrate_columns(connection, "parameters", PARAMETER_COLUMNS);
}

MigrationResult migrate_projection_state_columns(sqlite::Connection& connection) {
  return migrate_columns(connection, "schema_projection_state", PROJECTION_STATE_COLUMNS);
}

// Gives a project to each take that has none but carries some name or path. Takes are handled from
// the oldest start on, so of two takes with the same new path the earlier one creates the project
// and the later one finds it.
MigrationResult backfill_projects(sqlite::Connection& connection) {
  std::vector<Candidate> candidates;
  {
    // The rows are read in full and the query closed before any take is linked, because linking
    // changes project_id, the column this query filters on. TRIM here lets "0" through while clean
    // drops it, so a take with nothing but "0" gets a project of its own under the fixed title.
    auto query = connection.prepare(
        "SELECT id, project_name, project_path, display_name, started_at_ms, created_at_ms FROM sessions "
        "WHERE project_id IS NULL AND ((project_name IS NOT NULL AND TRIM(project_name) != '') "
        "OR (project_path IS NOT NULL AND TRIM(project_path) != '') "
        "OR (display_name IS NOT NULL AND TRIM(display_name) != '')) ORDER BY started_at_ms ASC");
    if (!query) return std::unexpected(query.error());
    while (true) {
      auto row = query->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      candidates.push_back({query->text(0), query->opt_text(1), query->opt_text(2), query->opt_text(3),
                            query->int64(4), query->int64(5)});
    }
  }
  for (const auto& take : candidates) {
    if (auto done = attach_to_project(connection, take); !done) return done;
  }
  return {};
}

}  // namespace tavrin::storage

/*
 * Keeps the projects table: creating, renaming, archiving, restoring, importing and linking
 * projects, and storing the facts of their folders. Listing merges three sources: the project row,
 * its joined folder facts, and the saved takes grouped by project id. Archiving sets a timestamp
 * and restoring clears it, so the row and its id stay in place. The updates look at the number of
 * changed rows to tell an unknown or unsuitable project from success. Linking a project to another
 * folder drops the stored facts until they are saved again.
 */
#include "library/project_store.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "capture/take_reader.hpp"
#include "capture/take_store.hpp"
#include "core/unicode_text.hpp"
#include "store/project_keys.hpp"

namespace tavrin::storage {
namespace {

using Void = std::expected<void, std::string>;

// Returns the bare `std::unexpected`, which converts to the result type of each caller, whether
// that carries a path or nothing.
std::unexpected<std::string> not_found(std::string_view project_id) {
  return std::unexpected(fmt::format("Project not found: {}", project_id));
}

constexpr const char* INSERT_PROJECT =
    "INSERT INTO projects (\n"
    "id, display_name, ableton_name, ableton_path,\n"
    "archived_at_ms, created_at_ms, updated_at_ms\n"
    ")\n"
    "VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6)";

// Projects made and touched in the same millisecond (a set switch files both sets at once) list
// the later made first, never in whatever order the query happens to return them.
constexpr const char* LIST_PROJECTS =
    "SELECT projects.id, projects.display_name, projects.ableton_name, projects.ableton_path,\n"
    "projects.archived_at_ms, projects.created_at_ms, projects.updated_at_ms,\n"
    "project_folder_metadata.created_at_ms, project_folder_metadata.modified_at_ms,\n"
    "project_folder_metadata.latest_file_modified_at_ms, project_folder_metadata.file_count,\n"
    "project_folder_metadata.total_size_bytes, project_folder_metadata.als_file_count,\n"
    "project_folder_metadata.audio_file_count, project_folder_metadata.scanned_at_ms\n"
    "FROM projects\n"
    "LEFT JOIN project_folder_metadata ON project_folder_metadata.project_id = projects.id\n"
    "WHERE (?1 = 1 OR projects.archived_at_ms IS NULL)\n"
    "ORDER BY projects.updated_at_ms DESC, projects.created_at_ms DESC, projects.rowid DESC";

// NULL stays none instead of becoming 0. For `archived_at_ms` that difference is what separates an
// active project from an archived one.
std::optional<uint64_t> opt_unsigned(const sqlite::Statement& row, int column) {
  auto value = row.opt_int64(column);
  if (!value) return std::nullopt;
  return stored_unsigned(*value);
}

// For fields that have no "unknown" state: NULL reads as 0.
uint64_t count_or_zero(const sqlite::Statement& row, int column) { return opt_unsigned(row, column).value_or(0); }

// Indexes follow the SELECT list of LIST_PROJECTS: 0 to 6 come from the project, 7 to 14 from its
// folder facts. A column added in the middle shifts every index after it.
SavedProject read_project_row(const sqlite::Statement& row) {
  SavedProject project;
  project.id = row.text(0);
  // Cleaned on reading as well, because `import_projects` stores names that are trimmed but may
  // still end in a slash.
  project.display_name = clean_display_name(row.text(1));
  project.ableton_name = row.opt_text(2);
  project.ableton_path = row.opt_text(3);
  project.archived_at_ms = opt_unsigned(row, 4);
  project.created_at_ms = count_or_zero(row, 5);
  project.updated_at_ms = count_or_zero(row, 6);
  // The LEFT JOIN fills columns 7 to 14 with NULL when a project has no facts. The scan time is
  // the one to test because `save_project_folder_metadata` always binds a value for it, while the
  // dates in 7 to 9 may be NULL in a real row.
  if (!row.is_null(14)) {
    ProjectFolderMetadata facts;
    facts.created_at_ms = opt_unsigned(row, 7);
    facts.modified_at_ms = opt_unsigned(row, 8);
    facts.latest_file_modified_at_ms = opt_unsigned(row, 9);
    facts.file_count = count_or_zero(row, 10);
    facts.total_size_bytes = count_or_zero(row, 11);
    facts.als_file_count = count_or_zero(row, 12);
    facts.audio_file_count = count_or_zero(row, 13);
    facts.scanned_at_ms = count_or_zero(row, 14);
    project.folder_metadata = facts;
  }
  return project;
}

// Orders the takes by start, newest first, and derives the project's counts and recency from them.
// The vector is moved into the project last, since the lines before still read it.
void attach_captures(SavedProject& project, std::vector<SavedSessionMetadata> captures) {
  std::stable_sort(captures.begin(), captures.end(),
                   [](const auto& a, const auto& b) { return a.started_at_ms > b.started_at_ms; });
  project.capture_count = captures.size();
  // A take without an end time counts as active.
  project.active_capture_count = static_cast<uint64_t>(
      std::count_if(captures.begin(), captures.end(), [](const auto& take) { return !take.ended_at_ms; }));
  // The project's own time is used only when it has no takes. With a project time of 900 and takes
  // last updated at 300 and 700, the result is 700, not 900.
  project.last_updated_at_ms = project.updated_at_ms;
  if (!captures.empty()) {
    // Searched separately because the list is sorted by start time, and the take started last need
    // not be the one updated last.
    project.last_updated_at_ms =
        std::max_element(captures.begin(), captures.end(), [](const auto& a, const auto& b) {
          return a.last_updated_at_ms < b.last_updated_at_ms;
        })->last_updated_at_ms;
  }
  project.captures = std::move(captures);
}

}  // namespace

// Used by create and rename before storing, and by the row reader. Slashes are removed from the
// end only, so "/Song" keeps its first character.
std::string clean_display_name(std::string_view name) {
  // Repeated until nothing changes, so a tail such as "/ \ /" goes whole and a name made only of
  // slashes and spaces is empty (a single pass would leave "/ \").
  std::string_view cleaned = unicode_text::trim(name);
  while (true) {
    size_t before = cleaned.size();
    while (!cleaned.empty() && (cleaned.back() == '/' || cleaned.back() == '\\')) cleaned.remove_suffix(1);
    cleaned = unicode_text::trim(cleaned);
    // "Song / /" becomes "Song /" after one pass and "Song" after the second; the third changes
    // nothing and ends the loop. A pass either shortens the text or stops, so the loop always
    // finishes.
    if (cleaned.size() == before) break;
  }
  return std::string(cleaned);
}

// Blank text and "0" both mean no value, also with spaces around them because trimming comes
// first. Callers store the result as NULL.
std::optional<std::string> optional_live_text(std::string_view text) {
  auto trimmed = unicode_text::trim(text);
  if (trimmed.empty() || trimmed == "0") return std::nullopt;
  return std::string(trimmed);
}

// Loads the takes first and groups them by project, so each project row needs one map lookup
// instead of a query of its own. Any failure on either side returns an error and no partial list.
std::expected<std::vector<SavedProject>, std::string> list_projects(const StorageState& state, bool include_archived) {
  auto takes = saved_session_metadata(state, std::nullopt);
  if (!takes) return std::unexpected(takes.error());
  std::map<std::string, std::vector<SavedSessionMetadata>, std::less<>> by_project;
  for (auto& take : *takes) {
    // Takes that belong to no project are left out of the listing.
    if (take.project_id) by_project[*take.project_id].push_back(std::move(take));
  }

  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto query = connection->prepare(LIST_PROJECTS);
  if (!query) return std::unexpected("Failed to prepare projects query: " + query.error());
  // With 1 the WHERE accepts every row; with 0 it keeps those whose archive time is NULL.
  query->bind(1, include_archived ? 1 : 0);
  std::vector<SavedProject> projects;
  // Only affects the error text: a failure on the first step means the query could not run, a
  // later one that reading broke off between rows.
  bool started = false;
  while (true) {
    auto step = query->step();
    if (!step) return std::unexpected((started ? "Failed to collect project row: " : "Failed to read projects: ") +
                                      step.error());
    started = true;
    if (!*step) break;
    SavedProject project = read_project_row(*query);
    std::vector<SavedSessionMetadata> captures;
    // A project without takes gets an empty list. Groups of archived projects that the query left
    // out simply stay in the map and are dropped with it.
    if (auto group = by_project.find(project.id); group != by_project.end()) {
      captures = std::move(group->second);
      by_project.erase(group);
    }
    attach_captures(project, std::move(captures));
    projects.push_back(std::move(project));
  }
  // Recency follows the newest take, so a rename alone never lifts an old project to the top.
  std::stable_sort(projects.begin(), projects.end(),
                   [](const auto& a, const auto& b) { return a.last_updated_at_ms > b.last_updated_at_ms; });
  // The sort is stable, so projects with equal recency keep the order the query gave them.
  return projects;
}

// The name is cleaned and checked before a connection is opened, so a name such as " / " is
// refused without touching the database.
std::expected<std::string, std::string> create_project(const StorageState& state, std::string_view display_name) {
  std::string name = clean_display_name(display_name);
  if (name.empty()) return std::unexpected(std::string(PROJECT_NAME_EMPTY));
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto id = next_free_clock_id(*connection, IdTable::Projects, "project-", now_ms());
  if (!id) return std::unexpected("Failed to create project: " + id.error());
  // The time comes back together with the id and is used for both timestamps, rather than reading
  // the clock a second time.
  const uint64_t now = id->second;
  auto insert = connection->prepare(INSERT_PROJECT);
  if (!insert) return std::unexpected("Failed to create project: " + insert.error());
  // The Live name and path start as NULL; `set_project_source` fills them in later.
  insert->bind(1, id->first).bind(2, name).bind(3, std::nullopt).bind(4, std::nullopt).bind(5, now).bind(6, now);
  if (auto done = insert->run(); !done) return std::unexpected("Failed to create project: " + done.error());
  return id->first;
}

// The new `updated_at_ms` affects the project's place in the list only while it has no takes,
// because `attach_captures` otherwise takes the time from them.
Void rename_project(const StorageState& state, std::string_view project_id, std::string_view display_name) {
  std::string name = clean_display_name(display_name);
  if (name.empty()) return std::unexpected(std::string(PROJECT_NAME_EMPTY));
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto update = connection->prepare(
      "UPDATE projects\n"
      "SET display_name = ?1, updated_at_ms = ?2\n"
      "WHERE id = ?3");
  if (!update) return std::unexpected("Failed to rename project: " + update.error());
  update->bind(1, name).bind(2, now_ms()).bind(3, project_id);
  if (auto done = update->run(); !done) return std::unexpected("Failed to rename project: " + done.error());
  // SQLite counts matched rows even when the new value equals the old one, so renaming to the same
  // name succeeds and 0 can only mean an unknown id.
  if (connection->changes() == 0) return not_found(project_id);
  return {};
}

Void archive_project(const StorageState& state, std::string_view project_id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // Looks for takes still running before anything is written. An unknown id counts 0 here, passes,
  // and is reported by the update below.
  auto count = connection->prepare(
      "SELECT COUNT(*)\n"
      "FROM sessions\n"
      "WHERE project_id = ?1 AND ended_at_ms IS NULL");
  if (!count) return std::unexpected("Failed to check active captures: " + count.error());
  count->bind(1, project_id);
  auto counted = count->step();
  if (!counted) return std::unexpected("Failed to check active captures: " + counted.error());
  if (*counted && count->int64(0) > 0) return std::unexpected(std::string(STOP_CAPTURE_BEFORE_ARCHIVE));
  // Matches on the id alone, so archiving an archived project succeeds and moves its archive time
  // forward.
  auto update = connection->prepare(
      "UPDATE projects\n"
      "SET archived_at_ms = ?1, updated_at_ms = ?2\n"
      "WHERE id = ?3");
  if (!update) return std::unexpected("Failed to archive project: " + update.error());
  // Read once, so the archive time and the update time are equal.
  const uint64_t now = now_ms();
  update->bind(1, now).bind(2, now).bind(3, project_id);
  if (auto done = update->run(); !done) return std::unexpected("Failed to archive project: " + done.error());
  if (connection->changes() == 0) return not_found(project_id);
  return {};
}

// Reads the project first, then looks for an active project on the same folder, then clears the
// archive time. The first read also separates the two refusals: an id with no row is "not found",
// while an existing active project reaches the last check.
Void unarchive_project(const StorageState& state, std::string_view project_id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  std::optional<std::string> path;
  {
    auto read = connection->prepare("SELECT ableton_path FROM projects WHERE id = ?1");
    if (!read) return not_found(project_id);
    read->bind(1, project_id);
    auto found = read->step();
    if (!found || !*found) return not_found(project_id);
    // Copied out while the row is current; the statement ends with this block, before the update
    // runs.
    path = read->opt_text(0);
  }
  // A project without a folder cannot clash with another, so the check is skipped.
  if (path) {
    auto other = connection->prepare(
        "SELECT display_name\n"
        "FROM projects\n"
        "WHERE ableton_path = ?1 AND archived_at_ms IS NULL AND id != ?2\n"
        "LIMIT 1");
    // A failed check lets the restore go on: it only guards against two projects on one folder.
    if (other) {
      other->bind(1, *path).bind(2, project_id);
      if (auto found = other->step(); found && *found) {
        return std::unexpected(fmt::format(
            "\"{}\" now uses this Ableton folder. Archive or relink it first, then restore this project.",
            other->text(0)));
      }
    }
  }
  auto update = connection->prepare(
      "UPDATE projects\n"
      "SET archived_at_ms = NULL, updated_at_ms = ?1\n"
      "WHERE id = ?2 AND archived_at_ms IS NOT NULL");
  if (!update) return std::unexpected("Failed to restore project: " + update.error());
  update->bind(1, now_ms()).bind(2, project_id);
  if (auto done = update->run(); !done) return std::unexpected("Failed to restore project: " + done.error());
  // The row was found above, so no change here means its archive time was already NULL.
  if (connection->changes() == 0) return std::unexpected(std::string(PROJECT_NOT_ARCHIVED));
  return {};
}

// Takes pairs of name and path and returns how many projects were added. Entries whose path yields
// no key, or whose folder is already taken, are skipped without an error. Rows added before a
// failing entry stay, and a repeated import passes over them by their folder keys.
std::expected<uint64_t, std::string> import_projects(const StorageState& state,
                                                     const std::vector<std::pair<std::string, std::string>>& entries) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  std::set<std::string, std::less<>> keys;
  {
    // Only active projects block an import. A folder held by an archived project can be imported
    // again, and `unarchive_project` then refuses to restore the old one while the new one uses
    // the same path.
    auto existing = connection->prepare(
        "SELECT ableton_path FROM projects\n"
        "WHERE ableton_path IS NOT NULL AND archived_at_ms IS NULL");
    if (!existing) return std::unexpected("Failed to query existing projects: " + existing.error());
    bool started = false;
    while (true) {
      auto step = existing->step();
      if (!step)
        return std::unexpected((started ? "Failed to read project path: " : "Failed to read existing projects: ") +
                               step.error());
      started = true;
      if (!*step) break;
      if (auto key = project_folder_key(existing->text(0))) keys.insert(std::move(*key));
    }
  }
  uint64_t t = now_ms();
  auto insert = connection->prepare(INSERT_PROJECT);
  if (!insert) return std::unexpected("Failed to import project: " + insert.error());
  auto taken = connection->prepare("SELECT 1 FROM projects WHERE id = ?1");
  if (!taken) return std::unexpected("Failed to import project: " + taken.error());
  uint64_t inserted = 0;
  for (const auto& [name, path] : entries) {
    auto key = project_folder_key(path);
    // `keys` also grows during the loop, so a folder listed twice in `entries` is added once,
    // under its first name.
    if (!key || keys.contains(*key)) continue;
    // An id made from the clock never collides: a taken one moves the import to the next millisecond.
    std::string id;
    while (true) {
      // The suffix is the number added so far. At time 1000 the first two ids are "project-1000-0"
      // and "project-1000-1"; if the second is taken, the next try is "project-1001-1".
      id = fmt::format("project-{}-{}", t, inserted);
      taken->reset();
      taken->bind(1, id);
      auto hit = taken->step();
      if (!hit) return std::unexpected("Failed to import project: " + hit.error());
      if (!*hit) break;
      // The later time stays in force for the following entries and is also stored as their
      // creation time, so times never run backwards within one import.
      ++t;
    }
    std::string trimmed(unicode_text::trim(name));
    insert->reset();
    // The trimmed name serves as both display name and Live name. The path is stored as given; its
    // key is used for comparison alone.
    insert->bind(1, id).bind(2, trimmed).bind(3, trimmed).bind(4, path).bind(5, t).bind(6, t);
    if (auto done = insert->run(); !done) return std::unexpected("Failed to import project: " + done.error());
    // Added only after the row was written, so the set describes what the table holds.
    keys.insert(std::move(*key));
    ++inserted;
  }
  return inserted;
}

// Links a project to a Live folder. Passing a blank or "0" as the path stores NULL and so removes
// the link.
Void set_project_source(const StorageState& state, std::string_view project_id, std::string_view ableton_name,
                        std::string_view ableton_path) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto update = connection->prepare(
      "UPDATE projects\n"
      "SET ableton_name = ?1, ableton_path = ?2, updated_at_ms = ?3\n"
      "WHERE id = ?4");
  if (!update) return std::unexpected("Failed to set project source: " + update.error());
  update->bind(1, optional_live_text(ableton_name))
      .bind(2, optional_live_text(ableton_path))
      .bind(3, now_ms())
      .bind(4, project_id);
  if (auto done = update->run(); !done) return std::unexpected("Failed to set project source: " + done.error());
  // Returns before the delete below, so an unknown id changes nothing.
  if (connection->changes() == 0) return not_found(project_id);
  // The old folder's facts must never show against the new folder.
  auto clear = connection->prepare("DELETE FROM project_folder_metadata WHERE project_id = ?1");
  if (!clear) return std::unexpected("Failed to clear project folder metadata: " + clear.error());
  // Afterwards the join finds no facts, and the project is listed without folder metadata until a
  // new scan is saved.
  clear->bind(1, project_id);
  if (auto done = clear->run(); !done)
    return std::unexpected("Failed to clear project folder metadata: " + done.error());
  return {};
}

// Three outcomes: an error for a failed read or an unknown id, none for a project without a
// folder, or the stored path.
std::expected<std::optional<std::string>, std::string> project_ableton_path(const StorageState& state,
                                                                            std::string_view project_id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto read = connection->prepare("SELECT ableton_path FROM projects WHERE id = ?1");
  if (!read) return std::unexpected("Failed to read project folder: " + read.error());
  read->bind(1, project_id);
  auto found = read->step();
  if (!found) return std::unexpected("Failed to read project folder: " + found.error());
  if (!*found) return not_found(project_id);
  // A NULL path is a successful answer here, unlike the missing row above.
  return read->opt_text(0);
}

// Keeps one row of facts per project, and each save replaces the whole set. A date the new scan
// could not find overwrites the old one with NULL, so facts of two scans never mix.
Void save_project_folder_metadata(const StorageState& state, std::string_view project_id,
                                  const ProjectFolderMetadata& facts) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // ON CONFLICT needs a unique constraint on `project_id`; without one SQLite rejects the
  // statement when it is prepared.
  auto upsert = connection->prepare(
      "INSERT INTO project_folder_metadata (\n"
      "project_id, created_at_ms, modified_at_ms, latest_file_modified_at_ms,\n"
      "file_count, total_size_bytes, als_file_count, audio_file_count, scanned_at_ms\n"
      ")\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
      "ON CONFLICT(project_id) DO UPDATE SET\n"
      "created_at_ms = excluded.created_at_ms,\n"
      "modified_at_ms = excluded.modified_at_ms,\n"
      "latest_file_modified_at_ms = excluded.latest_file_modified_at_ms,\n"
      "file_count = excluded.file_count,\n"
      "total_size_bytes = excluded.total_size_bytes,\n"
      "als_file_count = excluded.als_file_count,\n"
      "audio_file_count = excluded.audio_file_count,\n"
      "scanned_at_ms = excluded.scanned_at_ms");
  if (!upsert) return std::unexpected("Failed to save project folder metadata: " + upsert.error());
  // Positions follow the column list of the insert. A new fact needs a column, a value, an update
  // line and a bind here, plus its place in LIST_PROJECTS and `read_project_row`.
  upsert->bind(1, project_id)
      .bind(2, facts.created_at_ms)
      .bind(3, facts.modified_at_ms)
      .bind(4, facts.latest_file_modified_at_ms)
      .bind(5, facts.file_count)
      .bind(6, facts.total_size_bytes)
      .bind(7, facts.als_file_count)
      .bind(8, facts.audio_file_count)
      .bind(9, facts.scanned_at_ms);
  if (auto done = upsert->run(); !done)
    return std::unexpected("Failed to save project folder metadata: " + done.error());
  return {};
}

}  // namespace tavrin::storage

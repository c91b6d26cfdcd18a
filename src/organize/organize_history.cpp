/*
 * Moves a project's takes in the library's database to a newly created project once its sets have
 * a new place, and undoes that move later. Going forward, each change is written to
 * organize_history under a run id and project index, in the same transaction as the change itself.
 * The undo reads those rows back, restores takes and archived projects from them, deletes the
 * created project and finally the rows. Paths are matched through file_key and project_folder_key
 * instead of as raw text. The small SQL helpers expect the caller to hold the open transaction.
 */
#include "organize/organize_history.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "core/unicode_text.hpp"
#include "sets/file_references.hpp"
#include "store/project_keys.hpp"

namespace tavrin::storage::organize {
namespace {

std::unexpected<std::string> failed(std::string_view what, const std::string& error) {
  return std::unexpected(fmt::format("{}{}", what, error));
}

// A backslash counts as well, so a path written in Windows style splits the same way on a system
// whose own separator is only the slash.
bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Adds one row through the caller's connection, so the row is committed or dropped together with
// the change it describes. The statement is cached because a move writes a row for every set and
// every moved take.
Result Entry::write(sqlite::Connection& transaction) const {
  constexpr std::string_view what = "Failed to record the organize history: ";
  auto insert = transaction.prepare_cached(
      "INSERT INTO organize_history (run_id, project_index, kind, target_id, old_project_id, old_path, "
      "old_project_path, new_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert) return failed(what, insert.error());
  insert->bind(1, run_id).bind(2, project_index).bind(3, kind).bind(4, target_id).bind(5, old_project_id);
  insert->bind(6, old_path).bind(7, old_project_path).bind(8, new_path);
  if (auto done = insert->run(); !done) return failed(what, done.error());
  return {};
}

// Returns the rows in the order they were written (rowid order). The undo relies on this: its
// "first set" and its tie-break between projects both follow that order.
std::expected<std::vector<Record>, std::string> read_records(sqlite::Connection& transaction, std::string_view run_id,
                                                             uint64_t project_index) {
  constexpr std::string_view what = "Failed to read the organize history: ";
  auto select = transaction.prepare(
      "SELECT kind, target_id, old_project_id, old_path, old_project_path, new_path FROM organize_history "
      "WHERE run_id = ?1 AND project_index = ?2 ORDER BY rowid");
  if (!select) return failed(what, select.error());
  select->bind(1, run_id).bind(2, project_index);
  std::vector<Record> records;
  while (true) {
    // A step has three outcomes: an error, false once the rows have run out, or true with a row to
    // read. No matching rows gives an empty list, not an error.
    auto row = select->step();
    if (!row) return failed(what, row.error());
    if (!*row) return records;
    // Columns count from 0 here while parameters count from 1, and the values fill Record by
    // position, so the SELECT list and Record's fields must keep the same order.
    records.push_back({select->text(0), select->opt_text(1), select->opt_text(2), select->opt_text(3),
                       select->opt_text(4), select->opt_text(5)});
  }
}

// Reads the whole table, because the callers match paths by a key computed in C++ that the SQL
// can't filter on. The finished list also lets them update sessions while they loop, with no
// SELECT still open on that table.
std::expected<std::vector<SessionPaths>, std::string> read_sessions(sqlite::Connection& transaction) {
  constexpr std::string_view what = "Failed to read captures: ";
  auto select = transaction.prepare("SELECT id, project_id, als_path, project_path FROM sessions");
  if (!select) return failed(what, select.error());
  std::vector<SessionPaths> sessions;
  while (true) {
    auto row = select->step();
    if (!row) return failed(what, row.error());
    if (!*row) return sessions;
    sessions.push_back({select->text(0), select->opt_text(1), select->opt_text(2), select->opt_text(3)});
  }
}

// Rows without a path are left out in the SQL, so the second column can be read as plain text.
// Archived projects are included.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> project_paths(
    sqlite::Connection& transaction, std::string_view excluded_project_id) {
  constexpr std::string_view what = "Failed to read projects: ";
  auto select = transaction.prepare("SELECT id, ableton_path FROM projects WHERE ableton_path IS NOT NULL AND id != ?1");
  if (!select) return failed(what, select.error());
  select->bind(1, excluded_project_id);
  std::vector<std::pair<std::string, std::string>> paths;
  while (true) {
    auto row = select->step();
    if (!row) return failed(what, row.error());
    if (!*row) return paths;
    paths.emplace_back(select->text(0), select->text(1));
  }
}

// Finds the project whose folder is the one the set used to lie in, by comparing folder keys. None
// when there is no set row, no old path, no parent, no key or no match. Should several projects
// share the folder, the first row the query yields wins.
std::expected<std::optional<std::string>, std::string> project_for_folder_of(sqlite::Connection& transaction,
                                                                            const Record* set_row,
                                                                            std::string_view excluded_project_id) {
  if (!set_row || !set_row->old_path) return std::nullopt;
  auto parent = parent_of(*set_row->old_path);
  if (!parent) return std::nullopt;
  auto key = project_folder_key(*parent);
  if (!key) return std::nullopt;
  auto projects = project_paths(transaction, excluded_project_id);
  if (!projects) return std::unexpected(projects.error());
  for (auto& [id, path] : *projects)
    if (project_folder_key(path) == key) return std::move(id);
  return std::nullopt;
}

// Works on the text alone: "/music/Song/a.als" gives "/music/Song", and "/music/Song/" gives
// "/music" because trailing separators go first. "a.als" has no separator and "/a.als" has its
// last one at 0, so both give none; the root is never returned as a parent.
std::optional<std::string> parent_of(std::string_view path) {
  std::string_view trimmed = unicode_text::trim(path);
  while (!trimmed.empty() && is_separator(trimmed.back())) trimmed.remove_suffix(1);
  size_t last = trimmed.find_last_of("/\\");
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  return std::string(trimmed.substr(0, last));
}

// Accepts a set path or a folder path: "/music/Song/a.ALS" gives "/music/Song", while
// "/music/Song" comes back as it is. A bare "a.als" has no parent and is returned unchanged.
std::string folder_of(std::string_view path) {
  std::string_view trimmed = unicode_text::trim(path);
  // The unsigned char parameter matters: the last four bytes may be part of a UTF-8 character, and
  // std::tolower is undefined for negative values other than EOF.
  auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
  // Without this check, size() - 4 would wrap around for a shorter path and substr would throw.
  if (trimmed.size() >= 4) {
    std::string tail(trimmed.substr(trimmed.size() - 4));
    std::transform(tail.begin(), tail.end(), tail.begin(), lower);
    if (tail == ".als")
      if (auto parent = parent_of(trimmed)) return *parent;
  }
  return std::string(trimmed);
}

}  // namespace tavrin::storage::organize

namespace tavrin::storage {
namespace {

using organize::Record;
using Void = std::expected<void, std::string>;

std::unexpected<std::string> failed(std::string_view what, const std::string& error) {
  return std::unexpected(fmt::format("{}{}", what, error));
}

// Runs one statement with its parameters already bound by `bind`; failures get `what` in front.
template <class Bind>
Void run(sqlite::Connection& db, std::string_view sql, std::string_view what, Bind bind) {
  auto statement = db.prepare(sql);
  if (!statement) return failed(what, statement.error());
  // Runs only after the statement was prepared, so the callbacks may bind without checking it.
  bind(*statement);
  if (auto done = statement->run(); !done) return failed(what, done.error());
  return {};
}

// "project-{t}-organized-{index}" at the first millisecond from t that no project holds.
std::expected<std::string, std::string> organized_project_id(sqlite::Connection& db, uint64_t t, uint64_t index) {
  // With t = 1700000000000 and index 2 the first try is "project-1700000000000-organized-2"; if a
  // project has that id, the next try uses 1700000000001.
  constexpr std::string_view what = "Failed to create the organized project: ";
  auto lookup = db.prepare("SELECT 1 FROM projects WHERE id = ?1");
  if (!lookup) return failed(what, lookup.error());
  for (;; ++t) {
    std::string id = fmt::format("project-{}-organized-{}", t, index);
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before the bind on each pass; on the first pass it changes nothing.
    lookup->reset();
    lookup->bind(1, id);
    auto taken = lookup->step();
    if (!taken) return failed(what, taken.error());
    if (!*taken) return id;
  }
}

// The step's own result is the answer: true when a row was found. Errors carry no prefix here; the
// caller adds its own.
std::expected<bool, std::string> project_exists(sqlite::Connection& db, std::string_view id) {
  auto lookup = db.prepare_cached("SELECT 1 FROM projects WHERE id = ?1");
  if (!lookup) return std::unexpected(lookup.error());
  lookup->bind(1, id);
  return lookup->step();
}

// Keeps the order of first appearance, which becomes the order in which projects are checked and
// archived.
void add_unique(std::vector<std::string>& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

// The map must be filled with file_key keys, since the path is turned into one before the search.
// None means no path or no moved set, and repoint_session then leaves the stored path alone.
std::optional<std::string> lookup_key(const std::unordered_map<std::string, std::string>& map,
                                      const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  auto found = map.find(organize::file_key(*path));
  if (found == map.end()) return std::nullopt;
  return found->second;
}

// Archives a candidate the move left without a set at the top of its folder and without an open
// take; true when it was archived.
std::expected<bool, std::string> archive_if_emptied(sqlite::Connection& db, const std::string& id, uint64_t now) {
  auto select = db.prepare("SELECT ableton_path, archived_at_ms FROM projects WHERE id = ?1");
  if (!select) return failed("Failed to read a project: ", select.error());
  select->bind(1, id);
  auto row = select->step();
  if (!row) return failed("Failed to read a project: ", row.error());
  if (!*row) return false;
  auto path = select->opt_text(0);
  // A project that is already archived is passed over, so it gets no "archived" row and the undo
  // won't un-archive something this run didn't archive.
  if (!path || !select->is_null(1)) return false;
  // The stored path may name a set or a folder; folder_of reduces both to the folder.
  if (!organize_projects::top_level_sets(organize::folder_of(*path)).empty()) return false;

  // The moved takes point at the new project by now, so an open take counts here only if it stayed
  // behind with this project.
  auto open = db.prepare("SELECT COUNT(*) FROM sessions WHERE project_id = ?1 AND ended_at_ms IS NULL");
  if (!open) return failed("Failed to check active captures: ", open.error());
  open->bind(1, id);
  auto counted = open->step();
  if (!counted) return failed("Failed to check active captures: ", counted.error());
  if (*counted && open->int64(0) > 0) return false;

  // Parameter 1 is used twice, so both timestamps get the same value.
  if (auto archived = run(db, "UPDATE projects SET archived_at_ms = ?1, updated_at_ms = ?1 WHERE id = ?2",
                          "Failed to archive a project: ", [&](auto& s) { s.bind(1, now).bind(2, id); });
      !archived)
    return std::unexpected(archived.error());
  return true;
}

// Points a take at a project; each path found replaces the take's, an absent one keeps it.
Void repoint_session(sqlite::Connection& db, std::string_view what, const std::string& id,
                     const std::optional<std::string>& project, const std::optional<std::string>& als_path,
                     const std::optional<std::string>& project_path) {
  // Only the paths go through COALESCE. An empty project is stored as NULL and takes the session
  // out of any project.
  return run(db,
             "UPDATE sessions SET project_id = ?1, als_path = COALESCE(?2, als_path), "
             "project_path = COALESCE(?3, project_path) WHERE id = ?4",
             what, [&](auto& s) { s.bind(1, project).bind(2, als_path).bind(3, project_path).bind(4, id); });
}

// Gives a recorded take its recorded place back, unless it left the created project since.
Void give_back_session(sqlite::Connection& db, const Record& row, const std::optional<std::string>& project,
                       const std::string& created_id) {
  // Unlike repoint_session, this writes the recorded paths even when they are NULL, to bring back
  // the exact former state. A take that has left the created project matches no row, and that
  // still counts as success.
  return run(db,
             "UPDATE sessions SET project_id = ?1, als_path = ?2, project_path = ?3 WHERE id = ?4 AND project_id = ?5",
             "Failed to restore a capture: ", [&](auto& s) {
               s.bind(1, project).bind(2, row.old_path).bind(3, row.old_project_path);
               s.bind(4, row.target_id).bind(5, created_id);
             });
}

}  // namespace

// Creates the project, records the sets, moves the takes, then archives projects left empty. The
// order matters: the takes need the new project's id, and the archive check must see them already
// moved. An error on the way returns before the commit, so the steps stand or fall together.
Void move_organized_history(const StorageState& state, std::string_view run_id, uint64_t project_index,
                            std::string_view song_name, std::string_view project_folder,
                            const std::vector<SetMove>& sets) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto& db = *connection;
  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction) return failed("Failed to start the history move: ", transaction.error());

  {
    // The "created" row is committed together with the rest of the move, so finding it means the
    // whole move is done and a repeated call for the same run and index can succeed without doing
    // anything.
    auto created = db.prepare("SELECT target_id FROM organize_history WHERE run_id = ?1 AND project_index = ?2 AND kind = ?3");
    if (!created) return failed("Failed to read the organize history: ", created.error());
    created->bind(1, run_id).bind(2, project_index).bind(3, "created");
    auto found = created->step();
    if (!found) return failed("Failed to read the organize history: ", found.error());
    if (*found) return {};  // already recorded
  }

  // One reading of the clock serves the id, the new project's dates and the archive dates.
  uint64_t now = now_ms();
  auto project_id = organized_project_id(db, now, project_index);
  if (!project_id) return std::unexpected(project_id.error());
  std::string name(unicode_text::trim(song_name));
  if (auto inserted = run(db,
                          "INSERT INTO projects (id, display_name, ableton_name, ableton_path, archived_at_ms, "
                          "created_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6)",
                          "Failed to create the organized project: ",
                          [&](auto& s) { s.bind(1, *project_id).bind(2, name).bind(3, name).bind(4, project_folder).bind(5, now).bind(6, now); });
      !inserted)
    return inserted;
  const std::string& new_id = *project_id;
  // The undo finds the created project through this row's target_id; without the row it would take
  // the move as never made. Entry's fields run in another order than the table's columns: kind
  // comes before the index here.
  if (auto written = organize::Entry{run_id, "created", project_index, new_id}.write(db); !written) return written;

  std::unordered_map<std::string, std::string> new_path_of;
  // If two entries share a key, the later one decides the new path.
  for (const auto& [from, to] : sets) new_path_of[organize::file_key(from)] = to;
  for (const auto& [from, to] : sets) {
    organize::Entry row{run_id, "set", project_index};
    row.old_path = from;
    row.new_path = to;
    if (auto written = row.write(db); !written) return written;
  }

  auto sessions = organize::read_sessions(db);
  if (!sessions) return std::unexpected(sessions.error());
  std::vector<std::string> candidates;
  for (const auto& session : *sessions) {
    auto new_als = lookup_key(new_path_of, session.als_path);
    auto new_project_path = lookup_key(new_path_of, session.project_path);
    // The set path decides when the take has one; the project path counts only without it. A take
    // whose als_path isn't among the moved sets therefore stays, even if its project_path matches.
    bool moves = session.als_path ? new_als.has_value() : new_project_path.has_value();
    if (!moves) continue;
    // The row takes the values read before the update below, which are what the undo puts back.
    organize::Entry row{run_id, "session", project_index, session.id};
    row.old_project_id = session.project_id;
    row.old_path = session.als_path;
    row.old_project_path = session.project_path;
    if (auto written = row.write(db); !written) return written;
    if (auto updated = repoint_session(db, "Failed to move a capture: ", session.id, new_id, new_als, new_project_path);
        !updated)
      return updated;
    if (session.project_id) add_unique(candidates, *session.project_id);
  }

  std::vector<std::string> emptied_folders;
  // Folders that at least one set has left. Whether one is really without sets is decided later by
  // archive_if_emptied.
  for (const auto& [from, to] : sets)
    if (auto parent = organize::parent_of(from))
      if (auto key = project_folder_key(*parent)) emptied_folders.push_back(*key);
  // The takes' former projects are candidates already; this adds projects of those folders that
  // had no take among the moved ones. The new project is excluded so that it can't be archived
  // itself.
  auto projects = organize::project_paths(db, new_id);
  if (!projects) return std::unexpected(projects.error());
  for (const auto& [id, path] : *projects) {
    auto key = project_folder_key(path);
    if (key && std::find(emptied_folders.begin(), emptied_folders.end(), *key) != emptied_folders.end())
      add_unique(candidates, id);
  }

  for (const auto& id : candidates) {
    auto archived = archive_if_emptied(db, id, now);
    if (!archived) return std::unexpected(archived.error());
    // Recorded only when this call did the archiving; a candidate that stays active leaves no row.
    if (*archived)
      if (auto written = organize::Entry{run_id, "archived", project_index, id}.write(db); !written) return written;
  }

  if (auto committed = transaction->commit(); !committed) return failed("Failed to save the history move: ", committed.error());
  return {};
}

// Reverses the recorded move in one transaction: recorded takes first, then a fallback project for
// what has no recorded home, then later takes, archived projects and planner tasks. The created
// project is deleted after everything that pointed to it was moved or removed.
Void restore_organized_history(const StorageState& state, std::string_view run_id, uint64_t project_index) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto& db = *connection;
  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction) return failed("Failed to start the history undo: ", transaction.error());

  auto records = organize::read_records(db, run_id, project_index);
  if (!records) return std::unexpected(records.error());
  auto created = std::find_if(records->begin(), records->end(), [](const Record& r) { return r.kind == "created"; });
  // No "created" row means nothing to undo, which is a success. A second undo ends here too, as
  // the first one deleted the rows.
  if (created == records->end() || !created->target_id) return {};
  const std::string created_id = *created->target_id;

  // Recorded takes go back first. A take whose former project is gone can't go back to it (its
  // project must exist): it is restored with the later takes instead.
  std::map<std::string, size_t> counts;
  // Former projects in the order first met, so that a tie in the counts is settled by the records
  // and not by the map's sorting.
  std::vector<std::string> order;
  std::vector<const Record*> orphans;
  for (const auto& row : *records) {
    if (row.kind != "session") continue;
    if (row.old_project_id) {
      auto exists = project_exists(db, *row.old_project_id);
      if (!exists) return failed("Failed to restore a capture: ", exists.error());
      if (!*exists) {
        // The pointer stays valid because records isn't changed after it was read.
        orphans.push_back(&row);
        continue;
      }
      // The count is compared before it is raised, so a project enters the order once, at its
      // first take. A take that had no project skips this and goes back to having none.
      if (counts[*row.old_project_id]++ == 0) order.push_back(*row.old_project_id);
    }
    if (auto restored = give_back_session(db, row, row.old_project_id, created_id); !restored) return restored;
  }

  std::optional<std::string> fallback;
  size_t best = 0;
  for (const auto& id : order)
    if (counts[id] > best) {
      best = counts[id];
      fallback = id;
    }
  // No take could name a surviving project, so the project of the first set's old folder is used.
  // That may be none as well, and then the takes and tasks below end up with a NULL project.
  if (!fallback) {
    auto first_set = std::find_if(records->begin(), records->end(), [](const Record& r) { return r.kind == "set"; });
    auto found = organize::project_for_folder_of(db, first_set == records->end() ? nullptr : &*first_set, created_id);
    if (!found) return std::unexpected(found.error());
    fallback = std::move(*found);
  }

  // Orphans keep their recorded paths and differ only in the project, which is why they had to
  // wait until the fallback was known.
  for (const Record* row : orphans)
    if (auto restored = give_back_session(db, *row, fallback, created_id); !restored) return restored;

  std::unordered_map<std::string, std::string> old_path_of;
  // The forward map turned round: the key is the set's new place, the value its old one.
  for (const auto& row : *records)
    if (row.kind == "set" && row.old_path && row.new_path) old_path_of[organize::file_key(*row.new_path)] = *row.old_path;
  // Read again after the recorded takes went back, so the sessions still on the created project
  // are those added to it since the move.
  auto sessions = organize::read_sessions(db);
  if (!sessions) return std::unexpected(sessions.error());
  for (const auto& session : *sessions) {
    if (session.project_id != created_id) continue;
    auto old_als = lookup_key(old_path_of, session.als_path);
    auto old_project_path = lookup_key(old_path_of, session.project_path);
    // These takes have no recorded paths, so their present ones are translated: a path to a moved
    // set becomes its old path, and any other path stays.
    if (auto restored =
            repoint_session(db, "Failed to restore a later capture: ", session.id, fallback, old_als, old_project_path);
        !restored)
      return restored;
  }

  uint64_t now = now_ms();
  for (const auto& row : *records) {
    if (row.kind != "archived") continue;
    // The condition leaves a project that was un-archived in the meantime untouched, its update
    // time included.
    if (auto restored = run(db,
                            "UPDATE projects SET archived_at_ms = NULL, updated_at_ms = ?1 WHERE id = ?2 AND "
                            "archived_at_ms IS NOT NULL",
                            "Failed to un-archive a project: ", [&](auto& s) { s.bind(1, now).bind(2, row.target_id); });
        !restored)
      return restored;
  }
  // The tasks follow the fallback project so that they outlive the created one, which is about to
  // be deleted.
  if (auto moved = run(db, "UPDATE planner_tasks SET project_id = ?1 WHERE project_id = ?2",
                       "Failed to move planner tasks back: ", [&](auto& s) { s.bind(1, fallback).bind(2, created_id); });
      !moved)
    return moved;
  // These rows are dropped instead of being handed to the fallback project.
  if (auto cleared = run(db, "DELETE FROM project_folder_metadata WHERE project_id = ?1", "Failed to clear folder facts: ",
                         [&](auto& s) { s.bind(1, created_id); });
      !cleared)
    return cleared;
  if (auto removed = run(db, "DELETE FROM projects WHERE id = ?1", "Failed to remove the organized project: ",
                         [&](auto& s) { s.bind(1, created_id); });
      !removed)
    return removed;
  // With these rows gone, the same run and index could be recorded afresh, since the check for a
  // "created" row finds nothing.
  if (auto cleared = run(db, "DELETE FROM organize_history WHERE run_id = ?1 AND project_index = ?2",
                         "Failed to clear the organize history: ",
                         [&](auto& s) { s.bind(1, run_id).bind(2, project_index); });
      !cleared)
    return cleared;
  if (auto committed = transaction->commit(); !committed) return failed("Failed to save the history undo: ", committed.error());
  return {};
}

}  // namespace tavrin::storage

namespace tavrin::organize_execute {

// Reduces the plan's sets to pairs of old and new path. The sets' old paths are what the library's
// stored paths are matched against.
std::expected<void, std::string> LibraryHistory::move_history(std::string_view run_id, uint64_t index,
                                                              const organize_plan::PlannedProject& project) {
  std::vector<storage::SetMove> sets;
  sets.reserve(project.sets.size());
  for (const auto& set : project.sets) sets.emplace_back(set.from, set.to);
  return storage::move_organized_history(storage_, run_id, index, project.name, project.folder, sets);
}

// The run id and index must be the ones given to move_history, as the recorded rows are found by
// these two alone.
std::expected<void, std::string> LibraryHistory::restore_history(std::string_view run_id, uint64_t index) {
  return storage::restore_organized_history(storage_, run_id, index);
}

}  // namespace tavrin::organize_execute

namespace tavrin {

organize_execute::LibraryHistory organize_history(Guarded<StorageState>& storage) {
  return organize_execute::LibraryHistory(library_settings(storage));
}

}  // namespace tavrin

/*
 * Ties takes, the rows of `sessions`, to set files through `als_path` and to rows of `projects`
 * through `project_id`. A call that is given a StorageState opens its own connection, runs its
 * statements one by one and returns the first failure as text with the failed step in front. The
 * path decides which take is resumed when a set is opened, and what Live reports later can attach
 * that take to a project by folder, then by name. A take counts as open while `ended_at_ms` is
 * NULL. When adopting or relinking changes `als_path`, the take's projection is marked for
 * rebuilding after the update.
 */
#include "capture/take_links.hpp"

#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "capture/payload_readers.hpp"
#include "capture/saved_records.hpp"
#include "capture/take_rows.hpp"
#include "projection/derived_rows.hpp"
#include "capture/take_store.hpp"
#include "core/unicode_text.hpp"
#include "store/project_keys.hpp"

namespace tavrin::storage {
namespace {

using Void = std::expected<void, std::string>;

using take_rows::as_signed;
using take_rows::open_status;

// A reported set name or path counts only when, trimmed, it is neither empty nor "0".
std::optional<std::string> present_text(const std::optional<std::string>& text) {
  // The trimmed text is what callers store and compare: " My Set " becomes "My Set", while " 0 "
  // and a run of spaces both become none.
  if (!text) return std::nullopt;
  auto trimmed = unicode_text::trim(*text);
  if (trimmed.empty() || trimmed == "0") return std::nullopt;
  return std::string(trimmed);
}

// Walks the bytes once, decoding each sequence as it goes. Bytes 0x80 to 0xC1 cannot start a
// sequence: the first 64 are continuation bytes, and 0xC0 and 0xC1 could only spell values below
// 0x80 in two bytes. Anything above 0xF4 would exceed the last code point. Empty text is valid.
bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    size_t extra;
    char32_t value;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      extra = 1;
      value = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      extra = 2;
      value = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      extra = 3;
      value = byte & 0x07;
    } else {
      return false;
    }
    // `i + extra` is the index of the sequence's last byte, so it must lie inside the text before
    // the loop reads it. The two bytes E2 82 give i = 0, extra = 2 and size 2, and are refused as
    // cut short.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // The bit patterns alone admit values that UTF-8 forbids. E0 80 80 decodes to 0, which is too
    // small for three bytes; ED A0 80 decodes to 0xD800, a surrogate; F4 90 80 80 decodes to
    // 0x110000, past the last code point. Two-byte sequences need no check here, because the lead
    // range starting at 0xC2 already rules out overlong ones.
    if ((extra == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (extra == 3 && (value < 0x10000 || value > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

// Runs on the caller's connection, after the change to `als_path` has been written.
Void mark_projection_stale(sqlite::Connection& connection, std::string_view session_id) {
  return mark_projection_reset(connection, session_id);
}

// Reopens a found take: a scanned one becomes a recorded take that starts now.
std::expected<SessionStatus, std::string> resume_found(sqlite::Connection& connection, const std::string& id,
                                                       int64_t stored_start, const std::string& origin, uint64_t now) {
  // The stored start of a scanned take comes from the set file's modification time, not from any
  // capture, so it is replaced. With a stored start of 1000 and now at 5000, a scanned take starts
  // at 5000 and a recorded one keeps 1000.
  int64_t start = origin == "scanned" ? as_signed(now) : stored_start;
  // Clearing `ended_at_ms` is what reopens the take, since active_session_for_project looks at
  // that column and not at the status. Setting the origin to 'recorded' also means relink_take
  // will no longer absorb this take.
  auto update = connection.prepare(
      "UPDATE sessions SET take_origin = 'recorded', capture_status = 'active', ended_at_ms = NULL, "
      "started_at_ms = ?2 WHERE id = ?1");
  if (!update) return std::unexpected("Failed to resume take: " + update.error());
  update->bind(1, id).bind(2, start);
  if (auto done = update->run(); !done) return std::unexpected("Failed to resume take: " + done.error());
  return open_status(id, stored_unsigned(start));
}

// Creates a recorded open take for a set file; the id takes the next free millisecond.
std::expected<SessionStatus, std::string> create_for_file(sqlite::Connection& connection,
                                                          const std::optional<std::string>& project_id,
                                                          const std::string& path, uint64_t now,
                                                          const char* failure) {
  // The id may get a later millisecond than `now` when that one is taken. The start and creation
  // times below therefore use `id->second` and not `now`, which keeps them equal to the number in
  // the id; session_name compares the two to form its "Session ..." name.
  auto id = next_free_clock_id(connection, IdTable::Sessions, "session-", now);
  if (!id) return std::unexpected(failure + id.error());
  // ?4 fills both `project_path` and `als_path`, and ?5 both the start and the creation time.
  // `project_path` may be overwritten later by what Live reports, while `als_path` stays the
  // anchor by which the take is found again.
  auto insert = connection.prepare(
      "INSERT INTO sessions ( id, project_id, capture_name, capture_status, project_path, als_path, take_origin, "
      "started_at_ms, ended_at_ms, created_at_ms ) VALUES (?1, ?2, ?3, 'active', ?4, ?4, 'recorded', ?5, NULL, ?5)");
  if (!insert) return std::unexpected(failure + insert.error());
  insert->bind(1, id->first).bind(2, project_id).bind(3, take_name_for_path(path)).bind(4, path).bind(5, as_signed(id->second));
  if (auto done = insert->run(); !done) return std::unexpected(failure + done.error());
  return open_status(std::move(id->first), id->second);
}

// Fills gaps only: COALESCE puts the stored value first, so a name or path the project already has
// is never replaced. `updated_at_ms` moves even when nothing was filled, which puts the project at
// the front of the lookups below, as they take the most recently updated match.
Void refresh_project_source(sqlite::Connection& connection, const std::string& project_id,
                            const std::optional<std::string>& name, const std::optional<std::string>& path,
                            const char* failure) {
  auto update = connection.prepare(
      "UPDATE projects SET ableton_name = COALESCE(ableton_name, ?1), ableton_path = COALESCE(ableton_path, ?2), "
      "updated_at_ms = ?3 WHERE id = ?4");
  if (!update) return std::unexpected(failure + update.error());
  update->bind(1, name).bind(2, path).bind(3, as_signed(now_ms())).bind(4, project_id);
  if (auto done = update->run(); !done) return std::unexpected(failure + done.error());
  return {};
}

// The folder key is computed in code and is not a column, so the candidates are read one by one
// and compared here. They come most recently updated first and the first equal key wins. A path
// without a key matches nothing, and stored paths without one are passed over.
std::expected<std::optional<std::string>, std::string> project_by_folder(sqlite::Connection& connection,
                                                                         const std::string& path) {
  auto key = project_folder_key(path);
  if (!key) return std::optional<std::string>{};
  auto query = connection.prepare(
      "SELECT id, ableton_path FROM projects WHERE ableton_path IS NOT NULL AND archived_at_ms IS NULL "
      "ORDER BY updated_at_ms DESC");
  if (!query) return std::unexpected("Failed to query projects: " + query.error());
  // Tells a query that fails on its first step from one that fails part way, for the error text
  // only.
  bool first = true;
  while (true) {
    auto row = query->step();
    if (!row) return std::unexpected((first ? "Failed to read projects: " : "Failed to read project row: ") + row.error());
    first = false;
    if (!*row) return std::optional<std::string>{};
    auto other = project_folder_key(query->text(1));
    if (other && *other == *key) return std::optional<std::string>(query->text(0));
  }
}

// Compares the name exactly, with either the name Live reported or the one shown in the library.
// When several projects share the name, the most recently updated one is taken.
std::expected<std::optional<std::string>, std::string> project_by_name(sqlite::Connection& connection,
                                                                       const std::string& name) {
  auto query = connection.prepare(
      "SELECT id FROM projects WHERE archived_at_ms IS NULL AND (ableton_name = ?1 OR display_name = ?1) "
      "ORDER BY updated_at_ms DESC LIMIT 1");
  if (!query) return std::unexpected("Failed to match project name: " + query.error());
  query->bind(1, name);
  auto row = query->step();
  if (!row) return std::unexpected("Failed to match project name: " + row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(query->text(0));
}

}  // namespace

// Only the last extension is dropped: "/sets/Song.v2.als" gives "Song.v2", and ".als" stays
// ".als". A path that ends in a slash has an empty file name and gives "Take".
std::string take_name_for_path(std::string_view als_path) {
  std::filesystem::path path{std::string(als_path)};
  auto file_name = path.filename().string();
  if (file_name.empty() || file_name == "." || file_name == "..") return "Take";
  // A name that starts with a dot and has no other dot is its own stem.
  std::string stem = file_name;
  auto dot = file_name.rfind('.');
  if (dot != std::string::npos && dot > 0) stem = file_name.substr(0, dot);
  if (!valid_utf8(stem)) return "Take";
  return stem;
}

// Returns false, not an error, when there is nothing to do: the path is blank, the take already
// has a set, or another take holds this one. A take id that does not exist is an error. The anchor
// is only ever set here, never changed; relink_take does that.
std::expected<bool, std::string> adopt_session_als_path(const StorageState& state, std::string_view session_id,
                                                        std::string_view als_path) {
  auto path = unicode_text::trim(als_path);
  if (path.empty()) return false;
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  {
    auto take = connection->prepare("SELECT als_path FROM sessions WHERE id = ?1");
    if (!take) return std::unexpected("Failed to read take for adoption: " + take.error());
    take->bind(1, session_id);
    auto row = take->step();
    if (!row) return std::unexpected("Failed to read take for adoption: " + row.error());
    if (!*row) return std::unexpected(fmt::format("Take not found: {}", session_id));
    // Only NULL means unanchored. An empty string in the column would count as an anchor and be
    // left alone.
    if (!take->is_null(0)) return false;
  }
  {
    // Looks across all projects, unlike the search in relink_take, which stays within the take's
    // own project. The take itself is excluded by id.
    auto held = connection->prepare("SELECT COUNT(*) FROM sessions WHERE als_path = ?1 AND id != ?2");
    if (!held) return std::unexpected("Failed to check for an existing take: " + held.error());
    held->bind(1, path).bind(2, session_id);
    auto row = held->step();
    if (!row) return std::unexpected("Failed to check for an existing take: " + row.error());
    if (*row && held->int64(0) > 0) return false;
  }
  auto update = connection->prepare("UPDATE sessions SET als_path = ?1 WHERE id = ?2");
  if (!update) return std::unexpected("Failed to anchor take: " + update.error());
  update->bind(1, path).bind(2, session_id);
  if (auto done = update->run(); !done) return std::unexpected("Failed to anchor take: " + done.error());
  // The take's projection was built without its set; rebuild it on the next read.
  if (auto stale = mark_projection_stale(*connection, session_id); !stale) return std::unexpected(stale.error());
  return true;
}

// Replaces whatever anchor the take has, so a blank path is an error here and not a quiet no. The
// take's project is read first, because it limits which other take may stand in the way.
Void relink_take(const StorageState& state, std::string_view session_id, std::string_view als_path) {
  auto path = unicode_text::trim(als_path);
  if (path.empty()) return std::unexpected(std::string("No file chosen to relink to."));
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  std::optional<std::string> project_id;
  {
    auto take = connection->prepare("SELECT project_id FROM sessions WHERE id = ?1");
    if (!take) return std::unexpected("Failed to read take: " + take.error());
    take->bind(1, session_id);
    auto row = take->step();
    if (!row) return std::unexpected("Failed to read take: " + row.error());
    if (!*row) return std::unexpected(fmt::format("Take not found: {}", session_id));
    project_id = take->opt_text(0);
  }
  std::optional<std::pair<std::string, std::string>> holder;
  {
    // `IS` and not `=`, because `=` is never true for NULL: a take without a project must still
    // find a holder without one. The COALESCE makes a take with no stored origin count as
    // recorded, so it is never deleted below.
    auto target = connection->prepare(
        "SELECT id, COALESCE(take_origin, 'recorded') FROM sessions WHERE als_path = ?1 AND id != ?2 AND "
        "project_id IS ?3 LIMIT 1");
    if (!target) return std::unexpected("Failed to check relink target: " + target.error());
    target->bind(1, path).bind(2, session_id).bind(3, project_id);
    auto row = target->step();
    if (!row) return std::unexpected("Failed to check relink target: " + row.error());
    if (*row) holder = std::pair{target->text(0), target->text(1)};
  }
  // Only a scanned take gives way, as it stands for a file found in a folder listing and not for a
  // capture. It is deleted before the update, so the two never hold the same path within this
  // project at once.
  if (holder) {
    if (holder->second != "scanned")
      return std::unexpected(
          std::string("That version already has a recorded take. Move or merge isn't supported yet."));
    // Its derived rows go with it: the worker removes those of a take that is gone.
    auto absorb = connection->prepare("DELETE FROM sessions WHERE id = ?1");
    if (!absorb) return std::unexpected("Failed to absorb scanned take: " + absorb.error());
    absorb->bind(1, holder->first);
    if (auto done = absorb->run(); !done) return std::unexpected("Failed to absorb scanned take: " + done.error());
  }
  auto update = connection->prepare("UPDATE sessions SET als_path = ?1 WHERE id = ?2");
  if (!update) return std::unexpected("Failed to relink take: " + update.error());
  update->bind(1, path).bind(2, session_id);
  if (auto done = update->run(); !done) return std::unexpected("Failed to relink take: " + done.error());
  // Zero changed rows means the take vanished after it was read above. The count belongs to the
  // latest write on this connection, so it has to be read before the projection is marked.
  if (connection->changes() == 0) return std::unexpected(fmt::format("Take not found: {}", session_id));
  // The take now stands for another set; its projection must be rebuilt.
  return mark_projection_stale(*connection, session_id);
}

std::expected<std::optional<SessionStatus>, std::string> active_session_for_project(
    const StorageState& state, const std::optional<std::string>& project_id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // The two texts differ in their parameters: the one for takes without a project has no ?1, which
  // is why the bind below depends on `project_id` too.
  auto query = connection->prepare(
      project_id ? "SELECT id, started_at_ms FROM sessions WHERE project_id = ?1 AND ended_at_ms IS NULL "
                   "ORDER BY started_at_ms DESC LIMIT 1"
                 : "SELECT id, started_at_ms FROM sessions WHERE project_id IS NULL AND ended_at_ms IS NULL "
                   "ORDER BY started_at_ms DESC LIMIT 1");
  if (!query) return std::unexpected("Failed to find active take: " + query.error());
  if (project_id) query->bind(1, *project_id);
  auto row = query->step();
  if (!row) return std::unexpected("Failed to find active take: " + row.error());
  if (!*row) return std::optional<SessionStatus>{};
  return std::optional<SessionStatus>(open_status(query->text(0), stored_unsigned(query->int64(1))));
}

// With a path, the newest take anchored to it in the same project is resumed, even one that ended
// long ago, and a new one is created if there is none. Without a path, the choices in order are
// the project's open take, its newest take of any state, and a new take with no anchor.
std::expected<SessionStatus, std::string> activate_take_for_open_file(const StorageState& state,
                                                                      const std::optional<std::string>& project_id,
                                                                      const std::optional<std::string>& als_path) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // One clock reading serves the whole call, whether it becomes the start of a resumed scanned
  // take or the first id tried for a new one.
  uint64_t now = now_ms();

  if (als_path) {
    std::optional<std::tuple<std::string, int64_t, std::string>> found;
    {
      // Several takes can share a path, since start_fresh_session_for_open_file adds a new one
      // without looking for others. The order makes the latest started of them the one that
      // continues.
      auto query = connection->prepare(
          "SELECT id, started_at_ms, COALESCE(take_origin, 'recorded') FROM sessions WHERE als_path = ?1 AND "
          "project_id IS ?2 ORDER BY started_at_ms DESC LIMIT 1");
      if (!query) return std::unexpected("Failed to find take for open file: " + query.error());
      query->bind(1, *als_path).bind(2, project_id);
      auto row = query->step();
      if (!row) return std::unexpected("Failed to find take for open file: " + row.error());
      if (*row) found = std::tuple{query->text(0), query->int64(1), query->text(2)};
    }
    if (found) return resume_found(*connection, std::get<0>(*found), std::get<1>(*found), std::get<2>(*found), now);
    return create_for_file(*connection, project_id, *als_path, now, "Failed to create take for open file: ");
  }

  // An open take is returned as it is, with no write: its start, status and origin stay untouched.
  auto open = active_session_for_project(state, project_id);
  if (!open) return std::unexpected(open.error());
  if (*open) return **open;

  std::optional<std::tuple<std::string, int64_t, std::string>> recent;
  {
    // No open take was found just above, so this normally picks a closed one, recorded or scanned,
    // and resume_found reopens it.
    auto query = connection->prepare(
        "SELECT id, started_at_ms, COALESCE(take_origin, 'recorded') FROM sessions WHERE project_id IS ?1 "
        "ORDER BY started_at_ms DESC LIMIT 1");
    if (!query) return std::unexpected("Failed to find recent take: " + query.error());
    query->bind(1, project_id);
    auto row = query->step();
    if (!row) return std::unexpected("Failed to find recent take: " + row.error());
    if (*row) recent = std::tuple{query->text(0), query->int64(1), query->text(2)};
  }
  if (recent) return resume_found(*connection, std::get<0>(*recent), std::get<1>(*recent), std::get<2>(*recent), now);

  // The row gets no name, path or anchor. With `als_path` left NULL, adopt_session_als_path can
  // still anchor the take once the set is saved, and until a name is stored the reader derives one
  // from the id.
  auto id = next_free_clock_id(*connection, IdTable::Sessions, "session-", now);
  if (!id) return std::unexpected("Failed to create take: " + id.error());
  auto insert = connection->prepare(
      "INSERT INTO sessions ( id, project_id, capture_status, take_origin, started_at_ms, ended_at_ms, "
      "created_at_ms ) VALUES (?1, ?2, 'active', 'recorded', ?3, NULL, ?3)");
  if (!insert) return std::unexpected("Failed to create take: " + insert.error());
  insert->bind(1, id->first).bind(2, project_id).bind(3, as_signed(id->second));
  if (auto done = insert->run(); !done) return std::unexpected("Failed to create take: " + done.error());
  return open_status(std::move(id->first), id->second);
}

// Never resumes: even when a take for this path exists, a second row with the same `als_path` is
// created. That row has the later start, so activate_take_for_open_file will pick it from then on.
// A path that is blank or "0" counts as no path.
std::expected<SessionStatus, std::string> start_fresh_session_for_open_file(
    const StorageState& state, const std::optional<std::string>& project_id, const std::optional<std::string>& als_path) {
  auto path = present_text(als_path);
  if (!path) return start_fresh_session(state);
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  return create_for_file(*connection, project_id, *path, now_ms(), "Failed to create fresh take for open file: ");
}

Void remember_ableton_project(const StorageState& state, std::string_view session_id,
                              const std::optional<std::string>& set_name, const std::optional<std::string>& set_path) {
  // Checked before connecting, so that a report with neither a name nor a path costs no
  // connection. The overload below checks again because it can also be called directly.
  if (!present_text(set_name) && !present_text(set_path)) return {};
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  return remember_ableton_project(*connection, session_id, set_name, set_path);
}

// Stores the report on the take first, then settles the project. A take with a project only has
// that project's gaps filled; otherwise a project is matched or created, and attached last, once
// its row is sure to exist.
Void remember_ableton_project(sqlite::Connection& connection, std::string_view session_id,
                              const std::optional<std::string>& set_name, const std::optional<std::string>& set_path) {
  auto name = present_text(set_name);
  auto path = present_text(set_path);
  if (!name && !path) return {};
  std::optional<std::string> current_project;
  {
    auto query = connection.prepare("SELECT project_id FROM sessions WHERE id = ?1");
    if (!query) return std::unexpected("Failed to read session project: " + query.error());
    query->bind(1, session_id);
    auto row = query->step();
    if (!row) return std::unexpected("Failed to read session project: " + row.error());
    if (*row) current_project = query->opt_text(0);
  }
  {
    // The reported value comes first in each COALESCE, so the newest report wins and a missing
    // part keeps what is stored. This is the reverse of refresh_project_source, where the stored
    // value wins.
    auto update = connection.prepare(
        "UPDATE sessions SET project_name = COALESCE(?1, project_name), project_path = COALESCE(?2, project_path) "
        "WHERE id = ?3");
    if (!update) return std::unexpected("Failed to remember Ableton project: " + update.error());
    update->bind(1, name).bind(2, path).bind(3, session_id);
    if (auto done = update->run(); !done) return std::unexpected("Failed to remember Ableton project: " + done.error());
  }
  // Leaving here keeps a take in its project, even when the reported path would match another one.
  if (current_project)
    return refresh_project_source(connection, *current_project, name, path, "Failed to update project source: ");

  std::optional<std::string> matched;
  // The folder is tried first, and the name only when no path was reported or no folder matched. A
  // report with the name "Song" and no path goes straight to the name lookup.
  if (path) {
    auto by_folder = project_by_folder(connection, *path);
    if (!by_folder) return std::unexpected(by_folder.error());
    matched = std::move(*by_folder);
  }
  if (!matched && name) {
    auto by_name = project_by_name(connection, *name);
    if (!by_name) return std::unexpected(by_name.error());
    matched = std::move(*by_name);
  }
  if (matched) {
    // A project matched by name may have no path yet. Filling it in here lets later reports match
    // it by folder, even after the set is renamed.
    if (auto refreshed = refresh_project_source(connection, *matched, name, path, "Failed to refresh matched project: ");
        !refreshed)
      return refreshed;
  } else {
    // Only the id text is used. The creation time is read from the clock separately, so it need
    // not equal the number in the id.
    auto id = next_free_clock_id(connection, IdTable::Projects, "project-", now_ms());
    if (!id) return std::unexpected("Failed to create detected project: " + id.error());
    uint64_t created = now_ms();
    auto insert = connection.prepare(
        "INSERT INTO projects ( id, display_name, ableton_name, ableton_path, archived_at_ms, created_at_ms, "
        "updated_at_ms ) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6)");
    if (!insert) return std::unexpected("Failed to create detected project: " + insert.error());
    insert->bind(1, id->first)
        .bind(2, fallback_project_display_name(name, path))
        .bind(3, name)
        .bind(4, path)
        .bind(5, as_signed(created))
        .bind(6, as_signed(created));
    if (auto done = insert->run(); !done) return std::unexpected("Failed to create detected project: " + done.error());
    matched = std::move(id->first);
  }
  // The NULL condition keeps a project that was assigned since the read above. In that case no row
  // changes and the call still succeeds.
  auto attach = connection.prepare("UPDATE sessions SET project_id = ?1 WHERE id = ?2 AND project_id IS NULL");
  if (!attach) return std::unexpected("Failed to attach capture to project: " + attach.error());
  attach->bind(1, *matched).bind(2, session_id);
  if (auto done = attach->run(); !done) return std::unexpected("Failed to attach capture to project: " + done.error());
  return {};
}

Void assign_session_to_project(const StorageState& state, std::string_view session_id,
                               const std::optional<std::string>& project_id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // Only a given project is checked, and an archived one is refused just like a missing one.
  // Without a project the update below writes NULL, which needs no check.
  if (project_id) {
    auto check = connection->prepare("SELECT COUNT(*) FROM projects WHERE id = ?1 AND archived_at_ms IS NULL");
    if (!check) return std::unexpected("Failed to check project: " + check.error());
    check->bind(1, *project_id);
    auto row = check->step();
    if (!row) return std::unexpected("Failed to check project: " + row.error());
    if (!*row || check->int64(0) == 0) return std::unexpected(fmt::format("Project not found or archived: {}", *project_id));
  }
  auto update = connection->prepare("UPDATE sessions SET project_id = ?1 WHERE id = ?2");
  if (!update) return std::unexpected("Failed to move capture: " + update.error());
  update->bind(1, project_id).bind(2, session_id);
  if (auto done = update->run(); !done) return std::unexpected("Failed to move capture: " + done.error());
  // The take is not looked up beforehand, so zero changed rows is the only sign that its id does
  // not exist.
  if (connection->changes() == 0) return std::unexpected(fmt::format("Saved session not found: {}", session_id));
  return {};
}

std::expected<uint64_t, std::string> rescan_project_takes(const StorageState& state, std::string_view project_id,
                                                          const std::vector<set_listing::AlsFile>& files) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // The paths the project's takes already hold, compared as exact text. Takes of other projects
  // are not considered, so one file can have a take in each of two projects.
  std::set<std::string> anchored;
  {
    auto query = connection->prepare("SELECT als_path FROM sessions WHERE project_id = ?1 AND als_path IS NOT NULL");
    if (!query) return std::unexpected("Failed to prepare anchored-takes query: " + query.error());
    query->bind(1, project_id);
    bool first = true;
    while (true) {
      auto row = query->step();
      if (!row)
        return std::unexpected((first ? "Failed to read anchored takes: " : "Failed to collect take path: ") + row.error());
      first = false;
      if (!*row) break;
      anchored.insert(query->text(0));
    }
  }

  // Two rescans within one millisecond must not reuse ids: move on to the next free one.
  uint64_t t = now_ms();
  // One `t` must be free for every index, as the whole batch shares it. If take-5000-1 exists, `t`
  // becomes 5001 and all indexes are tried again from 0. An empty file list leaves the loop on the
  // first pass.
  while (true) {
    auto lookup = connection->prepare("SELECT 1 FROM sessions WHERE id = ?1");
    if (!lookup) return std::unexpected("Failed to add scanned take: " + lookup.error());
    bool taken = false;
    for (size_t i = 0; i < files.size() && !taken; ++i) {
      // The statement is reused for each id, and SQLite accepts new bindings only after a reset.
      lookup->reset();
      lookup->bind(1, fmt::format("take-{}-{}", t, i));
      auto row = lookup->step();
      if (!row) return std::unexpected("Failed to add scanned take: " + row.error());
      taken = *row;
    }
    if (!taken) break;
    ++t;
  }

  // ?5 is both start and end, so a scanned take is closed from the moment it is added and is never
  // returned as the active take.
  auto insert = connection->prepare(
      "INSERT INTO sessions ( id, project_id, capture_name, capture_status, als_path, take_origin, started_at_ms, "
      "ended_at_ms, created_at_ms ) VALUES (?1, ?2, ?3, 'scanned', ?4, 'scanned', ?5, ?5, ?6)");
  if (!insert) return std::unexpected("Failed to add scanned take: " + insert.error());
  uint64_t added = 0;
  // The id uses the position in `files` and not the number added. If file 1 of three is already
  // anchored, the new ids end in 0 and 2, which matches the ids probed above.
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    if (anchored.contains(file.path)) continue;
    // A modification time of 0 counts as unknown and is replaced by the time of the scan.
    uint64_t modified = file.modified_ms == 0 ? t : file.modified_ms;
    insert->reset();
    insert->bind(1, fmt::format("take-{}-{}", t, i))
        .bind(2, project_id)
        .bind(3, file.name)
        .bind(4, file.path)
        .bind(5, as_signed(modified))
        .bind(6, as_signed(t));
    if (auto done = insert->run(); !done) return std::unexpected("Failed to add scanned take: " + done.error());
    // Makes a path that is listed twice in `files` yield one take, not two.
    anchored.insert(file.path);
    ++added;
  }
  return added;
}

std::expected<std::vector<std::string>, std::string> captured_set_paths(const StorageState& state) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // One-argument TRIM in SQLite removes spaces only, and it serves just as the filter. Paths come
  // back as stored, so two that differ in a trailing space are both returned. The order is not
  // fixed.
  auto query = connection->prepare(
      "SELECT DISTINCT als_path FROM sessions WHERE als_path IS NOT NULL AND TRIM(als_path) != ''");
  if (!query) return std::unexpected("Failed to read captured sets: " + query.error());
  std::vector<std::string> paths;
  while (true) {
    auto row = query->step();
    if (!row) return std::unexpected("Failed to read captured sets: " + row.error());
    if (!*row) break;
    paths.push_back(query->text(0));
  }
  return paths;
}

}  // namespace tavrin::storage

/*
 * Creates, resumes, ends, renames and deletes the stored rows of takes, and answers small lookups
 * about them. On resuming, the newest take without an end time is measured by its last activity:
 * it is either handed back as the current one, or closed and followed by a fresh take. Closing
 * deletes a take that holds nothing worth keeping and otherwise marks it complete. The operations
 * that take a `StorageState` open their own connection, and failures come back as text, usually
 * prefixed with the step that failed.
 */
#include "capture/take_store.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "capture/event_catalog.hpp"
#include "capture/payload_readers.hpp"
#include "capture/saved_records.hpp"
#include "capture/take_rows.hpp"
#include "core/unicode_text.hpp"

namespace tavrin::storage {
namespace {

using Void = std::expected<void, std::string>;

using take_rows::as_signed;
using take_rows::open_status;

// An id that is already stored keeps its row as it is and the call still succeeds, so saving the
// same start twice does not reset the take. `now` is only the creation time of the row and may
// differ from the start time.
Void insert_started(sqlite::Connection& connection, const std::string& id, uint64_t started_at_ms, uint64_t now) {
  auto insert = connection.prepare(
      "INSERT OR IGNORE INTO sessions ( id, capture_status, started_at_ms, ended_at_ms, created_at_ms ) "
      "VALUES (?1, 'active', ?2, NULL, ?3)");
  if (!insert) return std::unexpected("Failed to save session start: " + insert.error());
  insert->bind(1, id).bind(2, as_signed(started_at_ms)).bind(3, as_signed(now));
  if (auto done = insert->run(); !done) return std::unexpected("Failed to save session start: " + done.error());
  return {};
}

// `label` names the step in the error text; `sql` must take the id of the take as its one
// parameter, because the delete loop binds nothing else.
struct DeleteStep {
  const char* label;
  const char* sql;
};

// Rows that point at others go before the rows they point at, so foreign keys hold throughout.
// The take's figures go before its events: the events' delete trigger then has nothing to count.
// Its derived rows, in a file of their own, are removed by the derived-data worker.
constexpr std::array<DeleteStep, 7> DELETE_STEPS{{
    {"als identity links", "DELETE FROM als_identity_links WHERE session_id = ?1"},
    {"projection resets", "DELETE FROM projection_resets WHERE session_id = ?1"},
    {"take figures", "DELETE FROM take_figures WHERE session_id = ?1"},
    {"events", "DELETE FROM events WHERE session_id = ?1"},
    {"event curation", "DELETE FROM event_curation WHERE session_id = ?1"},
    {"session notes", "DELETE FROM session_notes WHERE session_id = ?1"},
    {"report reflections",
     "DELETE FROM report_reflections WHERE json_valid(capture_ids) AND EXISTS ( SELECT 1 FROM "
     "json_each(report_reflections.capture_ids) WHERE json_each.value = ?1 )"},
}};

}  // namespace

// Counts up from `t` until the id is unused and returns the id with the time it was made from, so
// the two always agree. With "session-1000" and "session-1001" stored, a call with 1000 gives
// "session-1002" and 1002. It only looks: the id is not reserved until the caller inserts a row.
std::expected<std::pair<std::string, uint64_t>, std::string> next_free_clock_id(sqlite::Connection& connection,
                                                                                 IdTable table,
                                                                                 std::string_view prefix,
                                                                                 uint64_t t) {
  // A table name cannot be a bound parameter in SQL, hence one whole statement for each table.
  auto lookup = connection.prepare(table == IdTable::Sessions ? "SELECT 1 FROM sessions WHERE id = ?1"
                                                              : "SELECT 1 FROM projects WHERE id = ?1");
  if (!lookup) return std::unexpected(lookup.error());
  while (true) {
    std::string id = fmt::format("{}{}", prefix, t);
    // The statement is reused on each round, and SQLite refuses new bindings on a stepped
    // statement until it is reset.
    lookup->reset();
    lookup->bind(1, id);
    auto taken = lookup->step();
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return std::pair{std::move(id), t};
    ++t;
  }
}

// A status without an id or a start time has nothing to store, and that counts as success without
// opening the database.
Void save_session_started(const StorageState& state, const SessionStatus& status) {
  if (!status.session_id || !status.started_at_ms) return {};
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  return insert_started(*connection, *status.session_id, *status.started_at_ms, now_ms());
}

// Needs an id and an end time, otherwise it succeeds without writing. An end time already stored
// is replaced, and an id with no row changes nothing and is not reported as an error.
Void save_session_stopped(const StorageState& state, const SessionStatus& status) {
  if (!status.session_id || !status.ended_at_ms) return {};
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto update = connection->prepare("UPDATE sessions SET ended_at_ms = ?1, capture_status = 'complete' WHERE id = ?2");
  if (!update) return std::unexpected("Failed to save session stop: " + update.error());
  update->bind(1, as_signed(*status.ended_at_ms)).bind(2, *status.session_id);
  if (auto done = update->run(); !done) return std::unexpected("Failed to save session stop: " + done.error());
  return {};
}

// The start time follows the id, not the clock: if "session-5000" is taken at 5000, the take
// becomes "session-5001" with start 5001, while its creation time stays 5000.
std::expected<SessionStatus, std::string> start_fresh_session_at(const StorageState& state, uint64_t now) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto id = next_free_clock_id(*connection, IdTable::Sessions, "session-", now);
  if (!id) return std::unexpected("Failed to save session start: " + id.error());
  auto status = open_status(std::move(id->first), id->second);
  if (auto saved = insert_started(*connection, *status.session_id, id->second, now); !saved)
    return std::unexpected(saved.error());
  return status;
}

std::expected<SessionStatus, std::string> start_fresh_session(const StorageState& state) {
  return start_fresh_session_at(state, now_ms());
}

// Only the newest open take is considered; older ones without an end time are left untouched. If
// reading its activity or closing it fails, the error is returned and no new take is started.
std::expected<SessionStatus, std::string> resume_or_create_active_session_at(const StorageState& state,
                                                                             uint64_t now) {
  std::optional<SessionStatus> found;
  {
    // The query and its connection go out of scope with this block, before the calls below open
    // connections of their own.
    auto connection = state.open_connection();
    if (!connection) return std::unexpected(connection.error());
    auto query = connection->prepare(
        "SELECT id, started_at_ms FROM sessions WHERE ended_at_ms IS NULL ORDER BY started_at_ms DESC LIMIT 1");
    if (!query) return std::unexpected("Failed to query active session: " + query.error());
    auto row = query->step();
    if (!row) return std::unexpected("Failed to query active session: " + row.error());
    if (*row) found = open_status(query->text(0), stored_unsigned(query->int64(1)));
  }
  if (!found) return start_fresh_session_at(state, now);

  auto activity = session_last_activity_ms(state, *found->session_id);
  if (!activity) return std::unexpected(activity.error());
  // No activity is reported when the row has gone since the query above; the start time then
  // stands in.
  uint64_t last = activity->value_or(*found->started_at_ms);
  // A clock that is behind the last event counts as no idle time. With the last event at 9000 and
  // now at 8000, the plain unsigned difference would wrap to a huge number and close a take that
  // is still in use.
  uint64_t idle = now > last ? now - last : 0;
  // Idle time exactly equal to the limit already counts as abandoned.
  if (idle < ABANDONED_SESSION_IDLE_MS) return *found;

  // The end time is the last activity rather than now, so the idle stretch does not become part of
  // the length of the take.
  if (auto closed = close_abandoned_session(state, *found->session_id, found->started_at_ms, last); !closed)
    return std::unexpected(closed.error());
  return start_fresh_session_at(state, now);
}

std::expected<SessionStatus, std::string> resume_or_create_active_session(const StorageState& state) {
  return resume_or_create_active_session_at(state, now_ms());
}

// Gives the time of the newest event, or the start time for a take without events. An empty result
// means that the take does not exist, which is different from a take in which nothing has
// happened.
std::expected<std::optional<uint64_t>, std::string> session_last_activity_ms(const StorageState& state,
                                                                             std::string_view session_id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto start = connection->prepare("SELECT started_at_ms FROM sessions WHERE id = ?1");
  if (!start) return std::unexpected("Failed to read session start time: " + start.error());
  start->bind(1, session_id);
  auto row = start->step();
  if (!row) return std::unexpected("Failed to read session start time: " + row.error());
  if (!*row) return std::optional<uint64_t>{};
  uint64_t started = stored_unsigned(start->int64(0));

  auto newest = connection->prepare("SELECT MAX(timestamp_ms) FROM events WHERE session_id = ?1");
  if (!newest) return std::unexpected("Failed to read session last event time: " + newest.error());
  newest->bind(1, session_id);
  auto max_row = newest->step();
  if (!max_row) return std::unexpected("Failed to read session last event time: " + max_row.error());
  // `MAX` over no rows still returns one row, holding NULL, so having a row is not enough: without
  // the null check a take without events would not fall back to its start time.
  if (*max_row && !newest->is_null(0)) return std::optional<uint64_t>(stored_unsigned(newest->int64(0)));
  return std::optional<uint64_t>(started);
}

std::expected<bool, std::string> session_exists(const StorageState& state, std::string_view session_id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto query = connection->prepare("SELECT 1 FROM sessions WHERE id = ?1");
  if (!query) return std::unexpected("Failed to look up session: " + query.error());
  query->bind(1, session_id);
  auto row = query->step();
  if (!row) return std::unexpected("Failed to look up session: " + row.error());
  return *row;
}

// True only for an existing take that has no `als_path` and no counted event.
// `close_abandoned_session` deletes on true, so a missing take answers false, as does one with a
// path.
std::expected<bool, std::string> is_session_empty_and_unanchored(const StorageState& state,
                                                                 std::string_view session_id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto anchor = connection->prepare("SELECT als_path IS NOT NULL FROM sessions WHERE id = ?1");
  if (!anchor) return std::unexpected("Failed to check session anchor: " + anchor.error());
  anchor->bind(1, session_id);
  auto row = anchor->step();
  if (!row) return std::unexpected("Failed to check session anchor: " + row.error());
  // The test is for NULL, so even an empty path text counts as an anchor.
  if (!*row || anchor->int64(0) != 0) return false;

  // The list is made of the catalog's constants, never of input.
  std::string sql = fmt::format(
      "SELECT COUNT(*) FROM events WHERE session_id = ?1 AND event_type NOT IN ({}) AND value_unreadable = 0",
      event_catalog::non_creative_sql_list());
  auto count = connection->prepare(sql);
  if (!count) return std::unexpected("Failed to count session events: " + count.error());
  count->bind(1, session_id);
  auto counted = count->step();
  if (!counted) return std::unexpected("Failed to count session events: " + counted.error());
  // Events of the catalog's non-creative types do not count, so a take can hold rows and still be
  // reported as empty.
  return *counted && count->int64(0) == 0;
}

// Either removes the take with its rows or ends it at `ended_at_ms`, depending on the emptiness
// check.
Void close_abandoned_session(const StorageState& state, std::string_view session_id,
                             std::optional<uint64_t> started_at_ms, uint64_t ended_at_ms) {
  auto empty = is_session_empty_and_unanchored(state, session_id);
  // A failed check must not stop the close: the take is then kept and ended.
  if (empty && *empty) return delete_session(state, session_id);
  // This status exists only to carry the id and the end time to `save_session_stopped`, which does
  // not read the start time.
  SessionStatus stopped;
  stopped.active = false;
  stopped.session_id = std::string(session_id);
  stopped.started_at_ms = started_at_ms;
  stopped.ended_at_ms = ended_at_ms;
  return save_session_stopped(state, stopped);
}

// All steps share one transaction that is committed last, so an error on the way returns with
// nothing committed. With an `heir`, the take's 'bridge_started' events are moved to that take
// instead of being deleted.
Void delete_session(const StorageState& state, std::string_view session_id, std::optional<std::string_view> heir) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto transaction = sqlite::Transaction::begin(*connection);
  if (!transaction) return std::unexpected("Failed to start session delete transaction: " + transaction.error());
  // The move must come before the delete steps, since the events step removes whatever still
  // carries the old id.
  if (heir) {
    auto move = connection->prepare(
        "UPDATE events SET session_id = ?2 WHERE session_id = ?1 AND event_type = 'bridge_started'");
    if (!move) return std::unexpected("Failed to hand over the bridge start: " + move.error());
    move->bind(1, session_id).bind(2, *heir);
    if (auto done = move->run(); !done) return std::unexpected("Failed to hand over the bridge start: " + done.error());
  }
  // The steps run in array order. The last one removes a whole report reflection as soon as its
  // list names this take: one that covers takes "a" and "b" goes when "a" is deleted. Rows whose
  // list is not valid JSON stay.
  for (const auto& step : DELETE_STEPS) {
    auto statement = connection->prepare(step.sql);
    if (!statement) return std::unexpected(fmt::format("Failed to delete session {}: {}", step.label, statement.error()));
    statement->bind(1, session_id);
    if (auto done = statement->run(); !done)
      return std::unexpected(fmt::format("Failed to delete session {}: {}", step.label, done.error()));
  }
  {
    auto statement = connection->prepare("DELETE FROM sessions WHERE id = ?1");
    if (!statement) return std::unexpected("Failed to delete session: " + statement.error());
    statement->bind(1, session_id);
    if (auto done = statement->run(); !done) return std::unexpected("Failed to delete session: " + done.error());
    // The count belongs to the latest completed statement, so it must be read before any other
    // write. Returning here skips the commit, so an unknown id also leaves the `heir` move and the
    // earlier steps uncommitted.
    if (connection->changes() == 0) return std::unexpected(fmt::format("Saved session not found: {}", session_id));
  }
  if (auto done = transaction->commit(); !done) return std::unexpected("Failed to commit session delete: " + done.error());
  return {};
}

// The name is trimmed before it is tested and stored: "  Take 3 " is saved as "Take 3", and a name
// of blanks alone is refused before the database is opened.
Void rename_capture(const StorageState& state, std::string_view session_id, std::string_view capture_name) {
  auto name = unicode_text::trim(capture_name);
  if (name.empty()) return std::unexpected(std::string("Capture name cannot be empty."));
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto update = connection->prepare("UPDATE sessions SET capture_name = ?1 WHERE id = ?2");
  if (!update) return std::unexpected("Failed to rename capture: " + update.error());
  update->bind(1, name).bind(2, session_id);
  if (auto done = update->run(); !done) return std::unexpected("Failed to rename capture: " + done.error());
  // SQLite counts the rows an update matches, even if the value stays the same, so renaming a take
  // to its current name succeeds and zero means that the id is unknown.
  if (connection->changes() == 0) return std::unexpected(fmt::format("Saved session not found: {}", session_id));
  return {};
}

// Latest means the highest start time, whether the take is open or ended. Without any takes the
// result is empty, not an error.
std::expected<std::optional<std::string>, std::string> latest_session_id(const StorageState& state) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto query = connection->prepare("SELECT id FROM sessions ORDER BY started_at_ms DESC LIMIT 1");
  if (!query) return std::unexpected("Failed to find the latest capture: " + query.error());
  auto row = query->step();
  if (!row) return std::unexpected("Failed to find the latest capture: " + row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(query->text(0));
}

// The result is empty both for an unknown take and for one without a path; a caller that must tell
// them apart needs `session_exists`.
std::expected<std::optional<std::string>, std::string> session_als_path(const StorageState& state,
                                                                        std::string_view session_id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto query = connection->prepare("SELECT als_path FROM sessions WHERE id = ?1");
  if (!query) return std::unexpected("Failed to read session anchor: " + query.error());
  query->bind(1, session_id);
  auto row = query->step();
  if (!row) return std::unexpected("Failed to read session anchor: " + row.error());
  if (!*row) return std::optional<std::string>{};
  return query->opt_text(0);
}

}  // namespace tavrin::storage

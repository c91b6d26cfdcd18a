/*
 * Handles the two ends of a take's derived rows: asking for a rebuild and clearing up after
 * removal. `mark_projection_reset` works on the library through the caller's connection, while
 * `forget_removed_take` opens its own connection to the derived file.
 * `removed_takes_with_derived_rows` finds the candidates for removal, and `forget_removed_take`
 * checks each id again for itself, so a listed id whose take is present by then loses nothing.
 */
#include "projection/derived_rows.hpp"

#include "capture/library_access.hpp"
#include "projection/derived_connection.hpp"

namespace tavrin::storage {
namespace {

// A take's rows in the derived file, those that name others first.
constexpr const char* FORGET_SQL[] = {
    "DELETE FROM creative_moment_targets WHERE moment_id IN (SELECT id FROM creative_moments WHERE session_id = ?1)",
    "DELETE FROM creative_moments WHERE session_id = ?1",
    "DELETE FROM parameter_changes WHERE session_id = ?1",
    "DELETE FROM parameters WHERE session_id = ?1",
    "DELETE FROM devices WHERE session_id = ?1",
    "DELETE FROM tracks WHERE session_id = ?1",
    "DELETE FROM schema_projection_state WHERE session_id = ?1",
    "DELETE FROM session_change_counts WHERE session_id = ?1",
    "DELETE FROM report_view_parts WHERE session_id = ?1",
    "DELETE FROM report_search_parts WHERE session_id = ?1",
    "DELETE FROM changelog_decisions WHERE session_id = ?1",
    "DELETE FROM changelog_evidence WHERE session_id = ?1",
    "DELETE FROM changelog_sittings WHERE session_id = ?1",
};

}  // namespace

// The first mark stores generation 1 and each later one adds 1, so two resets in a row leave 2 and
// can be told apart from one. Nothing is committed here.
std::expected<void, std::string> mark_projection_reset(sqlite::Connection& library, std::string_view session_id) {
  auto mark = library.prepare(
      "INSERT INTO projection_resets (session_id, generation) VALUES (?1, 1) ON CONFLICT(session_id) DO UPDATE SET "
      "generation = generation + 1");
  if (!mark) return std::unexpected("Failed to mark projection stale: " + mark.error());
  mark->bind(1, session_id);
  if (auto done = mark->run(); !done) return std::unexpected("Failed to mark projection stale: " + done.error());
  return {};
}

std::expected<bool, std::string> forget_removed_take(Guarded<StorageState>& storage, std::string_view session_id) {
  auto connection = open_derived_connection(storage);
  if (!connection) return std::unexpected(connection.error());
  // `connection` must stay declared before `transaction`: locals are destroyed in reverse order,
  // so the transaction ends before its connection is given up for closing.
  auto& db = **connection;
  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction) return std::unexpected("Failed to forget a removed take: " + transaction.error());
  // Asked inside the transaction: its snapshot of the library is the one the rows go by.
  auto exists = db.prepare("SELECT 1 FROM sessions WHERE id = ?1");
  if (!exists) return std::unexpected("Failed to forget a removed take: " + exists.error());
  exists->bind(1, session_id);
  auto found = exists->step();
  if (!found) return std::unexpected("Failed to forget a removed take: " + found.error());
  // A row means the take still exists. Nothing has been deleted at this point, so leaving without
  // a commit loses nothing.
  if (*found) return false;
  // Lets go of the library query, so it isn't left open across the deletes and the commit.
  exists = sqlite::Statement();
  // The order of the list matters: the first statement finds its targets through
  // `creative_moments`, and once those rows were gone it would match nothing and leave the targets
  // behind. A failure at any statement returns before the commit.
  for (const char* sql : FORGET_SQL) {
    auto forget = db.prepare(sql);
    if (!forget) return std::unexpected("Failed to forget a removed take: " + forget.error());
    forget->bind(1, session_id);
    if (auto done = forget->run(); !done) return std::unexpected("Failed to forget a removed take: " + done.error());
  }
  if (auto done = transaction->commit(); !done) return std::unexpected("Failed to forget a removed take: " + done.error());
  return true;
}

std::expected<std::vector<std::string>, std::string> removed_takes_with_derived_rows(Guarded<StorageState>& storage) {
  return read_library(storage, [](const StorageState& state) -> std::expected<std::vector<std::string>, std::string> {
    auto connection = state.open_connection();
    if (!connection) return std::unexpected(connection.error());
    // SQLite applies these set operators from left to right, so `EXCEPT` takes the library's takes
    // away from the union of all five tables, not just from the last. `UNION` also drops
    // duplicates: a take with rows in three of the tables is listed once.
    auto query = connection->prepare(
        "SELECT session_id FROM schema_projection_state UNION SELECT session_id FROM session_change_counts UNION "
        "SELECT session_id FROM report_view_parts UNION SELECT session_id FROM report_search_parts UNION SELECT "
        "session_id FROM changelog_sittings EXCEPT SELECT id FROM "
        "sessions");
    if (!query) return std::unexpected("Failed to list removed takes: " + query.error());
    std::vector<std::string> ids;
    while (true) {
      auto row = query->step();
      if (!row) return std::unexpected("Failed to list removed takes: " + row.error());
      // No further row ends the loop, and with nothing to remove the list is empty, which isn't an
      // error.
      if (!*row) return ids;
      ids.push_back(query->text(0));
    }
  });
}

}  // namespace tavrin::storage

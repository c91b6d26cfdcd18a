/*
 * Runs the notebook's SQL and renders pages as JSON. Save and carry-in share one upsert text and
 * one binder, so the column order is agreed in a single place and the two differ just in their
 * final WHERE. Every storage step hands back its failure as text with a prefix naming what was
 * being done. The carry-in depends on its order inside one transaction: look for the fact, write
 * the pages, record the fact, commit.
 */
#include "library/producer_notes.hpp"

#include <algorithm>

#include "core/json_text.hpp"

namespace tavrin::storage::notes {
namespace {

// The same insert for a save and a carry-in; only the rule for a stored copy differs: a save
// wins over an equal edit time, a carry-in does not.
constexpr const char* UPSERT_NOTE =
    "INSERT INTO producer_notes (id, title, body, project_id, created_at_ms, updated_at_ms) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT(id) DO UPDATE SET title = excluded.title, body = excluded.body, "
    "project_id = excluded.project_id, updated_at_ms = excluded.updated_at_ms ";
// When this WHERE is false SQLite skips the update without an error. With a stored edit time of
// 500, a save at 500 replaces the page and a save at 499 leaves it alone; an import at 500 leaves
// it too.
const std::string SAVE_NOTE = std::string(UPSERT_NOTE) + "WHERE excluded.updated_at_ms >= producer_notes.updated_at_ms";
const std::string IMPORT_NOTE = std::string(UPSERT_NOTE) + "WHERE excluded.updated_at_ms > producer_notes.updated_at_ms";

// Positions 1 to 6 follow the column list in UPSERT_NOTE, so a new column has to be added in both
// places.
void bind_note(sqlite::Statement& statement, const ProducerNote& note) {
  statement.bind(1, note.id)
      .bind(2, note.title)
      .bind(3, note.body)
      .bind(4, note.project_id)
      .bind(5, note.created_at_ms)
      .bind(6, note.updated_at_ms);
}

// SQLite integers are signed. A stored -1 cast directly would become 18446744073709551615 and look
// like the newest page, so negative times are read as 0.
uint64_t stored_time(int64_t value) { return static_cast<uint64_t>(std::max<int64_t>(0, value)); }

}  // namespace

std::expected<std::vector<ProducerNote>, std::string> list_producer_notes(const StorageState& state) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto statement = connection->prepare(
      "SELECT id, title, body, project_id, created_at_ms, updated_at_ms FROM producer_notes "
      "ORDER BY updated_at_ms DESC, id ASC");
  if (!statement) return std::unexpected("Failed to prepare notes query: " + statement.error());
  std::vector<ProducerNote> notes;
  // A step has three outcomes: an error, false once the rows are used up, or true with a row to
  // read. An error midway discards the pages collected so far, so a caller never gets a partial
  // notebook.
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected("Failed to read notes: " + row.error());
    if (!*row) return notes;
    // Column indexes follow the SELECT list from 0. The project is read as optional because a page
    // may belong to none.
    notes.push_back({statement->text(0), statement->text(1), statement->text(2), statement->opt_text(3),
                     stored_time(statement->int64(4)), stored_time(statement->int64(5))});
  }
}

std::expected<bool, std::string> save_producer_note(const StorageState& state, const ProducerNote& note) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto statement = connection->prepare(SAVE_NOTE);
  if (!statement) return std::unexpected("Failed to save note: " + statement.error());
  bind_note(*statement, note);
  if (auto saved = statement->run(); !saved) return std::unexpected("Failed to save note: " + saved.error());
  // Zero changes means the WHERE refused an older copy. That is a normal answer of false, not a
  // failure.
  return connection->changes() > 0;
}

std::expected<void, std::string> delete_producer_note(const StorageState& state, std::string_view id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto statement = connection->prepare("DELETE FROM producer_notes WHERE id = ?1");
  if (!statement) return std::unexpected("Failed to delete note: " + statement.error());
  statement->bind(1, id);
  if (auto deleted = statement->run(); !deleted) return std::unexpected("Failed to delete note: " + deleted.error());
  return {};
}

std::expected<bool, std::string> import_producer_notes(const StorageState& state,
                                                       const std::vector<ProducerNote>& notes, uint64_t now_ms) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // Immediate: the fact is read and then written, and a second carry-in must wait for the first.
  auto transaction = sqlite::Transaction::begin(*connection);
  if (!transaction) return std::unexpected("Failed to start the notes import: " + transaction.error());

  auto fact = connection->prepare("SELECT value FROM library_facts WHERE key = ?1");
  if (!fact) return std::unexpected("Failed to check the notes import: " + fact.error());
  fact->bind(1, NOTES_IMPORTED_FACT);
  auto found = fact->step();
  if (!found) return std::unexpected("Failed to check the notes import: " + found.error());
  if (*found) return false;  // the transaction rolls back untouched

  auto insert = connection->prepare(IMPORT_NOTE);
  if (!insert) return std::unexpected("Failed to import note: " + insert.error());
  for (const auto& note : notes) {
    // SQLite refuses new bindings on a statement that has run until it is reset.
    insert->reset();
    bind_note(*insert, note);
    // Returning here leaves the transaction uncommitted, so pages already written in this loop go
    // as well and a later attempt starts from a clean state.
    if (auto imported = insert->run(); !imported) return std::unexpected("Failed to import note: " + imported.error());
  }

  // Recorded even when `notes` is empty, so an empty old notebook also counts as carried in and
  // the next call returns false.
  auto record = connection->prepare("INSERT INTO library_facts (key, value) VALUES (?1, ?2)");
  if (!record) return std::unexpected("Failed to record the notes import: " + record.error());
  record->bind(1, NOTES_IMPORTED_FACT).bind(2, std::to_string(now_ms));
  if (auto recorded = record->run(); !recorded)
    return std::unexpected("Failed to record the notes import: " + recorded.error());

  if (auto committed = transaction->commit(); !committed)
    return std::unexpected("Failed to finish the notes import: " + committed.error());
  return true;
}

std::string to_json_text(const std::vector<ProducerNote>& notes) {
  using schema_projection::json_text::append;
  std::string out = "[";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const auto& note = notes[i];
    // The comma goes before every page but the first, so no pages gives "[]" and there is no
    // trailing comma.
    if (i) out += ',';
    out += "{\"id\":";
    append(out, note.id);
    out += ",\"title\":";
    append(out, note.title);
    out += ",\"body\":";
    append(out, note.body);
    out += ",\"project_id\":";
    append(out, note.project_id);
    out += ",\"created_at_ms\":";
    append(out, note.created_at_ms);
    out += ",\"updated_at_ms\":";
    append(out, note.updated_at_ms);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace tavrin::storage::notes

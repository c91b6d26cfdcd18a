/*
 * Runs the SQL behind the reflection commands and turns the rows into JSON text. The four store
 * functions follow one path: open a connection, prepare one statement, bind values where there are
 * any, then run or step it. A connection error is passed on unchanged, while later errors get a
 * prefix naming the failed action. Nothing is kept between calls, and the rows that the list
 * function returns are what the JSON writer takes as input.
 */
#include "library/report_reflections.hpp"

#include "core/json_text.hpp"

namespace tavrin::reflections {

std::expected<void, std::string> add_report_reflection(const StorageState& state, const ReportReflectionRow& row) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto statement = connection->prepare(
      "INSERT INTO report_reflections (id, scope_key, scope_label, context, text, capture_ids, evidence_ids, "
      "created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!statement) return std::unexpected("Failed to save reflection: " + statement.error());
  // Bind numbers start at 1 and follow the column list above, so a new column needs the same place
  // in both. Binding also keeps quotes in the producer's text from being read as SQL.
  statement->bind(1, row.id)
      .bind(2, row.scope_key)
      .bind(3, row.scope_label)
      .bind(4, row.context)
      .bind(5, row.text)
      .bind(6, row.capture_ids)
      .bind(7, row.evidence_ids)
      .bind(8, row.created_at_ms);
  if (auto inserted = statement->run(); !inserted)
    return std::unexpected("Failed to save reflection: " + inserted.error());
  return {};
}

std::expected<std::vector<ReportReflectionRow>, std::string> list_report_reflections(const StorageState& state) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // The second sort key fixes the order of equal times: rows (b, 5), (a, 5), (c, 3) come out as c,
  // a, b.
  auto statement = connection->prepare(
      "SELECT id, scope_key, scope_label, context, text, capture_ids, evidence_ids, created_at_ms "
      "FROM report_reflections ORDER BY created_at_ms ASC, id ASC");
  if (!statement) return std::unexpected("Failed to prepare reflection query: " + statement.error());
  std::vector<ReportReflectionRow> rows;
  while (true) {
    // A step has three outcomes: an error, false after the last row, or true with a row to read.
    // An error drops the rows gathered so far, so a partial list is not returned.
    auto row = statement->step();
    if (!row) return std::unexpected("Failed to read reflections: " + row.error());
    if (!*row) return rows;
    // Filled by position: result columns count from 0 and must match both the SELECT and the field
    // order of the struct. Seven fields are strings, so a swapped pair would still compile.
    rows.push_back({statement->text(0), statement->text(1), statement->text(2), statement->text(3),
                    statement->text(4), statement->text(5), statement->text(6), statement->int64(7)});
  }
}

std::expected<void, std::string> update_report_reflection(const StorageState& state, std::string_view id,
                                                          std::string_view text) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto statement = connection->prepare("UPDATE report_reflections SET text = ?2 WHERE id = ?1");
  if (!statement) return std::unexpected("Failed to update reflection: " + statement.error());
  statement->bind(1, id).bind(2, text);
  if (auto updated = statement->run(); !updated)
    return std::unexpected("Failed to update reflection: " + updated.error());
  // An UPDATE that matches no row is not an SQL error, so the change count of this same connection
  // is what reveals a missing id.
  if (connection->changes() == 0) return std::unexpected("Reflection not found: " + std::string(id));
  return {};
}

std::expected<void, std::string> delete_report_reflection(const StorageState& state, std::string_view id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto statement = connection->prepare("DELETE FROM report_reflections WHERE id = ?1");
  if (!statement) return std::unexpected("Failed to delete reflection: " + statement.error());
  statement->bind(1, id);
  if (auto deleted = statement->run(); !deleted)
    return std::unexpected("Failed to delete reflection: " + deleted.error());
  return {};
}

// No rows give "[]". The id lists are written as JSON strings, not as nested arrays, so a reader
// has to parse them a second time.
std::string to_json_text(const std::vector<ReportReflectionRow>& rows) {
  using schema_projection::json_text::append;
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (i) out += ',';
    out += "{\"id\":";
    append(out, row.id);
    out += ",\"scope_key\":";
    append(out, row.scope_key);
    out += ",\"scope_label\":";
    append(out, row.scope_label);
    out += ",\"context\":";
    append(out, row.context);
    out += ",\"text\":";
    append(out, row.text);
    out += ",\"capture_ids\":";
    append(out, row.capture_ids);
    out += ",\"evidence_ids\":";
    append(out, row.evidence_ids);
    out += ",\"created_at_ms\":";
    append(out, row.created_at_ms);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace tavrin::reflections

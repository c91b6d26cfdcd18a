#include "read_models/built_mark.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "projection/projection_query.hpp"

namespace tavrin::storage {

std::expected<std::optional<BuiltMark>, std::string> built_mark(sqlite::Connection& db, std::string_view session_id) {
  auto q = ProjectionQuery::prepare(
      db, "SELECT event_count, max_event_id, built_at_ms FROM schema_projection_state WHERE session_id = ?1");
  if (!q) return std::unexpected(q.error());
  q->bind(1, session_id);
  auto row = q->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<BuiltMark>();
  auto count = q->i64(0);
  auto max_id = q->i64(1);
  auto built = q->i64(2);
  if (!count || !max_id || !built) return std::unexpected(std::string("Unreadable projection state"));
  return BuiltMark{*count, *max_id, *built};
}

std::expected<std::optional<BuiltMark>, std::string> built_mark(const StorageState& state, std::string_view session_id) {
  auto db = state.open_connection();
  if (!db) return std::unexpected(db.error());
  return built_mark(*db, session_id);
}

std::string take_records_key(const SavedSessionMetadata& row, const BuiltMark& built,
                            const std::vector<std::string>& payload_types) {
  return fmt::format("{}\n{}/{}/{}\n{}", to_json_text(row), built.events, built.max_event_id, built.built_at_ms,
                     fmt::join(payload_types, ","));
}

}  // namespace tavrin::storage

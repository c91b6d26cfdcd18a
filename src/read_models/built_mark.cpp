/*
 * Reads the mark of a take's stored projection and makes from it, the take's list row and the
 * payload types a text key that changes when any of them does. The key has three parts set apart
 * by line breaks, and the comparison of two keys relies on that layout to take them apart again. A
 * missing mark is passed on as an empty value and a failed read as an error, so callers can tell
 * the two apart.
 */
#include "read_models/built_mark.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "capture/take_reader.hpp"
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

// A take without a list row is an error, while a take without a mark still answers, with `built`
// empty.
std::expected<RowAndMark, std::string> row_and_mark(const StorageState& state, std::string_view session_id) {
  auto row = saved_session(state, session_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(fmt::format("Saved session not found: {}", session_id));
  auto built = built_mark(state, session_id);
  if (!built) return std::unexpected(ctx(built.error(), "SCHEMA_READ", "Reading the session record"));
  return RowAndMark{std::move(**row), *built};
}

std::string take_records_key(const SavedSessionMetadata& row, const BuiltMark& built,
                            const std::vector<std::string>& payload_types) {
  return fmt::format("{}\n{}/{}/{}\n{}", to_json_text(row), built.events, built.max_event_id, built.built_at_ms,
                     fmt::join(payload_types, ","));
}

namespace {

// A key's list row (its first line) and payload types (its last).
struct KeyParts {
  std::string_view row;
  std::string_view types;
};

// Splits at the first and the last line break, so neither the row's text nor the payload types may
// hold one. The mark's line between them is dropped.
std::optional<KeyParts> key_parts(std::string_view key) {
  const auto first = key.find('\n');
  const auto last = key.rfind('\n');
  if (first == std::string_view::npos || first == last) return std::nullopt;
  return KeyParts{key.substr(0, first), key.substr(last + 1)};
}

// The fields of a take's row that change while it only grows.
constexpr const char* GROWTH[] = {"event_count", "creative_event_count", "heartbeat_count", "last_updated_at_ms"};

}  // namespace

// The marks are not compared, so two keys that differ in the mark alone pass. An event_count going
// from 10 to 15 passes too, while a change in a field outside GROWTH does not.
bool grew_only(std::string_view before, std::string_view after) {
  const auto was = key_parts(before);
  const auto is = key_parts(after);
  if (!was || !is || was->types != is->types) return false;
  auto rest = [](std::string_view row) {
    // Exceptions are off: text that cannot be parsed gives a discarded value, which is no object,
    // and the answer is then false.
    auto fields = nlohmann::json::parse(row, nullptr, false);
    if (fields.is_object())
      for (const char* field : GROWTH) fields.erase(field);
    return fields;
  };
  const auto kept = rest(was->row);
  return kept.is_object() && kept == rest(is->row);
}

}  // namespace tavrin::storage

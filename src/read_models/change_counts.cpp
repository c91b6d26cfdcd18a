/*
 * Reads script versions out of stored bridge events, and keeps change counts in a table of their
 * own with one row per take. Counts arrive as JSON, are checked field by field into records, and
 * are written in a single transaction; reading them back gives the same records, which go out as
 * JSON again. Versions are never stored here: they are parsed from the event payloads at each
 * call. Failures come back as text naming the step or the field that failed.
 */
#include "read_models/change_counts.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/payload_readers.hpp"
#include "read_models/id_list.hpp"
#include "read_models/record_json.hpp"
#include "core/outside_json.hpp"

namespace tavrin::storage {
namespace {

// Selecting the values under a WHERE, instead of listing them, lets an unknown take insert no row
// and raise no error. For a known take the conflict clause replaces stamp, count and time
// together, so a stamp never stands beside another stamp's count.
constexpr std::string_view SAVE_COUNT_SQL =
    "INSERT INTO session_change_counts (session_id, stamp, change_count, computed_at_ms) SELECT ?1, ?2, ?3, ?4 "
    "WHERE EXISTS (SELECT 1 FROM sessions WHERE id = ?1) ON CONFLICT(session_id) DO UPDATE SET stamp = "
    "excluded.stamp, change_count = excluded.change_count, computed_at_ms = excluded.computed_at_ms";

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::string: return fmt::format("string \"{}\"", value.get<std::string>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

std::expected<std::string, std::string> text_field(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(fmt::format("invalid type: {}, expected a string", describe(value)));
}

// Whole numbers may be held as signed or unsigned, so both are looked at. -1 and 3.0 are refused,
// the second because it is held as a floating point number. A count above the signed range passes
// here and is refused only when saved.
std::expected<uint64_t, std::string> count_field(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::unexpected(fmt::format("invalid type: {}, expected u64", describe(value)));
}

}  // namespace

// A take's start without a usable version keeps its "script_version" key, with null as the value.
nlohmann::ordered_json to_json(const CaptureScriptVersion& version) {
  nlohmann::ordered_json out;
  out["session_id"] = version.session_id;
  out["script_version"] = read_models::or_null(version.script_version);
  return out;
}

// The keys keep this order in the text, which is also the order the array form is read in by
// session_change_count_from_json.
nlohmann::ordered_json to_json(const SessionChangeCount& count) {
  nlohmann::ordered_json out;
  out["session_id"] = count.session_id;
  out["stamp"] = count.stamp;
  out["change_count"] = count.change_count;
  return out;
}

std::string to_json_text(const std::vector<CaptureScriptVersion>& versions) {
  return read_models::list_text(versions);
}
std::string to_json_text(const std::vector<SessionChangeCount>& counts) { return read_models::list_text(counts); }

// Both accepted shapes are first reduced to three pointers into `value`, so the type checks below
// are shared. They run in the order id, stamp, count, and the first failure is the one reported.
std::expected<SessionChangeCount, std::string> session_change_count_from_json(const nlohmann::json& value) {
  const nlohmann::json *id = nullptr, *stamp = nullptr, *count = nullptr;
  if (value.is_object()) {
    // All three keys must be found before the lookups below, since operator[] on a const object
    // requires the key to exist. A key present with null gets past this and fails later as an
    // invalid type.
    for (const char* key : {"session_id", "stamp", "change_count"}) {
      auto found = value.find(key);
      if (found == value.end()) return std::unexpected(fmt::format("missing field `{}`", key));
    }
    id = &value["session_id"];
    stamp = &value["stamp"];
    count = &value["change_count"];
  } else if (value.is_array()) {
    if (value.size() != 3)
      return std::unexpected(
          fmt::format("invalid length {}, expected struct SessionChangeCount with 3 elements", value.size()));
    id = &value[0];
    stamp = &value[1];
    count = &value[2];
  } else {
    return std::unexpected(fmt::format("invalid type: {}, expected struct SessionChangeCount", describe(value)));
  }
  SessionChangeCount out;
  auto id_text = text_field(*id);
  if (!id_text) return std::unexpected(id_text.error());
  auto stamp_text = text_field(*stamp);
  if (!stamp_text) return std::unexpected(stamp_text.error());
  auto number = count_field(*count);
  if (!number) return std::unexpected(number.error());
  out.session_id = std::move(*id_text);
  out.stamp = std::move(*stamp_text);
  out.change_count = *number;
  return out;
}

// A payload that is absent, unreadable or without a usable version gives none and no error, so one
// odd event cannot fail a whole list.
std::optional<std::string> script_version_from_payload(const std::optional<std::string>& payload) {
  if (!payload) return std::nullopt;
  auto parsed = outside_json::parse_or_discarded(*payload);
  if (!parsed.is_object()) return std::nullopt;
  auto found = parsed.find("script_version");
  if (found == parsed.end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  if (is_blank(text)) return std::nullopt;
  return text;
}

// A take with two bridge starts gives two records and one with none gives no record, so callers
// cannot match the answer to `session_ids` by position.
std::expected<std::vector<CaptureScriptVersion>, std::string> get_capture_script_versions(
    const StorageState& state, const std::vector<std::string>& session_ids) {
  if (session_ids.empty()) return std::vector<CaptureScriptVersion>{};
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto sql = fmt::format(
      "SELECT session_id, payload FROM events WHERE event_type = 'bridge_started' AND session_id IN ({}) ORDER BY "
      "timestamp_ms ASC, id ASC",
      placeholder_list(session_ids.size()));
  std::vector<CaptureScriptVersion> versions;
  auto read = for_each_row_of_ids(
      *connection, sql, session_ids, "Failed to prepare script versions query", "Failed to read script versions",
      "Failed to collect script versions", [&](const ProjectionQuery& row) -> std::expected<void, std::string> {
        auto session = row.text(0);
        if (!session) return std::unexpected(session.error());
        auto payload = row.opt_text(1);
        if (!payload) return std::unexpected(payload.error());
        // The record is kept even when its payload names no version, which shows that the bridge
        // started.
        versions.push_back({std::move(*session), script_version_from_payload(*payload)});
        return {};
      });
  if (!read) return std::unexpected(read.error());
  return versions;
}

// The list is whole or not given at all: an unreadable row drops those already gathered and
// returns the error.
std::expected<std::vector<SessionChangeCount>, std::string> get_session_change_counts(const StorageState& state) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto fail = [](std::string_view what, const std::string& error) {
    return std::unexpected(fmt::format("{}: {}", what, error));
  };
  auto query = ProjectionQuery::prepare(*connection, "SELECT session_id, stamp, change_count FROM session_change_counts");
  if (!query) return fail("Failed to prepare change counts query", query.error());
  std::vector<SessionChangeCount> counts;
  bool first = true;
  while (true) {
    auto row = query->step();
    // The query first runs at the first step, so a failure there is told apart from one met
    // partway through the rows.
    if (!row) return fail(first ? "Failed to read change counts" : "Failed to collect change counts", row.error());
    first = false;
    if (!*row) return counts;
    auto session = query->text(0);
    if (!session) return fail("Failed to collect change counts", session.error());
    auto stamp = query->text(1);
    if (!stamp) return fail("Failed to collect change counts", stamp.error());
    auto count = query->i64(2);
    if (!count) return fail("Failed to collect change counts", count.error());
    // Casting a negative number straight to unsigned would turn -1 into 18446744073709551615.
    counts.push_back({std::move(*session), std::move(*stamp), *count < 0 ? 0 : static_cast<uint64_t>(*count)});
  }
}

std::expected<void, std::string> save_session_change_counts(const StorageState& state,
                                                            const std::vector<SessionChangeCount>& counts) {
  auto connection = state.for_deriving().open_connection();
  if (!connection) return std::unexpected(connection.error());
  return save_session_change_counts(*connection, counts);
}

// An empty list still begins and commits a transaction but prepares no statement. When a take
// appears twice in `counts`, the later entry overwrites the earlier one.
std::expected<void, std::string> save_session_change_counts(sqlite::Connection& db,
                                                            const std::vector<SessionChangeCount>& counts) {
  auto* connection = &db;
  auto transaction = sqlite::Transaction::begin(*connection);
  if (!transaction) return std::unexpected("Failed to start change counts write: " + transaction.error());
  // Taken once, so that all rows of one save carry the same time.
  auto computed_at = static_cast<int64_t>(now_ms());
  if (!counts.empty()) {
    auto insert = ProjectionQuery::prepare(*connection, SAVE_COUNT_SQL);
    if (!insert) return std::unexpected("Failed to save a change count: " + insert.error());
    for (const auto& count : counts) {
      // SQLite integers are signed; a count beyond them cannot be stored faithfully.
      if (count.change_count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::unexpected(
            fmt::format("Failed to save a change count: {} is too large to store", count.change_count));
      // SQLite refuses new values on a statement that has been stepped and not reset, so this must
      // come before the binds on each round.
      insert->reset();
      insert->bind(1, count.session_id)
          .bind(2, count.stamp)
          .bind(3, static_cast<int64_t>(count.change_count))
          .bind(4, computed_at);
      if (auto done = insert->execute(); !done) return std::unexpected("Failed to save a change count: " + done.error());
    }
  }
  // The transaction rolls back on any early return above.
  if (auto committed = transaction->commit(); !committed)
    return std::unexpected("Failed to save change counts: " + committed.error());
  return {};
}

}  // namespace tavrin::storage

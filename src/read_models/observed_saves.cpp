/*
 * Turns stored `project_saved` events into save records and writes those as JSON.
 * get_observed_saves sizes the statement to the number of takes, lets for_each_row_of_ids bind the
 * ids, and fills one record from each row, taking the path from the payload. A payload that names
 * no file still gives a save, only without a path, while a column that fails to read ends the
 * whole call with an error.
 */
#include "read_models/observed_saves.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/payload_readers.hpp"
#include "read_models/id_list.hpp"
#include "read_models/record_json.hpp"
#include "core/outside_json.hpp"

namespace tavrin::schema_projection {

nlohmann::ordered_json to_json(const ObservedSave& save) {
  nlohmann::ordered_json out;
  out["id"] = save.id;
  out["session_id"] = save.session_id;
  out["als_path"] = read_models::or_null(save.als_path);
  out["saved_at_ms"] = save.saved_at_ms;
  return out;
}

std::string to_json_text(const std::vector<ObservedSave>& saves) { return read_models::list_text(saves); }

std::optional<std::string> saved_path_from_payload(const std::optional<std::string>& payload) {
  if (!payload) return std::nullopt;
  // Text that does not parse is no object either, so a malformed payload gives no path instead of
  // an error.
  auto parsed = outside_json::parse_or_discarded(*payload);
  if (!parsed.is_object()) return std::nullopt;
  for (const char* key : {"project_path", "file_path", "projectPath"}) {
    auto found = parsed.find(key);
    // A missing, non-string or blank value moves on to the next key: {"project_path": " ",
    // "file_path": "/a.als"} gives "/a.als".
    if (found == parsed.end() || !found->is_string()) continue;
    const auto& text = found->get_ref<const std::string&>();
    if (!storage::is_blank(text)) return text;
  }
  return std::nullopt;
}

}  // namespace tavrin::schema_projection

namespace tavrin::storage {

using schema_projection::ObservedSave;

// The text depends on the count alone: two takes give "IN (?1, ?2)". Saves with equal times fall
// back to row id, which keeps their order stable.
std::string observed_saves_sql(std::size_t takes) {
  // Ordered by `+timestamp_ms`: ordered by the plain column, the planner walks the take's time index
  // to spare a sort of a few saves, looking at every event's row (a long take read from disk whole).
  return fmt::format(
      "SELECT id, session_id, timestamp_ms, payload FROM events WHERE event_type = 'project_saved' AND session_id "
      "IN ({}) ORDER BY +timestamp_ms ASC, id ASC",
      placeholder_list(takes));
}

std::expected<std::vector<ObservedSave>, std::string> get_observed_saves(const StorageState& state,
                                                                         const std::vector<std::string>& session_ids) {
  if (session_ids.empty()) return std::vector<ObservedSave>{};
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  const std::string sql = observed_saves_sql(session_ids.size());
  std::vector<ObservedSave> saves;
  auto read = for_each_row_of_ids(
      *connection, sql, session_ids, "Failed to prepare observed saves query", "Failed to read observed saves",
      "Failed to collect observed saves", [&](const ProjectionQuery& row) -> std::expected<void, std::string> {
        ObservedSave save;
        // The outer result is the read itself; the optional inside it may be empty, and that only
        // leaves the save without a path.
        auto payload = row.opt_text(3);
        if (!payload) return std::unexpected(payload.error());
        save.als_path = schema_projection::saved_path_from_payload(*payload);
        auto id = row.i64(0);
        if (!id) return std::unexpected(id.error());
        save.id = fmt::format("save-{}", *id);
        auto session = row.text(1);
        if (!session) return std::unexpected(session.error());
        save.session_id = std::move(*session);
        auto timestamp = row.i64(2);
        if (!timestamp) return std::unexpected(timestamp.error());
        save.saved_at_ms = static_cast<uint64_t>(*timestamp);
        saves.push_back(std::move(save));
        return {};
      });
  if (!read) return std::unexpected(read.error());
  return saves;
}

}  // namespace tavrin::storage

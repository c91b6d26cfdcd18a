// Observed saves: the moments the control surface reported that the producer saved the open
// set, with the saved file when the event names one. Read for many takes in one query.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/storage_state.hpp"

namespace tavrin::schema_projection {

struct ObservedSave {
  std::string id;  // "save-<event row id>"
  std::string session_id;
  std::optional<std::string> als_path;
  uint64_t saved_at_ms = 0;
};

nlohmann::ordered_json to_json(const ObservedSave& save);
std::string to_json_text(const std::vector<ObservedSave>& saves);

// The saved path of a "project_saved" payload: the first of "project_path", "file_path",
// "projectPath" holding a string that is not blank, kept as stored.
std::optional<std::string> saved_path_from_payload(const std::optional<std::string>& payload);

}  // namespace tavrin::schema_projection

namespace tavrin::storage {

// The saves of all the takes, interleaved in (time, row id) order. An empty list answers at
// once without opening the library.
std::expected<std::vector<schema_projection::ObservedSave>, std::string> get_observed_saves(
    const StorageState& state, const std::vector<std::string>& session_ids);

// Its read of that many takes' saves.
std::string observed_saves_sql(std::size_t takes);

}  // namespace tavrin::storage

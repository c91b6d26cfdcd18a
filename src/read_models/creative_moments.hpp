// Creative moments: producer-authored bookmarks on a take, with the tracks, devices,
// parameters, changes or clips they are about. The core only reads them; they arrive in a
// library that something else filled, and only take deletion removes them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/sqlite.hpp"
#include "store/storage_state.hpp"

namespace tavrin::schema_projection {

struct CreativeMomentTarget {
  std::string target_type;
  std::string target_id;
  bool operator==(const CreativeMomentTarget&) const = default;
};

struct CreativeMoment {
  std::string id;
  std::string session_id;
  std::string title;
  std::string type;
  std::optional<uint64_t> timeline_start_ms;
  std::optional<uint64_t> timeline_end_ms;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::string confidence;
  uint64_t created_at_ms = 0;
  uint64_t updated_at_ms = 0;
  std::vector<CreativeMomentTarget> targets;
};

nlohmann::ordered_json to_json(const CreativeMomentTarget& target);
nlohmann::ordered_json to_json(const CreativeMoment& moment);
std::string to_json_text(const std::vector<CreativeMoment>& moments);

// The `tags` column: a JSON array made only of strings; anything else reads as no tags.
std::vector<std::string> parse_moment_tags(const std::optional<std::string>& text);

}  // namespace tavrin::schema_projection

namespace tavrin::storage {

// The take's moments ordered by timeline start (a moment without one by its creation time),
// then by creation time, each with its targets.
std::expected<std::vector<schema_projection::CreativeMoment>, std::string> list_creative_moments(
    const StorageState& state, std::string_view session_id);
// Every take's of `session_ids` in one read (a take without moments is absent), each as above.
std::expected<std::unordered_map<std::string, std::vector<schema_projection::CreativeMoment>>, std::string>
list_creative_moments_of(sqlite::Connection& connection, const std::vector<std::string>& session_ids);

}  // namespace tavrin::storage

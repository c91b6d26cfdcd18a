// What the projection reads from a take's stored events besides set snapshots: the fallback
// tree assembled from single-track events, the parameter/automation/mixer change events, and
// an event's arrangement position.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "projection/parameter_history.hpp"
#include "projection/parsed_snapshot.hpp"
#include "store/sqlite.hpp"

namespace tavrin::storage {

struct ArrangementContext {
  std::optional<std::string> observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;
  std::optional<double> arrangement_start_beats;
  std::optional<double> arrangement_end_beats;
  bool operator==(const ArrangementContext&) const = default;
};

// Absent or non-JSON text gives every field absent.
ArrangementContext arrangement_context_from_payload(const std::optional<std::string>& payload);

// The take's tracks assembled from focus snapshots and track creations, for a take whose set
// snapshots yield no track. Read-only.
std::expected<std::vector<schema_projection::ParsedTrack>, std::string> build_tree_from_events(
    sqlite::Connection& connection, std::string_view session_id);

// The take's change events in (timestamp, id) order, only those stored after event id
// `after_id` and up to `through_id` when given. Read-only.
std::expected<std::vector<schema_projection::ChangeEvent>, std::string> collect_change_events(
    sqlite::Connection& connection, std::string_view session_id, int64_t after_id = 0,
    int64_t through_id = std::numeric_limits<int64_t>::max());

}  // namespace tavrin::storage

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
#include "projection/time_parts.hpp"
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

// Which of the take's moves by time, so that a long take can be read in parts at once.
using MoveTimes = TimePart;

// The take's moves (change events with a parameter name) in (timestamp, id) order, only those
// stored after event id `after_id` and up to `through_id` when given. Read-only. `at_most`, when
// known, is room made beforehand (the events that may be moves: untouched room costs nothing).
// `times` parts apply to the whole take only (`after_id` 0).
std::expected<schema_projection::MoveList, std::string> collect_moves(
    sqlite::Connection& connection, std::string_view session_id, int64_t after_id = 0,
    int64_t through_id = std::numeric_limits<int64_t>::max(), std::size_t at_most = 0, MoveTimes times = {});

}  // namespace tavrin::storage

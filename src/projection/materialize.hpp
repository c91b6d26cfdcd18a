// Materialising a take: its stored events projected into the set schema (tracks, devices,
// parameters) and its parameter-change history, brought up to date in one transaction only when
// the take's events changed since the last build.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "projection/parsed_snapshot.hpp"
#include "store/sqlite.hpp"
#include "store/storage_state.hpp"

namespace tavrin::storage {

// (number of events, largest event id) of a take; (0, 0) without events.
struct EventWatermark {
  int64_t event_count = 0;
  int64_t max_event_id = 0;
  bool operator==(const EventWatermark&) const = default;
};

std::expected<EventWatermark, std::string> session_event_watermark(sqlite::Connection& connection,
                                                                   std::string_view session_id);
// True when the stored projection was built from exactly these events.
std::expected<bool, std::string> projection_is_current(sqlite::Connection& connection, std::string_view session_id,
                                                       const EventWatermark& current);

class ProjectionQuery;
// Inserts one `parameters` row through a prepared insert (see materialisation).
std::expected<void, std::string> insert_parameter(ProjectionQuery& insert, std::string_view session_id,
                                                  std::string_view device_id,
                                                  const std::optional<std::string>& parent_parameter_id,
                                                  std::string_view parameter_id,
                                                  const schema_projection::ParsedParam& param, int64_t chain_index);

// Brings the take's projection up to date unless it is current. The caller holds the storage
// lock. When the take only grew by moves (and other events the projection does not read) since
// its last build in this program, they are appended: the cost follows what was added. A new set
// snapshot (or, for a take without one, a track event), a move stamped before one already
// written, or removed events mean a full rebuild.
std::expected<void, std::string> materialize_session_schema(const StorageState& state, std::string_view session_id);

// One step of the same for a caller that lets the storage lock go between steps: an append
// writes at most `step_events` of the events that arrived (a full rebuild is one step). Returns
// the id of the last event the projection now holds; the take is current once that reaches the
// take's newest event.
std::expected<int64_t, std::string> materialize_session_schema_step(const StorageState& state,
                                                                    std::string_view session_id,
                                                                    int64_t step_events);

// Reads, on the read path, what the next materialisation needs to append to the take's stored
// projection rather than build it again, when this program has not built it (after a start).
// Nothing is written; nothing is done when the take was never built or its base is at hand.
std::expected<void, std::string> prepare_projection_append(const StorageState& state, std::string_view session_id);

}  // namespace tavrin::storage

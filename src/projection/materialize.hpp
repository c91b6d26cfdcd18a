// Materialising a take: its stored events projected into the set schema (tracks, devices,
// parameters) and its parameter-change history, brought up to date only when the take's events
// changed since the last build: in one transaction, or in bounded steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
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
// What projection_is_current weighs of a take's stored state: the events it was built from, the
// tracks it found then and those stored now, and whether a command has reset it since.
struct StoredProjectionState {
  EventWatermark built;
  std::optional<int64_t> built_tracks;
  int64_t tracks = 0;
  bool reset = false;
};
bool state_is_current(const StoredProjectionState& state, const EventWatermark& current);

class ProjectionQuery;
// Inserts one `parameters` row through a prepared insert (see materialisation).
std::expected<void, std::string> insert_parameter(ProjectionQuery& insert, std::string_view session_id,
                                                  std::string_view device_id,
                                                  const std::optional<std::string>& parent_parameter_id,
                                                  std::string_view parameter_id,
                                                  const schema_projection::ParsedParam& param, int64_t chain_index);

// Brings the take's projection up to date unless it is current, in one call on the derived file
// (tools and suites without a worker): a failure leaves the earlier projection as it was. When the take
// only grew by moves (and other events the projection does not read) since its last build in this
// program, they are appended: the cost follows what was added. A new set snapshot (or, for a take
// without one, a track event), removed events, or a move stamped before one already written of its
// control whose before values would pass from or to a written row mean a whole build.
std::expected<void, std::string> materialize_session_schema(const StorageState& state, std::string_view session_id);

// Where a step left the take's projection.
struct MaterializeStep {
  int64_t through_id = 0;      // the newest event the stored projection holds (0: none, or a build under way)
  bool needs_reading = false;  // a whole build is due: prepare_projection_steps, then step again
  bool building = false;       // a whole build is under way: step again
  bool operator==(const MaterializeStep&) const = default;
};

// One step of the same, one short transaction on the derived file: at most
// `step_events` events appended, or rows of a whole build cleared or written (a track's devices
// are never split). A whole build is read beforehand by prepare_projection_steps; while it is
// under way the take has no state row, so no reader takes it for complete, and one cut short is
// begun again by the next read.
std::expected<MaterializeStep, std::string> materialize_session_schema_step(const StorageState& state,
                                                                            std::string_view session_id,
                                                                            int64_t step_events);
// The same on a derived-file connection of the caller's (StorageState::for_deriving), kept from
// step to step. Steps of the program follow one another, never beside each other.
std::expected<MaterializeStep, std::string> materialize_session_schema_step(const StorageState& state,
                                                                            sqlite::Connection& connection,
                                                                            std::string_view session_id,
                                                                            int64_t step_events);

// Takes whose whole build may be under way at once in steps: each holds the take's moves in memory
// until written. Callers that step (bring_projection_up_to_date) take turns beyond it; a build under
// way is never dropped to make room for another's.
inline constexpr std::size_t WHOLE_BUILDS_AT_ONCE = 2;

// Reads, on the read path, what the next steps need to bring the take up to date: the base of
// the stored projection to append to (when this program has not built it, after a start), or the
// whole build, read from one snapshot of the take. Nothing is written; nothing is read when the
// take is current, its base is at hand or a build of it is under way.
std::expected<void, std::string> prepare_projection_steps(const StorageState& state, std::string_view session_id);

}  // namespace tavrin::storage

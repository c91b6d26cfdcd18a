/*
 * Reads a take's clip and sample arrivals from the events table and turns them into JSON. Both
 * public getters go through one shared reader, with a null range for the whole take or a given
 * range for one page, so a row is filled in the same way for either. Names come from the row's own
 * columns, while the arrangement place is taken out of its payload. No result is kept between
 * calls: each opens a connection and queries again.
 */
#include "read_models/clip_timeline.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "projection/projection_events.hpp"
#include "capture/event_range.hpp"
#include "projection/projection_query.hpp"
#include "projection/typed_events.hpp"
#include "read_models/record_json.hpp"

namespace tavrin::schema_projection {

// Every key is written for every event, whether or not its value is present. The object keeps
// insertion order, so moving these lines changes the text produced.
nlohmann::ordered_json to_json(const TimelineClipEvent& event) {
  using read_models::or_null;
  nlohmann::ordered_json out;
  out["id"] = event.id;
  out["event_type"] = event.event_type;
  out["track_name"] = or_null(event.track_name);
  out["track_id"] = or_null(event.track_id);
  out["clip_name"] = or_null(event.clip_name);
  out["sample_name"] = or_null(event.sample_name);
  out["observed_arrangement_position"] = or_null(event.observed_arrangement_position);
  out["observed_arrangement_beats"] = or_null(event.observed_arrangement_beats);
  out["arrangement_start_beats"] = or_null(event.arrangement_start_beats);
  out["arrangement_end_beats"] = or_null(event.arrangement_end_beats);
  out["changed_at_ms"] = event.changed_at_ms;
  return out;
}

std::string to_json_text(const std::vector<TimelineClipEvent>& events) { return read_models::list_text(events); }

}  // namespace tavrin::schema_projection

namespace tavrin::storage {

using schema_projection::TimelineClipEvent;

namespace {

// A null `range` means the whole take. The pointer is only used during the call.
std::expected<std::vector<TimelineClipEvent>, std::string> clip_events(const StorageState& state,
                                                                       std::string_view session_id,
                                                                       const EventRange* range) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto where = typed_events_where(*connection, session_id, CLIP_EVENT_TYPES_SQL, range);
  if (!where) return std::unexpected("Failed to read timeline clip events: " + where.error());
  std::vector<TimelineClipEvent> events;
  auto bind = [&](ProjectionQuery& query) {
    // The bindings must match the text of `where`: the range's values are bound only when the
    // condition was built with a range.
    query.bind(1, session_id);
    if (range) bind_event_range(query, *range);
  };
  // The callback reads columns by their place in this SELECT, from 0 for the id to 7 for the
  // payload, so a column added in the middle shifts the numbers below.
  auto read = for_each_bound_row(
      *connection,
      "SELECT id, event_type, timestamp_ms, track_name, track_id, clip_name, sample_name, payload FROM events WHERE " +
          *where,
      bind, "Failed to prepare timeline clip events query",
      "Failed to read timeline clip events", "Failed to collect timeline clip events",
      [&](const ProjectionQuery& row) -> std::expected<void, std::string> {
        TimelineClipEvent event;
        std::optional<std::string> payload;
        TAVRIN_READ(payload, row.opt_text(7));
        auto context = arrangement_context_from_payload(payload);
        int64_t id = 0, timestamp = 0;
        TAVRIN_READ(id, row.i64(0));
        // Row id 42 becomes "clip-event-42".
        event.id = fmt::format("clip-event-{}", id);
        TAVRIN_READ(event.event_type, row.text(1));
        TAVRIN_READ(timestamp, row.i64(2));
        event.changed_at_ms = static_cast<uint64_t>(timestamp);
        TAVRIN_READ(event.track_name, row.opt_text(3));
        TAVRIN_READ(event.track_id, row.opt_text(4));
        TAVRIN_READ(event.clip_name, row.opt_text(5));
        TAVRIN_READ(event.sample_name, row.opt_text(6));
        // `context` belongs to this row alone, so its string can be moved out.
        event.observed_arrangement_position = std::move(context.observed_arrangement_position);
        event.observed_arrangement_beats = context.observed_arrangement_beats;
        event.arrangement_start_beats = context.arrangement_start_beats;
        event.arrangement_end_beats = context.arrangement_end_beats;
        events.push_back(std::move(event));
        return {};
      });
  // A failed read drops the events gathered so far: the caller gets the full list or an error. A
  // take with no arrivals gives an empty list.
  if (!read) return std::unexpected(read.error());
  return events;
}

}  // namespace

std::expected<std::vector<TimelineClipEvent>, std::string> get_timeline_clip_events(const StorageState& state,
                                                                                     std::string_view session_id) {
  return clip_events(state, session_id, nullptr);
}

std::expected<std::vector<TimelineClipEvent>, std::string> get_timeline_clip_events_in(const StorageState& state,
                                                                                        std::string_view session_id,
                                                                                        const EventRange& range) {
  return clip_events(state, session_id, &range);
}

}  // namespace tavrin::storage

// The clip timeline of a take: its clip and sample arrivals, read straight from the stored
// events every time, with the arrangement place the control surface sent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/storage_state.hpp"

namespace tavrin::schema_projection {

struct TimelineClipEvent {
  std::string id;  // "clip-event-<event row id>"
  std::string event_type;
  std::optional<std::string> track_name;
  std::optional<std::string> track_id;
  std::optional<std::string> clip_name;
  std::optional<std::string> sample_name;
  std::optional<std::string> observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;
  std::optional<double> arrangement_start_beats;
  std::optional<double> arrangement_end_beats;
  uint64_t changed_at_ms = 0;
};

nlohmann::ordered_json to_json(const TimelineClipEvent& event);
std::string to_json_text(const std::vector<TimelineClipEvent>& events);

}  // namespace tavrin::schema_projection

namespace tavrin::storage {

// The event types that count as a clip arriving.
inline constexpr const char* CLIP_EVENT_TYPES_SQL =
    "'sample_added', 'audio_clip_added', 'midi_clip_created', 'audio_clip_recorded', 'midi_clip_recorded', "
    "'clip_created'";

// In (time, row id) order.
std::expected<std::vector<schema_projection::TimelineClipEvent>, std::string> get_timeline_clip_events(
    const StorageState& state, std::string_view session_id);

// The same for the events of one page of the take.
struct EventRange;
std::expected<std::vector<schema_projection::TimelineClipEvent>, std::string> get_timeline_clip_events_in(
    const StorageState& state, std::string_view session_id, const EventRange& range);

}  // namespace tavrin::storage

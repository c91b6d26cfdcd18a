#include "capture/recent_events.hpp"

namespace tavrin::capture_listener {
namespace {

std::size_t text_bytes(const std::optional<std::string>& text) { return text ? text->capacity() : 0; }

}  // namespace

std::size_t event_bytes(const TavrinEvent& e) {
  return sizeof(TavrinEvent) + e.protocol.capacity() + e.source.capacity() + e.event_type.capacity() +
         e.title.capacity() + e.description.capacity() + text_bytes(e.payload) + text_bytes(e.session_id) +
         text_bytes(e.track_name) + text_bytes(e.track_id) + text_bytes(e.device_id) + text_bytes(e.track_type) +
         text_bytes(e.device_name) + text_bytes(e.parameter_name) + text_bytes(e.parameter_display_value) +
         text_bytes(e.previous_parameter_display_value) + text_bytes(e.clip_name) + text_bytes(e.sample_name) +
         text_bytes(e.file_path) + text_bytes(e.project_name) + text_bytes(e.project_path) +
         text_bytes(e.device_chain) + text_bytes(e.observed_arrangement_position);
}

void RecentEvents::push_back(TavrinEvent event) {
  std::size_t size = event_bytes(event);
  events_.push_back({std::move(event), size});
  bytes_ += size;
}

void RecentEvents::trim(std::size_t max_events, std::size_t max_bytes) {
  while (!events_.empty() && (events_.size() > max_events || bytes_ > max_bytes)) {
    bytes_ -= events_.front().bytes;
    events_.pop_front();
  }
}

void RecentEvents::clear() {
  events_.clear();
  bytes_ = 0;
}

}  // namespace tavrin::capture_listener

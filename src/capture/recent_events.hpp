// The newest captured events kept in memory, oldest first. A deque, so dropping the oldest costs
// nothing per event kept, with a running byte estimate, so holding it under its byte limit never
// walks the whole buffer.
#pragma once

#include <cstddef>
#include <deque>

#include "capture/telemetry_event.hpp"

namespace tavrin::capture_listener {

// An estimate of the memory an event holds.
std::size_t event_bytes(const TavrinEvent& event);

class RecentEvents {
 public:
  void push_back(TavrinEvent event);
  // Drops the oldest events until at most `max_events` remain and they hold at most `max_bytes`.
  void trim(std::size_t max_events, std::size_t max_bytes);
  void clear();

  std::size_t size() const { return events_.size(); }
  bool empty() const { return events_.empty(); }
  std::size_t bytes() const { return bytes_; }
  const TavrinEvent& operator[](std::size_t i) const { return events_[i].event; }
  const TavrinEvent& front() const { return events_.front().event; }
  const TavrinEvent& back() const { return events_.back().event; }

 private:
  struct Entry {
    TavrinEvent event;
    std::size_t bytes = 0;  // as counted when it came in, so the total stays exact
  };
  std::deque<Entry> events_;
  std::size_t bytes_ = 0;
};

}  // namespace tavrin::capture_listener

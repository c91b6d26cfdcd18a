// The newest captured events kept in memory, oldest first. Each event is held as one packed record
// (a bit per field that is present, then those fields' bytes): a knob turn takes ~230 bytes this
// way against ~1.5 KB as a `TavrinEvent`, so a full buffer of 50,000 costs ~11 MiB, not ~80. A deque,
// so dropping the oldest costs nothing per event kept, with a running byte count, so holding it
// under its byte limit never walks the whole buffer.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "capture/telemetry_event.hpp"

namespace tavrin::capture_listener {

// The memory an event holds in the buffer: its packed record and the record's handle.
std::size_t event_bytes(const TavrinEvent& event);

// An event as one packed record, and back.
std::string pack_event(const TavrinEvent& event);
// The same record appended to `out`, which keeps its room for the next (nothing allocated once
// `out` has room).
void append_packed_event(const TavrinEvent& event, std::string& out);
TavrinEvent unpack_event(std::string_view record);

class RecentEvents {
 public:
  void push_back(const TavrinEvent& event);
  // Drops the oldest events until at most `max_events` remain and they hold at most `max_bytes`.
  void trim(std::size_t max_events, std::size_t max_bytes);
  void clear();

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  std::size_t bytes() const { return bytes_; }
  // The events as they came in (unpacked on each call).
  TavrinEvent operator[](std::size_t i) const;
  TavrinEvent front() const { return (*this)[0]; }
  TavrinEvent back() const { return (*this)[size() - 1]; }

 private:
  std::deque<std::string> records_;
  std::size_t bytes_ = 0;
};

}  // namespace tavrin::capture_listener

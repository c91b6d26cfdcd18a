// A take's event counts as its list row carries them (events, producer actions of no known cause,
// heartbeats), with the first and last event counted in (time, id) order: what the take's reply
// text and its records both count over the events they read.
#pragma once

#include <cstdint>
#include <optional>

#include "capture/saved_records.hpp"
#include "read_models/take_page.hpp"

namespace tavrin::storage {

class EventRow;

struct TakeCounts {
  uint64_t events = 0, creative = 0, heartbeats = 0;
  std::optional<TakeCursor> first, last;

  // Events are counted in (time, id) order.
  void add(int64_t id, uint64_t timestamp_ms, bool creative_event, bool heartbeat);
  void add(const EventRow& row);
  // The same rule as the take's list row: an event that opens a producer action of no known cause.
  void add(const SavedSessionEvent& e);
  // `later`'s events counted after these.
  void then(const TakeCounts& later);
  // The list row with these counts.
  void into(SavedSessionMetadata& row) const;
};

}  // namespace tavrin::storage

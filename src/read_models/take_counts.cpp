/*
 * Tallies a take's events one by one, joins the tallies of two adjoining runs and copies the
 * totals onto a list row. Both record overloads end in the four-argument add, so the counters and
 * end cursors change by one rule. Nothing compares cursors: first and last follow from call order
 * alone.
 */
#include "read_models/take_counts.hpp"

#include <charconv>

#include "capture/actions.hpp"
#include "capture/take_reader.hpp"

namespace tavrin::storage {

void TakeCounts::add(int64_t id, uint64_t timestamp_ms, bool creative_event, bool heartbeat) {
  ++events;
  if (creative_event) ++creative;
  if (heartbeat) ++heartbeats;
  const TakeCursor at{static_cast<int64_t>(timestamp_ms), id};
  if (!first) first = at;
  last = at;
}

void TakeCounts::add(const EventRow& row) {
  add(row.id(), row.timestamp_ms(), row.heads_producer_action(), row.is_heartbeat());
}

void TakeCounts::add(const SavedSessionEvent& e) {
  int64_t id = 0;
  std::from_chars(e.id.data(), e.id.data() + e.id.size(), id);
  add(id, e.timestamp_ms, e.action_id == id && e.action_cause == actions::CAUSE_UNKNOWN, e.is_heartbeat);
}

// An empty side leaves the other's ends standing: joining a run that ends at id 9 with an empty
// one keeps last at 9.
void TakeCounts::then(const TakeCounts& later) {
  events += later.events;
  creative += later.creative;
  heartbeats += later.heartbeats;
  if (!first) first = later.first;
  if (later.last) last = later.last;
}

void TakeCounts::into(SavedSessionMetadata& row) const {
  row.event_count = events;
  row.creative_event_count = creative;
  row.heartbeat_count = heartbeats;
}

}  // namespace tavrin::storage

// Finding a take's events of a few types in (time, id) order without walking all its events.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "store/sqlite.hpp"

namespace tavrin::storage {

struct EventRange;

// The condition and ORDER BY (after "WHERE ") that pick the take's (?1) events whose type is in
// `types_sql` (an SQL list of quoted names), within `range` when there is one (?2 to ?6, bound by
// bind_event_range), in (time, id) order. Most of a take's events are of other types, so they
// are found on the type index and sorted; the take's time index would walk every event. A page
// holding fewer events than the take has of these types is walked on the time index instead,
// so that each page of a take full of them does not read them all. The choice costs two counts
// on indexes alone, about as long as the shorter of the two.
std::expected<std::string, std::string> typed_events_where(sqlite::Connection& connection, std::string_view session_id,
                                                           std::string_view types_sql, const EventRange* range);

}  // namespace tavrin::storage
